#pragma once

#include "Annotations/AnnotationsFixture.h"
#include "ShellTestEnvironment.h"

#include "Core/Support/AppLog.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/TranscriptViewer.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <QTest>

// Records what the model shows instead of a web page; its HTML conversion answers what the test sets.
class RecordingViewer : public TranscriptViewer
{
public:
    struct Render
    {
        QJsonArray entries;
        std::optional<QUrl> baseUrl;
        bool scrollToEnd = false;
        std::optional<QString> placeholder;
    };
    struct Log
    {
        QList<Render> renders;
        QList<QJsonObject> updates;
        Handlers handlers;
        std::optional<QString> html;
    };

    explicit RecordingViewer(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }
    void setHandlers(Handlers handlers) override { m_log->handlers = std::move(handlers); }
    void renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl, bool scrollToEnd,
        const std::optional<QString>& placeholder) override
    {
        m_log->renders.append({ exchanges, baseUrl, scrollToEnd, placeholder });
        for (const QJsonValue& entry : exchanges)
            m_answers.insert(entry[QLatin1String("id")].toString(), entry[QLatin1String("answer")].toString());
    }
    // Recorded with the whole answer: a tail is joined to what the page would show, as the page does.
    void updateExchange(const QJsonObject& exchange, bool, qsizetype answerFrom) override
    {
        const QString id = exchange.value(QLatin1String("id")).toString();
        QString& answer = m_answers[id];
        if (answerFrom != 0 && answerFrom != answer.size())
            ADD_FAILURE() << "a tail from " << answerFrom << " follows an answer of " << answer.size();
        answer = answer.left(answerFrom) + exchange.value(QLatin1String("answer")).toString();
        QJsonObject whole = exchange;
        whole.insert(QStringLiteral("answer"), answer);
        m_log->updates.append(whole);
    }
    void html(const QString&, std::function<void(std::optional<QString>)> done) override { done(m_log->html); }

private:
    std::shared_ptr<Log> m_log;
    QHash<QString, QString> m_answers;
};

// A window's Ask model over its own copy of the real library, with the fake Claude Code tool or a loopback
// OpenRouter, a recording viewer, a clock the test moves and folders of its own.
class AskModelFixture : public AnnotationsFixture
{
protected:
    void SetUp() override
    {
        AnnotationsFixture::SetUp();
        m_dir = TestSupport::makeTempDir();
        m_logStart = ShellTestEnvironment::logText().size();
    }
    void TearDown() override
    {
        m_model.reset();
        m_claude.reset();
        QCoreApplication::processEvents();
        AnnotationsFixture::TearDown();
    }

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString workspaceRoot() const { return path(QStringLiteral("data/claude-workspace")); }
    QString sessionFolder(const QString& id) const { return workspaceRoot() + QStringLiteral("/sessions/") + id; }

    // The tool replays the scenario; "none" leaves Ask AI without Claude Code.
    void useTool(const QString& scenario)
    {
        m_tool = std::make_unique<FakeClaudeTool>(path(QStringLiteral("tool")), scenario);
        m_toolEnv = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", m_tool->path());
    }
    void useOpenRouter()
    {
        m_server = std::make_unique<LoopbackHttpServer>();
        m_keyEnv = std::make_unique<ScopedEnv>("VERDANTH_OPENROUTER_KEY", "sk-test-key");
    }

    AskModel& makeModel()
    {
        ClaudeSettingsStore::Options storeOptions;
        if (m_server)
            storeOptions.openRouterBaseUrl = m_server->url(QStringLiteral("/api/v1/"));
        m_claude = std::make_unique<ClaudeSettingsStore>(m_library->database(), storeOptions);
        if (m_server)
            m_claude->setProvider(AIProvider::openRouter);
        AskModel::Options options;
        if (!m_webTranscript)
            options.viewer = std::make_unique<RecordingViewer>(m_viewer);
        options.workspaceRoot = workspaceRoot();
        options.resourcesDir = TestSupport::resourcesDir();
        options.temporaryBase = path(QStringLiteral("tmp"));
        QDir().mkpath(options.temporaryBase);
        if (m_server)
            options.openRouterBaseUrl = m_server->url(QStringLiteral("/api/v1/"));
        options.clockMs = [this] { return m_clock(); };
        options.stopGraceMs = 500;
        m_model = std::make_unique<AskModel>(&reader(), &annotations(), m_claude.get(), std::move(options));
        return *m_model;
    }

    AskModel& model() { return *m_model; }

    void ask(const QString& question)
    {
        model().setQuery(question);
        model().send();
        waitIdle();
    }
    // Until the answer has ended and is stored.
    void waitIdle() { ASSERT_EVENTUALLY(!model().isBusy() && !model().isStoring(), 30000); }

    const AskExchange& only()
    {
        EXPECT_EQ(model().exchanges().size(), 1);
        return model().exchanges().first();
    }

    // ERROR and INFO lines logged since the test began, without their time stamps.
    QStringList loggedLines() const
    {
        AppLog::flush();
        QStringList lines;
        for (const QString& line :
            ShellTestEnvironment::logText().mid(m_logStart).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << line.mid(line.indexOf(QStringLiteral(" [")) + 1);
        return lines;
    }

    QJsonObject lastEntry() const
    {
        const QJsonArray entries = m_viewer->renders.last().entries;
        return entries.isEmpty() ? QJsonObject() : entries.last().toObject();
    }

    Status exec(const QString& sql) const
    {
        return m_library->database()->writer().writeWithoutTransaction(
            [&](SqliteConnection& db) { return db.exec(sql); });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClaudeTool> m_tool;
    std::unique_ptr<ScopedEnv> m_toolEnv;
    std::unique_ptr<ScopedEnv> m_keyEnv;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<ClaudeSettingsStore> m_claude;
    std::shared_ptr<RecordingViewer::Log> m_viewer = std::make_shared<RecordingViewer::Log>();
    // The real transcript page instead of the recording, where the keyboard's way through the panel is tried.
    bool m_webTranscript = false;
    std::function<qint64()> m_clock = [] { return qint64(0); };
    std::unique_ptr<AskModel> m_model;
    qsizetype m_logStart = 0;
};
