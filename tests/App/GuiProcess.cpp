/*
 * Runs the built program as a child process for tests, with its folders inside a temporary one.
 * The constructor prepares the environment entries and start() launches with them; the test then
 * follows the program through its log file and its socket. The destructor stops whatever still
 * runs.
 */
#include "GuiProcess.h"

#include "Support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

GuiProcess::GuiProcess(const QString& dataRoot, const QStringList& extraEnvironment)
    : m_dir(TestSupport::makeTempDir())
    , m_dataRoot(dataRoot)
{
    QDir().mkpath(runtimeDir());
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The extra entries come last and startVerdanth inserts in order, so an extra HOME or
    // QT_QPA_PLATFORM replaces the one set here.
    m_environment = QStringList { QStringLiteral("QT_QPA_PLATFORM=offscreen"),
        QStringLiteral("VERDANTH_DATA_DIR=") + dataRoot, QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir(),
        QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
        QStringLiteral("HOME=") + m_dir->path(), QStringLiteral("VERDANTH_CLAUDE_CLI=none") }
        + extraEnvironment;
}

GuiProcess::~GuiProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        // Also waits after a kill, so that m_process is not destroyed while the child runs.
        m_process.waitForFinished();
    }
}

QString GuiProcess::runtimeDir() const
{
    return m_dir->filePath(QStringLiteral("runtime"));
}

void GuiProcess::startVerdanth(QProcess& process, const QStringList& arguments, const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    // Splits at the first '=' only: "A=b=c" sets A to "b=c", and "A=" sets A to an empty value
    // rather than removing it.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VERDANTH_TEST_BINARY), arguments);
}

bool GuiProcess::start(const QStringList& arguments)
{
    startVerdanth(m_process, arguments, m_environment);
    return m_process.waitForStarted(60000);
}

QString GuiProcess::log() const
{
    return QString::fromUtf8(TestSupport::readFile(m_dataRoot + QStringLiteral("/logs/app.log")));
}

bool GuiProcess::waitForLog(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Runs the event loop while waiting, which lets QProcess notice that the child has ended.
        QTest::qWait(50);
    }
    return true;
}

bool GuiProcess::socketReady() const
{
    // Sockets are listed only with the System filter; a filter for plain files would pass over
    // them.
    return QDir(runtimeDir()).entryList(QDir::System).filter(QStringLiteral(".socket")).size() > 0;
}
