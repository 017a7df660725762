/*
 * Sends each message to syslog first and then to a single LogWriter for the process; flush()
 * concerns only the latter.
 */
#include "Core/Support/AppLog.h"

#include "Core/Support/AppPaths.h"
#include "Core/Support/LogWriter.h"

#include <syslog.h>

namespace {

LogWriter& sharedWriter()
{
    // A function-local static: its destructor drains the queue when the process exits normally.
    static LogWriter writer(AppPaths::shared().logsDir());
    return writer;
}

void toSyslog(int priority, const QString& message)
{
    static const bool opened = [] {
        // openlog may keep the pointer instead of copying the text, so the identifier has to be a
        // lasting constant.
        openlog(AppLog::kBundleIdentifier, LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    // The fixed format keeps percent signs in a message literal.
    syslog(priority, "%s", message.toUtf8().constData());
}

} // namespace

void AppLog::info(const QString& message)
{
    toSyslog(LOG_INFO, message);
    sharedWriter().append("INFO", message);
}

void AppLog::error(const QString& message)
{
    toSyslog(LOG_ERR, message);
    sharedWriter().append("ERROR", message);
}

void AppLog::flush()
{
    sharedWriter().flush();
}
