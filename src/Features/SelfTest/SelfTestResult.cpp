/*
 * Turns a check's status into its word in the report and back; the way back compares against
 * rawValue(), so both directions share one spelling.
 */
#include "Features/SelfTest/SelfTestResult.h"

QString SelfTestResult::rawValue(Status status)
{
    switch (status) {
    case Status::pass:
        return QStringLiteral("PASS");
    case Status::fail:
        return QStringLiteral("FAIL");
    case Status::skip:
        return QStringLiteral("SKIP");
    }
    return {};
}

std::optional<SelfTestResult::Status> SelfTestResult::statusFromRawValue(const QString& raw)
{
    for (Status status : { Status::pass, Status::fail, Status::skip }) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}
