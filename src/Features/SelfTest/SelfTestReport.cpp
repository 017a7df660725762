/*
 * Sums up the results of a run as a verdict, as counts and as plain text. text() takes its closing
 * line from passed() and counts(), so the three agree as long as the results are not changed in
 * between.
 */
#include "Features/SelfTest/SelfTestReport.h"

#include <QStringList>

// An empty report passes, as nothing in it failed.
bool SelfTestReport::passed() const
{
    for (const SelfTestResult& result : results) {
        if (result.status == SelfTestResult::Status::fail)
            return false;
    }
    return true;
}

SelfTestReport::Counts SelfTestReport::counts() const
{
    Counts counts;
    for (const SelfTestResult& result : results) {
        switch (result.status) {
        case SelfTestResult::Status::pass:
            ++counts.passed;
            break;
        case SelfTestResult::Status::fail:
            ++counts.failed;
            break;
        case SelfTestResult::Status::skip:
            ++counts.skipped;
            break;
        }
    }
    return counts;
}

QString SelfTestReport::text() const
{
    static const QString dash = QStringLiteral(" \u2014 ");
    QStringList lines;
    lines << QStringLiteral("Verdanth Self-Test") + dash + startedAt.toUTC().toString(Qt::ISODate);
    QString group;
    for (const SelfTestResult& result : results) {
        // A heading is written when the group differs from the one before, so results of one group
        // must be adjacent or its heading appears twice.
        if (result.group != group) {
            lines << QString() << QLatin1Char('[') + result.group + QLatin1Char(']');
            group = result.group;
        }
        // QString::asprintf formats numbers the same in every locale.
        QString line = QStringLiteral("  ") + SelfTestResult::rawValue(result.status) + QStringLiteral("  ")
            + result.name + QStringLiteral(" (") + QString::asprintf("%.0f ms", result.duration * 1000.0)
            + QLatin1Char(')');
        if (!result.detail.isEmpty())
            line += dash + result.detail;
        lines << line;
    }
    const Counts total = counts();
    // The arguments are filled in together, giving for example "Result: PASSED — 12 passed, 0
    // failed, 3 skipped".
    lines << QString()
          << QStringLiteral("Result: %1%2%3 passed, %4 failed, %5 skipped")
                 .arg(passed() ? QStringLiteral("PASSED") : QStringLiteral("FAILED"), dash,
                     QString::number(total.passed), QString::number(total.failed), QString::number(total.skipped));
    return lines.join(QLatin1Char('\n'));
}
