#pragma once

#include "Core/ClaudeBridge/AIProvider.h"
#include "Core/ClaudeBridge/AskContextItem.h"
#include "Core/ClaudeBridge/ClaudeSettings.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

// The assistant's working folder: CLAUDE.md with the composed instructions for the Claude Code tool, and
// sessions/<id>/ with a context folder for the files of each question and an assets folder for images the
// assistant saves. Main thread; files are replaced atomically so the tool never reads half a file.
class ClaudeWorkspace
{
public:
    // `resourcesDir` holds claude/<name>.md (the installed resources unless a test points elsewhere).
    explicit ClaudeWorkspace(QString root, QString resourcesDir = QString());

    const QString& root() const { return m_root; }

    // A session id names a folder: empty, ".", "..", or one holding "/", "\" or NUL is refused, since a
    // restored backup can hold any text there.
    static Status checkSessionId(const QString& sessionId);

    // Creates sessions/<id>/assets and sessions/<id>/context and rewrites CLAUDE.md for Claude Code.
    Status prepare(const QString& sessionId, const ClaudeSettings& settings) const;
    // Writes each item's content to sessions/<id>/context/<exchange>-<item>-<slug>.md and gives the paths
    // relative to the root, in item order. Stops at the first failure; files written before it stay.
    Result<QStringList> writeContext(
        const QList<AskContextItem>& items, const QString& sessionId, int exchangeIndex) const;
    // "03-02-my-notes.md": both numbers at least two digits, the label's slug cut after 40 characters.
    static QString contextFileName(int exchangeIndex, int itemNumber, const QString& label);

    // The text of <resourcesDir>/claude/<name>.md, or "" when it is missing or not UTF-8.
    static QString presetText(const QString& name, const QString& resourcesDir);
    // base, api (OpenRouter only), the preset and the user's additions, blank pieces left out, joined by an
    // empty line, ending in one newline.
    static QString composeClaudeMD(
        const ClaudeSettings& settings, AIProvider provider, const QString& resourcesDir = QString());
    // The same from texts read beforehand, for a view that composes at every keystroke: `text` gives the
    // resource of a name ("base", "api" or a preset's raw value).
    static QString composeClaudeMD(
        const ClaudeSettings& settings, AIProvider provider, const std::function<QString(const QString&)>& text);
    // The prompt handed to the Claude Code tool.
    static QString prompt(const QString& question, const QString& sessionId, const QStringList& contextPaths,
        const std::optional<QString>& inlineContext = std::nullopt);

private:
    QString sessionDir(const QString& sessionId) const;

    QString m_root;
    QString m_resourcesDir;
};
