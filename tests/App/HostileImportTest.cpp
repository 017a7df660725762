// The headless import of EPUBs built to exhaust it, each through the built binary under an address-space limit of
// 2 GiB and a CPU-time limit: every one ends with a failure line or an import, within seconds, and leaves nothing
// half-saved.
#include "Core/EPUB/HostileEpubs.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// What one hostile file must lead to. Rows are matched to HostileEpubs::all() by position, and the
// name is there to show when the two lists drift apart.
struct Expected
{
    QString name;
    // A line the output holds: the failure's text, or a line of the import's report.
    QString line;
    // Decides the exit status, 0 or 1, and which of the two sets of leftovers is checked.
    bool imported = false;
};

// Returns the first column of every row as text. A library that cannot be opened gives a marker
// instead of an empty list, so a missing database is not mistaken for one without rows.
QStringList column(const QString& databaseFile, const char* sql)
{
    QStringList values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and it has to be closed all the
        // same.
        sqlite3_close(db);
        return { QStringLiteral("<no library>") };
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // A query that does not compile leaves the statement null and gives an empty list. A count(*)
    // query that works gives one row, so comparing it with "0" catches that case too.
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

} // namespace

const QList<Expected>& expectations()
{
    // The limit in these messages, 16777216 bytes, is 16 * 1024 * 1024, or 16 MiB. The line for
    // four-large-books stops at the folder, so it does not fix which entry is refused.
    static const QList<Expected> expected {
        { QStringLiteral("verse-paragraphs"),
            QStringLiteral("verse-paragraphs.epub: FAILED \u2014 The EPUB entry OEBPS/GEN.xhtml unpacks to more than "
                           "16777216 bytes, so it was not read.") },
        { QStringLiteral("four-large-books"), QStringLiteral("FAILED \u2014 The EPUB entry OEBPS/") },
        { QStringLiteral("invalid-bytes"),
            QStringLiteral("invalid-bytes.epub: FAILED \u2014 The EPUB entry OEBPS/GEN.xhtml unpacks to more than "
                           "16777216 bytes, so it was not read.") },
        { QStringLiteral("verse-range"),
            QStringLiteral("  warning: GEN 1:1-9999999: verse range longer than any chapter; kept as verse 1"), true },
        { QStringLiteral("repeated-spine"), QStringLiteral("  warning: GEN appears more than once; later copy ignored"),
            true },
        { QStringLiteral("toc-into-one-file"), QStringLiteral("  books: GEN(1) EXO(1)"), true },
        { QStringLiteral("nested-navpoints"),
            QStringLiteral("nested-navpoints.epub: FAILED \u2014 No Bible books were recognised in this EPUB.") },
        { QStringLiteral("nested-nav-lists"),
            QStringLiteral("nested-nav-lists.epub: FAILED \u2014 No Bible books were recognised in this EPUB.") },
        { QStringLiteral("deep-nesting"), QStringLiteral("  books: GEN(2)"), true },
        { QStringLiteral("books-under-the-limits"), QStringLiteral("  books: GEN(1) EXO(1) LEV(1) NUM(1)"), true },
    };
    return expected;
}

// The parameter is an index into both HostileEpubs::all() and expectations().
class HostileImport : public testing::TestWithParam<int>
{
};

TEST_P(HostileImport, EndsQuicklyUnderTwoGigabytesWithNothingHalfSaved)
{
    const HostileEpubs::Case c = HostileEpubs::all().value(GetParam());
    const Expected& expected = expectations().value(GetParam());
    // Stops before a file is judged by another file's expectation.
    ASSERT_EQ(c.name, expected.name);
    auto dir = TestSupport::makeTempDir();
    const QString file = dir->filePath(c.name + QStringLiteral(".epub"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file is built in the test's own process, outside the limits set on the child.
    out.write(c.make());
    out.close();
    const QString root = dir->filePath(QStringLiteral("lib"));

    // Bash sets the limits and then replaces itself with the program through exec, so the exit
    // status and any fatal signal are the program's own. ulimit -v counts in KiB: 2097152 * 1024
    // bytes is 2 GiB. The arguments after the script become $0 and $1, which keeps paths out of
    // the shell text.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), dir->path());
    process.setProcessEnvironment(environment);
    // The CPU limit ends a runaway import whatever else runs on the machine; the wall-clock wait only has to end.
    // How long each takes is measured by the import benchmark.
    process.start(QStringLiteral("bash"),
        { QStringLiteral("-c"), QStringLiteral("ulimit -v 2097152 && ulimit -t 60 && exec \"$0\" --import \"$1\""),
            QStringLiteral(VERDANTH_TEST_BINARY), file });
    const bool finished = process.waitForFinished(300000);
    if (!finished) {
        process.kill();
        // Waits for the killed child to be gone before its output is read.
        process.waitForFinished();
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QByteArray errors = process.readAllStandardError();
    ASSERT_TRUE(finished) << "still running after 300 s";
    // A child ended by the CPU limit dies from a signal and fails here.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), expected.imported ? 0 : 1) << output.toStdString();
    EXPECT_EQ(errors, QByteArray()) << errors.constData();
    EXPECT_TRUE(output.contains(expected.line)) << output.toStdString();

    // Nothing half-saved: a failure leaves no version, no verse and no stored copy; an import leaves its own.
    const QString database = root + QStringLiteral("/library.sqlite");
    const QStringList versions = column(database, "SELECT id FROM version");
    // Hidden files are listed as well, so a leftover whose name starts with a dot also counts.
    const QStringList stored = QDir(root + QStringLiteral("/epubs")).entryList(QDir::Files | QDir::Hidden);
    if (expected.imported) {
        // Has to stop the test on a mismatch, since the next line reads versions[0]. The stored
        // copy is named after the version's id.
        ASSERT_EQ(versions.size(), 1);
        EXPECT_EQ(stored, QStringList { versions[0] + QStringLiteral(".epub") });
        EXPECT_NE(column(database, "SELECT count(*) FROM verse"), QStringList { QStringLiteral("0") });
    } else {
        EXPECT_TRUE(versions.isEmpty()) << versions.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(column(database, "SELECT count(*) FROM verse"), QStringList { QStringLiteral("0") });
        EXPECT_TRUE(stored.isEmpty()) << stored.join(QLatin1Char(' ')).toStdString();
    }
}

// The range leaves out its upper end, so it runs indexes 0 to 9. A new case needs this bound
// raised as well as a row in each list.
INSTANTIATE_TEST_SUITE_P(
    EveryHostileFile, HostileImport, testing::Range(0, 10), [](const testing::TestParamInfo<int>& info) {
        // Test names may not contain hyphens: "verse-range" becomes "verse_range".
        return HostileEpubs::all().value(info.param).name.replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    });

// Compares the two lists whole, so an added, removed or reordered case shows up by name.
TEST(HostileImportCases, EveryCaseHasItsExpectation)
{
    ASSERT_EQ(HostileEpubs::all().size(), expectations().size());
    for (qsizetype i = 0; i < expectations().size(); ++i)
        EXPECT_EQ(HostileEpubs::all()[i].name, expectations()[i].name);
}
