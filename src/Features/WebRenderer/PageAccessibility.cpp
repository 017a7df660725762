/*
 * Sets the accessibility variable to "1" for this process when the environment lacks it; even an
 * empty value counts as set.
 */
#include "Features/WebRenderer/PageAccessibility.h"

#include <QByteArray>
#include <QtGlobal>

bool PageAccessibility::shouldEnable(const std::function<bool(const char* name)>& isSet)
{
    return !isSet(kVariable);
}

void PageAccessibility::applyBeforeApplication()
{
    if (shouldEnable([](const char* name) { return qEnvironmentVariableIsSet(name); }))
        qputenv(kVariable, QByteArrayLiteral("1"));
}
