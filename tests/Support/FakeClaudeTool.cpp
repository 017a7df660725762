/*
 * Writes a small executable sh launcher into a folder, then answers questions about its run from
 * files in a record folder beside it. The launcher only sets two variables and sources the shared
 * fixture script, which does the work. Accessors read the record anew on each call through
 * recorded(), so they mean something only after a run has written it; until then they give empty,
 * false or zero results.
 */
#include "Support/FakeClaudeTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString fixturesFolder()
{
    return QStringLiteral(VERDANTH_TEST_SOURCE_DIR "/tests/fixtures/claude");
}

} // namespace

FakeClaudeTool::FakeClaudeTool(const QString& folder, const QString& scenario, const QString& fileName)
    : m_path(QDir(folder).filePath(fileName))
    , m_recordFolder(QDir(folder).filePath(fileName + QStringLiteral(".record")))
{
    // The static is initialised once per process, so a SHELL that a test sets after its first tool
    // survives the making of later ones.
    static const bool quickShell = [] { return qputenv("SHELL", "/bin/false"); }();
    Q_UNUSED(quickShell);
    // A slash marks a ready path, such as one from writeScenario(); a bare name like full-run is
    // looked up among the bundled scenarios.
    const QString scenarioFile = scenario.contains(QLatin1Char('/')) ? scenario : scenarioPath(scenario);
    if (!QFileInfo::exists(scenarioFile))
        ADD_FAILURE() << "Missing fake tool scenario: " << scenarioFile.toStdString();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "Cannot write the fake tool at " << m_path.toStdString();
        return;
    }
    // Shell variables, not exported, so the recorded environment is the one the tool was given.
    file.write(QStringLiteral("#!/bin/sh\nfake_scenario=%1\nfake_record=%2\n. %3\n")
                   .arg(shellQuoted(scenarioFile), shellQuoted(m_recordFolder),
                       shellQuoted(fixturesFolder() + QStringLiteral("/fake-claude.sh")))
                   .toUtf8());
    // Closing flushes the text to disk, and Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString FakeClaudeTool::scenarioPath(const QString& name)
{
    return fixturesFolder() + QStringLiteral("/scenarios/") + name + QStringLiteral(".txt");
}

QString FakeClaudeTool::writeScenario(const QString& name, const QByteArray& commands) const
{
    const QString path = QFileInfo(m_path).absoluteDir().filePath(name + QStringLiteral(".txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "Cannot write the scenario " << path.toStdString();
    file.write(commands);
    return path;
}

QString FakeClaudeTool::recorded(const QString& name) const
{
    QFile file(QDir(m_recordFolder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool FakeClaudeTool::ran() const
{
    return QFileInfo::exists(QDir(m_recordFolder).filePath(QStringLiteral("pid")));
}

QStringList FakeClaudeTool::arguments() const
{
    // Arguments are separated by NUL, so spaces and newlines in them survive. A closing NUL leaves
    // one empty part at the end, and only that one is dropped: "a", NUL, NUL, "b", NUL gives a, an
    // empty argument and b.
    QStringList arguments = recorded(QStringLiteral("arguments")).split(QChar(0));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

QMap<QString, QString> FakeClaudeTool::environment() const
{
    QMap<QString, QString> environment;
    for (const QString& entry : recorded(QStringLiteral("environment")).split(QChar(0), Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, since a value may hold more: A=b=c gives A the value
        // b=c.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return environment;
}

QString FakeClaudeTool::folder() const
{
    return recorded(QStringLiteral("folder")).trimmed();
}

bool FakeClaudeTool::inputWasAtEnd() const
{
    return recorded(QStringLiteral("input")).trimmed() == QLatin1String("eof");
}

qint64 FakeClaudeTool::pid() const
{
    return recorded(QStringLiteral("pid")).trimmed().toLongLong();
}

qint64 FakeClaudeTool::childPid() const
{
    return recorded(QStringLiteral("child")).trimmed().toLongLong();
}

qint64 FakeClaudeTool::detachedPid() const
{
    return recorded(QStringLiteral("detached")).trimmed().toLongLong();
}

bool FakeClaudeTool::processAlive(qint64 pid)
{
    // The pid accessors give 0 when nothing was recorded, which counts as not alive.
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the command name in parentheses; a zombie has finished.
    const QByteArray line = stat.readAll();
    // A command name may itself contain a parenthesis, so the last one ends it. In "7 (sh) Z 1" it
    // is at index 5 and the state at 7.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}
