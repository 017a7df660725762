#pragma once

#include <QByteArray>
#include <QString>

// Sets or clears an environment variable for the scope of a test.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The process-wide data root and preferences of a test executable that links ShellTestEnvironment.cpp: a
// private temporary folder set as VERDANTH_DATA_DIR (so the log lands there) and XDG_CONFIG_HOME, with
// VERDANTH_CLAUDE_CLI "none" so no test waits for a login shell unless it asks for one.
namespace ShellTestEnvironment {
QString processRoot();
// The log of this test process, after every line logged so far was written.
QString logText();
} // namespace ShellTestEnvironment
