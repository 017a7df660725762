#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// The environment of every process the assistant layer starts (the tool's runs, its version check, the login
// shell look-ups) and of the relaunch after a restore: the application's own without the variables that must never
// leave it. The OpenRouter key is a secret that no child has any use for, and the tool refuses to start inside another
// Claude Code session's variable. Every child's environment comes from here, so no start-up path can forget a variable.
namespace ChildEnvironment {

// Variables never passed on.
inline constexpr const char* kWithheld[] = { "VERDANTH_OPENROUTER_KEY", "CLAUDECODE" };

// `base` without the withheld variables, with PATH replaced when one is given.
QProcessEnvironment make(const std::optional<QString>& path = std::nullopt,
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace ChildEnvironment
