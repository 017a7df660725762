#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <optional>

// The data root and the fixed names below it.
class AppPaths
{
public:
    // Resolves the root: the given one, else VERDANTH_DATA_DIR, else a private per-process folder
    // under a unit-test host, else the XDG data folder. When none can be had (no home folder, no usable
    // temporary folder) the root stays empty and problem() says why; nothing is guessed in its place.
    explicit AppPaths(std::optional<QString> root = std::nullopt);

    // Resolved once per process, on first use.
    static const AppPaths& shared();
    // True when the process environment holds XCTestConfigurationFilePath (an empty value counts).
    static bool isUnitTestHost();

    const QString& root() const { return m_root; }
    // Why no data root could be chosen; empty when one was.
    const QString& problem() const { return m_problem; }
    QString databaseFile() const { return path("library.sqlite"); }
    QString epubsDir() const { return path("epubs"); }
    QString assetsDir() const { return path("assets"); }
    QString claudeWorkspaceDir() const { return path("claude-workspace"); }
    QString logsDir() const { return path("logs"); }
    QString catalogCacheDir() const { return path("catalog-cache"); }
    QString updatesDir() const { return path("updates"); }
    QString openRouterKeyFile() const { return path("openrouter-key"); }

    // A name below the root; empty when there is no root.
    QString path(const QString& name) const;

    // Creates the root, epubs, assets, claude-workspace and logs in that order; stops at the first failure.
    // Without a root it fails with problem().
    Status ensureDirectories() const;

private:
    QString m_root;
    QString m_problem;
};
