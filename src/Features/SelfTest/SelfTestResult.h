#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The outcome of one check as the report shows it.
struct SelfTestResult
{
    enum class Status { pass, fail, skip };

    static QString rawValue(Status status);
    // Exactly "PASS", "FAIL" or "SKIP".
    static std::optional<Status> statusFromRawValue(const QString& raw);

    QUuid id;
    QString group;
    QString name;
    Status status = Status::pass;
    QString detail;
    double duration = 0; // seconds
};
