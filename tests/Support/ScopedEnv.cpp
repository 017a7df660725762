/*
 * Saves a variable's state before changing it and puts it back on destruction, telling unset from
 * set but empty. Only the name's pointer is kept, so the name must outlive the object.
 */
#include "Support/ScopedEnv.h"

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : ScopedEnv(name, value.toLocal8Bit().constData())
{
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}
