#pragma once

#include "Core/Store/AppDatabase.h"
#include "Core/Studies/Study.h"
#include "Core/Studies/StudyRepository.h"
#include "Core/Support/AppPaths.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Studies/StudyViewer.h"
#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// Stands in for the viewer page: records the calls and shows the Markdown as text.
class RecordingStudyViewer : public StudyViewer
{
public:
    struct Log
    {
        QStringList calls;
        std::optional<QUrl> lastBaseUrl;
        QString lastMarkdown;
        int renders = 0;
        std::function<void(const QString&)> onNavigate;
    };
    explicit RecordingStudyViewer(std::shared_ptr<Log> log);
    static Factory factory(const std::shared_ptr<Log>& log);

    QWidget* widget() override;
    void setup(ReaderTheme theme, bool transparent) override;
    void renderMarkdown(
        const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder) override;
    void setOnNavigate(std::function<void(const QString&)> handler) override { m_log->onNavigate = std::move(handler); }

private:
    std::shared_ptr<Log> m_log;
    QPointer<QLabel> m_label;
};

// An empty library of its own under a temporary data root, with the real canon, and a fake Claude Code tool on
// demand.
class StudiesTestLibrary
{
public:
    StudiesTestLibrary();

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const AppPaths& paths() const { return m_paths; }
    StudyRepository repository() const { return StudyRepository(m_database, m_paths.assetsDir()); }
    Status exec(const QString& sql) const;
    qint64 count(const QString& sql) const;

    // A Study with the given id and title, updated `minutesAgo` before now.
    static Study study(const QString& id, const QString& title, int minutesAgo = 0);
    // Stores it through the store; the change is announced as the app announces it.
    void store(const Study& study, const QStringList& canonicalRefs = {}) const;

    // The settings store, made ready for Claude Code through a fake tool replaying `commands` on every run.
    ClaudeSettingsStore* useClaude(const QByteArray& commands);
    // Replaces what the tool replays next.
    void setScenario(const QByteArray& commands);
    FakeClaudeTool* tool() const { return m_tool.get(); }
    // The session folder of an Ask conversation, made with an image under assets/.
    QString sessionWithImage(const QString& sessionId, const QString& imageName) const;

    // One stream-json run of the tool ending with `result` as its reply.
    static QByteArray claudeRun(const QString& session, const std::optional<QString>& result);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    AppPaths m_paths;
    std::shared_ptr<AppDatabase> m_database;
    std::unique_ptr<FakeClaudeTool> m_tool;
    std::unique_ptr<ScopedEnv> m_cli;
    std::unique_ptr<ClaudeSettingsStore> m_claude;
    int m_scenarios = 0;
};
