#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// A scripted stand-in for the Claude Code tool: a small sh script named "claude" that records how it was started
// and replays a scenario (tests/fixtures/claude/scenarios/<name>.txt, or a scenario file of the test's own; the
// commands are described in tests/fixtures/claude/fake-claude.sh).
//
//   auto dir = TestSupport::makeTempDir();
//   FakeClaudeTool tool(dir->path(), QStringLiteral("full-run"));
//   request.executable = tool.path();
//   ... run it, then tool.arguments(), tool.environment(), tool.folder(), tool.inputWasAtEnd()
//
// The first tool of a process also points SHELL at /bin/false for the rest of the process: the tool's PATH is
// computed once per process through the user's login shell, and a slow profile (a minute on this machine, cut
// at the 5-second limit) must not hold every test up. The PATH then holds the fixed folders only, which is all
// the script needs. Tests of the login shell set SHELL themselves.
class FakeClaudeTool
{
public:
    // Writes <folder>/claude (or the given file name) for the named scenario or scenario file path.
    FakeClaudeTool(const QString& folder, const QString& scenario, const QString& fileName = QStringLiteral("claude"));

    // The bundled scenario file of a name.
    static QString scenarioPath(const QString& name);
    // Writes a scenario of the test's own next to the tool and returns its path.
    QString writeScenario(const QString& name, const QByteArray& commands) const;

    const QString& path() const { return m_path; }
    // False until the tool has run once.
    bool ran() const;
    QStringList arguments() const;
    QMap<QString, QString> environment() const;
    QString folder() const;
    bool inputWasAtEnd() const;
    qint64 pid() const;
    // The process started by a "hang" command, 0 when none.
    qint64 childPid() const;
    // The process started by a "detach" command (in a session of its own), 0 when none.
    qint64 detachedPid() const;

    // True while a process of that id exists and is not a zombie.
    static bool processAlive(qint64 pid);

private:
    QString recorded(const QString& name) const;

    QString m_path;
    QString m_recordFolder;
};
