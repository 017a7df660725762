/*
 * Gives tests their file paths, file helpers and a way to run programs. Problems are mostly
 * recorded as GoogleTest failures while the helper still returns a value, so callers can go on
 * with an empty or partial result; sharedTestData() throws instead. Both verdanth runners end in
 * runProgram(), which builds the environment, enforces the time limit and gathers the output.
 */
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace TestSupport {

QString sharedTestData(const QString& relative)
{
    const QString path = QDir::cleanPath(QStringLiteral(VERDANTH_TEST_SHARED_DIR "/testdata/") + relative);
    if (!QFileInfo::exists(path)) {
        const std::string message = "Missing shared test data: " + path.toStdString();
        ADD_FAILURE() << message;
        throw std::runtime_error(message);
    }
    return path;
}

QString fixture(const QString& relative)
{
    return QDir::cleanPath(QStringLiteral(VERDANTH_TEST_SOURCE_DIR "/tests/fixtures/") + relative);
}

QString resourcesDir()
{
    return QStringLiteral(VERDANTH_TEST_SOURCE_DIR "/resources");
}

// An unreadable file and an empty one both give an empty array, and no failure is recorded.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

qint64 bytesWrittenByThisProcess()
{
    const QByteArray io = readFile(QStringLiteral("/proc/self/io"));
    for (const QByteArray& line : io.split('\n')) {
        // The label is six characters long, so "wchar: 1234" leaves " 1234", which is trimmed and
        // read as 1234.
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    ADD_FAILURE() << "no wchar in /proc/self/io";
    return 0;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too, not only a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "Cannot write " << path.toStdString();
}

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path relative to the source root is put under the target: with from "/a" and to
        // "/b", "/a/x/y" goes to "/b/x/y".
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            ASSERT_TRUE(QFile::copy(path, target)) << path.toStdString();
    }
}

bool compileGermanLocale(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        ADD_FAILURE() << "Cannot create " << folder.toStdString();
        return false;
    }
    QProcess localedef;
    // Merged channels put the tool's error text into the output that the failure message prints.
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
        { QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            folder + QStringLiteral("/de_DE.utf8") });
    // waitForFinished() is also false when localedef could not be started.
    if (!localedef.waitForFinished(120000) || localedef.exitCode() != 0) {
        ADD_FAILURE() << "localedef failed: " << localedef.readAll().constData();
        return false;
    }
    return true;
}

std::unique_ptr<QTemporaryDir> makeTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        ADD_FAILURE() << "Could not create a temporary folder";
    return dir;
}

ProcessResult runProgram(
    const QString& program, const QStringList& arguments, const QStringList& environment, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    // These entries go in after the system environment, so they replace inherited variables of the
    // same name. Only the first "=" splits: "A=b=c" sets A to "b=c".
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waiting again after the kill lets the process end, so that its exit status and the
        // output written so far can be read below.
        process.waitForFinished();
        ADD_FAILURE() << "verdanth did not finish in time";
    }
    // A crashed or killed program has no exit code of its own and is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProcessResult runVerdanth(const QStringList& arguments, const QStringList& environment, int timeoutMs)
{
    return runProgram(QStringLiteral(VERDANTH_TEST_BINARY), arguments, environment, timeoutMs);
}

ProcessResult runVerdanthWithBytes(const QList<QByteArray>& arguments, const QStringList& environment, int timeoutMs)
{
    // The script stays ASCII: printf makes each argument from octal escapes of its bytes. The "x" after them keeps
    // trailing line feeds from the command substitution, which would strip them; it is cut off again.
    QString script = QStringLiteral("set --\n");
    for (const QByteArray& argument : arguments) {
        QString escapes;
        // The cast keeps a byte above 127 from being widened as a negative number. Three padded
        // octal digits give each byte one fixed form: 0xE9 becomes \351 and a line feed \012.
        for (const char byte : argument)
            escapes += QStringLiteral("\\%1").arg(unsigned(static_cast<unsigned char>(byte)), 3, 8, QLatin1Char('0'));
        // Each round appends one quoted argument to the positional parameters, so spaces and empty
        // arguments survive.
        script += QStringLiteral("a=$(printf '%1x'); set -- \"$@\" \"${a%x}\"\n").arg(escapes);
    }
    // With sh -c, the word after the script becomes $0, here the binary's path. exec replaces the
    // shell, so the exit status and a kill on time-out concern the binary itself.
    script += QStringLiteral("exec \"$0\" \"$@\"\n");
    return runProgram(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script, QStringLiteral(VERDANTH_TEST_BINARY) },
        environment, timeoutMs);
}

} // namespace TestSupport
