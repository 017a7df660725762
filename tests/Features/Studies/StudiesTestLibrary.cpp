/*
 * Supplies the Studies tests with a viewer that records what it is asked to show and a library on
 * a real database in a temporary folder. The viewers write to a log shared with the test, so it
 * can be read after the viewer itself is gone. The library saves Studies through the repository,
 * and exec() and count() reach the database with plain SQL. For conversions it puts a fake Claude
 * tool in place, which plays back a scenario of text commands such as those claudeRun() builds.
 */
#include "StudiesTestLibrary.h"

#include "Core/Store/SqliteConnection.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

RecordingStudyViewer::RecordingStudyViewer(std::shared_ptr<Log> log)
    : m_log(std::move(log))
{
}

StudyViewer::Factory RecordingStudyViewer::factory(const std::shared_ptr<Log>& log)
{
    // The lambda holds its own reference to the log, so the log lives as long as the factory, and
    // the viewers it makes all report to the same one.
    return [log] { return std::make_unique<RecordingStudyViewer>(log); };
}

QWidget* RecordingStudyViewer::widget()
{
    // The label is made on demand. A viewer whose widget was never requested still records its
    // calls and just has nothing to display.
    if (!m_label)
        m_label = new QLabel;
    return m_label;
}

void RecordingStudyViewer::setup(ReaderTheme theme, bool transparent)
{
    // The flag is written as 0 or 1, so a light, opaque setup reads "setup light 0".
    m_log->calls.append(QStringLiteral("setup %1 %2").arg(ReaderAppearance::rawValue(theme)).arg(transparent));
}

void RecordingStudyViewer::renderMarkdown(
    const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder)
{
    // The entry holds the placeholder and not the markdown, which is kept apart with the base URL.
    // A test can thus compare calls without repeating the answer.
    m_log->calls.append(QStringLiteral("render | ") + placeholder);
    m_log->lastMarkdown = markdown;
    m_log->lastBaseUrl = baseUrl;
    ++m_log->renders;
    if (m_label)
        m_label->setText(markdown.isEmpty() ? placeholder : markdown);
}

StudiesTestLibrary::StudiesTestLibrary()
    : m_dir(TestSupport::makeTempDir())
    , m_paths(m_dir->filePath(QStringLiteral("data")))
{
    // The data folder has to exist before the database is opened in it.
    QDir().mkpath(m_paths.root());
    auto opened = AppDatabase::open(m_paths);
    if (!opened) {
        // A constructor cannot use the ASSERT macros, since they return a value. The failure is
        // recorded instead, and m_database stays unset.
        ADD_FAILURE() << opened.error().message.toStdString();
        return;
    }
    m_database = *opened;
}

Status StudiesTestLibrary::exec(const QString& sql) const
{
    return m_database->writer().writeWithoutTransaction([&](SqliteConnection& c) { return c.exec(sql); });
}

qint64 StudiesTestLibrary::count(const QString& sql) const
{
    auto value = m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); });
    // A failed query gives -1, which cannot be mistaken for a count of zero rows.
    return value ? *value : -1;
}

Study StudiesTestLibrary::study(const QString& id, const QString& title, int minutesAgo)
{
    Study s;
    s.id = id;
    s.title = title;
    s.question = QStringLiteral("Question of ") + title;
    s.answerMarkdown = QStringLiteral("Answer of ") + title;
    // Created an hour ago and updated minutesAgo before now: 5 gives 300 seconds back. Beyond 60
    // the update would come before the creation.
    s.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    s.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return s;
}

void StudiesTestLibrary::store(const Study& study, const QStringList& canonicalRefs) const
{
    QList<StudyRef> refs;
    // A reference that does not parse fails the test but is skipped, so the Study is still saved
    // with the others, in the order given.
    for (const QString& text : canonicalRefs) {
        auto ref = StudyRef::parse(text, study.id);
        if (!ref)
            ADD_FAILURE() << "not a canonical reference: " << text.toStdString();
        else
            refs << *ref;
    }
    const Status saved = repository().save(study, refs, {});
    EXPECT_TRUE(saved.ok()) << (saved ? std::string() : saved.error().message.toStdString());
}

// The order matters: the tool must exist before setScenario() can use it, and the variable must
// name the final tool before the settings store looks for one. The "full-run" scenario is just a
// start, replaced at once by the given commands.
ClaudeSettingsStore* StudiesTestLibrary::useClaude(const QByteArray& commands)
{
    m_tool = std::make_unique<FakeClaudeTool>(m_dir->filePath(QStringLiteral("bin")), QStringLiteral("full-run"));
    setScenario(commands);
    m_cli = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", m_tool->path());
    m_claude = std::make_unique<ClaudeSettingsStore>(m_database, ClaudeSettingsStore::Options());
    EXPECT_EQ(m_claude->availability(), AIAvailability::ready(AIProvider::claudeCode));
    return m_claude.get();
}

void StudiesTestLibrary::setScenario(const QByteArray& commands)
{
    // Needs an existing tool, which writes the scenario file before its replacement takes over.
    // The rising number gives each scenario its own name, so a later one does not overwrite an
    // earlier file.
    m_tool = std::make_unique<FakeClaudeTool>(m_dir->filePath(QStringLiteral("bin")),
        m_tool->writeScenario(QStringLiteral("run-%1").arg(++m_scenarios), commands));
}

QString StudiesTestLibrary::sessionWithImage(const QString& sessionId, const QString& imageName) const
{
    const QString folder = QDir(m_paths.claudeWorkspaceDir()).filePath(QStringLiteral("sessions/") + sessionId);
    QDir().mkpath(folder + QStringLiteral("/assets"));
    QFile image(folder + QStringLiteral("/assets/") + imageName);
    // Writes just the PNG signature, enough for a file that must exist but not for one that must
    // be decoded.
    if (!image.open(QIODevice::WriteOnly) || image.write("\x89PNG\r\n\x1a\n") < 0)
        ADD_FAILURE() << "could not write the image";
    return folder;
}

namespace {
QByteArray line(const QJsonObject& object)
{
    // Compact JSON has no line breaks, and those inside strings are escaped, so one object stays
    // one command.
    return "out " + QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

QByteArray StudiesTestLibrary::claudeRun(const QString& session, const std::optional<QString>& result)
{
    QByteArray commands = line(QJsonObject { { QStringLiteral("type"), QStringLiteral("system") },
        { QStringLiteral("subtype"), QStringLiteral("init") }, { QStringLiteral("session_id"), session } });
    // Without a result the run ends after its opening message, and the caller can append a command
    // such as a hang. An empty string still counts as a result and is written out.
    if (result) {
        commands += line(QJsonObject { { QStringLiteral("type"), QStringLiteral("result") },
            { QStringLiteral("subtype"), QStringLiteral("success") }, { QStringLiteral("is_error"), false },
            { QStringLiteral("result"), *result }, { QStringLiteral("session_id"), session } });
    }
    return commands;
}
