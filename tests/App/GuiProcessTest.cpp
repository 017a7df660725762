#include "Features/ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The GUI mode of the built program, offscreen, with its own data root, preferences and runtime folder.
class GuiProcess
{
public:
    explicit GuiProcess(const QString& dataRoot, const QStringList& extraEnvironment = {})
        : m_dir(TestSupport::makeTempDir())
        , m_dataRoot(dataRoot)
    {
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QStringList { QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("VERDANTH_DATA_DIR=") + dataRoot, QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir(),
            QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
            QStringLiteral("HOME=") + m_dir->path(), QStringLiteral("VERDANTH_CLAUDE_CLI=none") }
            + extraEnvironment;
    }
    ~GuiProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString runtimeDir() const { return m_dir->filePath(QStringLiteral("runtime")); }
    const QStringList& environment() const { return m_environment; }
    QProcess& process() { return m_process; }

    void start(const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XCTestConfigurationFilePath"));
        for (const QString& entry : m_environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(VERDANTH_TEST_BINARY), arguments);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    QString log() const
    {
        return QString::fromUtf8(TestSupport::readFile(m_dataRoot + QStringLiteral("/logs/app.log")));
    }
    // Waits until the log holds the text; false when the process ended or the time ran out.
    bool waitForLog(const QString& text, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!log().contains(text)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    bool socketReady() const { return !QDir(runtimeDir()).entryList(QDir::System).isEmpty(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataRoot;
    QStringList m_environment;
    QProcess m_process;
};

} // namespace

TEST(GuiProcess, SecondLaunchHandsItsFilesToTheFirstAndExits)
{
    auto dir = TestSupport::makeTempDir();
    GuiProcess first(dir->filePath(QStringLiteral("lib")), { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
    first.start();
    ASSERT_TRUE(first.waitForLog(QStringLiteral("window appeared"))) << first.log().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(first.socketReady(), 10000);
    const QString log = first.log();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[INFO] Opened library at ") + dir->filePath(QStringLiteral("lib/library.sqlite"))));
    const qsizetype ready = log.indexOf(QRegularExpression(QStringLiteral("launch \\+\\d+ ms: environment ready")));
    EXPECT_GE(ready, 0);
    EXPECT_LT(ready, log.indexOf(QStringLiteral("ms: window appeared")));

    const QString bible = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    const QString missing = dir->filePath(QStringLiteral("some.epub"));
    const QString notes = dir->filePath(QStringLiteral("notes.txt"));
    const auto second = TestSupport::runVerdanth({ bible, missing, notes }, first.environment(), 60000);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, QByteArray());
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Files from another launch: ")
        + QStringList { bible, missing, notes }.join(QStringLiteral(", "))))
        << first.log().toStdString();
    // Each EPUB becomes an import job of the first instance; other files are passed over.
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[INFO] Imported eng-kjv (ebible)"), 120000))
        << first.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("[ERROR] Import some.epub: "))) << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("notes.txt:")));
    EXPECT_EQ(first.log().count(QStringLiteral("Opened library at")), 1) << "the second launch opened no library";
    EXPECT_EQ(first.process().state(), QProcess::Running);

    first.process().terminate();
    EXPECT_TRUE(first.process().waitForFinished(10000));
}

TEST(GuiProcess, UnusableRootStillStartsTheApplication)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The log cannot live below the plain file either; only the process staying up and its socket show here.
    GuiProcess process(dir->filePath(QStringLiteral("plain/lib")));
    process.start();
    QTRY_VERIFY_WITH_TIMEOUT(process.socketReady(), 30000);
    QTest::qWait(300);
    EXPECT_EQ(process.process().state(), QProcess::Running);
}
