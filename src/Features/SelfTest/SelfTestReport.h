#pragma once

#include "Features/SelfTest/SelfTestResult.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The results of one self-test run, in the order the checks ran.
struct SelfTestReport
{
    struct Counts
    {
        int passed = 0;
        int failed = 0;
        int skipped = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    QList<SelfTestResult> results;
    QDateTime startedAt;
    QDateTime finishedAt;

    // No result failed; skips do not count against it.
    bool passed() const;
    Counts counts() const;
    // The plain-text report, without a final line feed; the same in every locale.
    QString text() const;
};
