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
