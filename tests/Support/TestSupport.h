#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A file under ../shared/testdata. When it is missing the calling test fails and stops at once: the failure is
// recorded and an exception ends the test body (GoogleTest reports it), wherever in the test's helpers the
// file was asked for, so no test goes on to wait for work that cannot start.
QString sharedTestData(const QString& relative);
// A file under tests/fixtures.
QString fixture(const QString& relative);
// The resources folder of the source tree.
QString resourcesDir();
QByteArray readFile(const QString& path);
// Writes the file whole, making its folder first; fails the calling test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
// Copies everything below `from`, hidden files too, to `to`; fails the calling test when a file cannot be copied.
void copyFolder(const QString& from, const QString& to);

// Bytes this process has handed to write(2) so far, all threads together (/proc/self/io).
qint64 bytesWrittenByThisProcess();

// A fresh private folder, removed at the end of the test.
std::unique_ptr<QTemporaryDir> makeTempDir();

// Compiles the German locale de_DE.UTF-8 into `folder` (give it as LOCPATH), so a test can switch the C
// library's formatting too, not only Qt's, without the locale being installed. Fails the calling test when
// localedef does not succeed; returns whether it did.
bool compileGermanLocale(const QString& folder);

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program with the arguments and extra environment ("NAME=value"), without the unit-test host's variable.
ProcessResult runProgram(
    const QString& program, const QStringList& arguments, const QStringList& environment = {}, int timeoutMs = 300000);
// Runs the built verdanth binary with the arguments and extra environment ("NAME=value").
ProcessResult runVerdanth(const QStringList& arguments, const QStringList& environment = {}, int timeoutMs = 300000);
// The same with arguments given as the bytes the program is to get, for names that are not UTF-8 (QProcess
// would replace those bytes).
ProcessResult runVerdanthWithBytes(
    const QList<QByteArray>& arguments, const QStringList& environment = {}, int timeoutMs = 300000);

} // namespace TestSupport
