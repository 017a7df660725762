// A process importing a file is killed at each step of the save and the library is started again: every time it
// holds either no version or the version with its whole stored copy, nothing else is left in epubs/, and the
// version can be imported again.
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/StoredEpubPath.h"

#include "Core/EPUB/MiniBible.h"
#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs an import in a separate program that has to crash at a named step, then opens the library
// it left behind in this process and checks rows against files. The fixture gives each case a
// fresh library; the replacing cases install a first version there before the child starts. After
// the crash the order matters: the database is opened, abandoned copies are removed, and only then
// is epubs/ compared with the stored versions. A last import or re-import has to succeed on the
// same library and pass the same comparison.
const Canon& canon()
{
    static const Canon loaded = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return loaded;
}

// Lower-case hex, 64 characters. The result is compared as text with a version's contentHash, so
// the form counts as well as the bytes.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct KillCase
{
    // Handed to the child unchanged as its fourth argument, and also used below to decide whether
    // a version must exist and to name the test.
    const char* step;
    // The child replaces an installed version's copy with another file under the same id.
    bool replacing;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KillCase.
void PrintTo(const KillCase& killCase, std::ostream* out)
{
    *out << (killCase.replacing ? "replacing at " : "new at ") << killCase.step;
}

class ImportKill : public testing::TestWithParam<KillCase>
{
protected:
    // The library sits in a subfolder, so the source files from writeBible lie beside it and never
    // count as its content.
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        m_paths = AppPaths(m_dir->filePath(QStringLiteral("lib")));
    }

    QString writeBible(const QString& name, const QString& word) const
    {
        const QString path = m_dir->filePath(name);
        EXPECT_TRUE(MiniBible::write(path, MiniBible::sample(word)));
        return path;
    }

    EPUBImporter importer(const std::shared_ptr<AppDatabase>& database) const
    {
        return EPUBImporter(database, m_paths, canon(), TestSupport::resourcesDir());
    }

    // Every version has its stored copy with the bytes it was saved from, and epubs/ holds nothing else.
    void expectEveryVersionWithItsFile(const std::shared_ptr<AppDatabase>& database) const
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        auto versions = ScriptureRepository(database).versions();
        ASSERT_TRUE(versions.ok());
        QStringList expected;
        for (const VersionRecord& version : *versions) {
            auto file = StoredEpubPath::fileOf(m_paths, version);
            ASSERT_TRUE(file.ok());
            ASSERT_TRUE(QFileInfo(*file).isFile()) << version.id.toStdString() << " has no stored copy";
            // A version without a hash fails here too, since a digest is never empty.
            EXPECT_EQ(sha256(TestSupport::readFile(*file)), version.contentHash.value_or(QString()));
            expected << QFileInfo(*file).fileName();
        }
        EXPECT_EQ(QDir(m_paths.epubsDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    AppPaths m_paths { QStringLiteral("/nonexistent") };
};

TEST_P(ImportKill, LeavesNoVersionOrTheVersionWithItsFile)
{
    const KillCase killCase = GetParam();
    const QString installed = writeBible(QStringLiteral("mini.epub"), QStringLiteral("light"));
    QString incoming = installed;
    QStringList arguments { m_paths.root(), TestSupport::resourcesDir() };
    // The database handle is local to this block, so this process lets go of it before the child
    // opens the library.
    if (killCase.replacing) {
        auto database = AppDatabase::open(m_paths);
        ASSERT_TRUE(database.ok());
        ASSERT_TRUE(importer(*database).importEPUB(installed, {}).ok());
        incoming = writeBible(QStringLiteral("newer.epub"), QStringLiteral("dark"));
        arguments << incoming << QString::fromLatin1(killCase.step) << QStringLiteral("mini");
    } else {
        arguments << incoming << QString::fromLatin1(killCase.step);
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), m_paths.root());
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(VERDANTH_IMPORT_KILL_CHILD), arguments);
    ASSERT_TRUE(child.waitForFinished(60000));
    // A normal exit fails the case: a child that never reached the step would otherwise pass
    // without testing anything.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
        << "the child did not die at " << killCase.step << ": " << child.readAllStandardError().toStdString();

    // The next start.
    auto database = AppDatabase::open(m_paths);
    ASSERT_TRUE(database.ok()) << database.error().message.toStdString();
    // Has to run before the comparison, because a copy placed for rows that were never committed
    // belongs to no version.
    EPUBImporter::removeAbandonedCopies(m_paths, *database);
    expectEveryVersionWithItsFile(*database);

    auto mini = ScriptureRepository(*database).version(QStringLiteral("mini"));
    ASSERT_TRUE(mini.ok());
    // For a new import the version may exist only from "committed" on: "mid-commit" must leave
    // none. When replacing, one must exist at each step, old or new. QByteArrayView compares the
    // text, where two char pointers would compare addresses.
    ASSERT_EQ(mini->has_value(),
        killCase.replacing || QByteArrayView(killCase.step) == "committed"
            || QByteArrayView(killCase.step) == "released");
    auto again
        = mini->has_value() ? importer(*database).reimport(**mini) : importer(*database).importEPUB(incoming, {});
    ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
    // The surviving text may be the old "light" or the new "dark", depending on the step, so a hit
    // for either is enough.
    EXPECT_GT(ScriptureRepository(*database).searchCount(QStringLiteral("mini"), QStringLiteral("light")).value()
            + ScriptureRepository(*database).searchCount(QStringLiteral("mini"), QStringLiteral("dark")).value(),
        0);
    expectEveryVersionWithItsFile(*database);
}

INSTANTIATE_TEST_SUITE_P(EachStepOfTheSave, ImportKill,
    testing::Values(KillCase { "staged", false }, KillCase { "mid-checkpoint", false }, KillCase { "placed", false },
        KillCase { "rows-written", false }, KillCase { "mid-commit", false }, KillCase { "committed", false },
        KillCase { "released", false }, KillCase { "staged", true }, KillCase { "mid-checkpoint", true },
        KillCase { "placed", true }, KillCase { "rows-written", true }, KillCase { "mid-commit", true },
        KillCase { "committed", true }, KillCase { "released", true }),
    [](const testing::TestParamInfo<KillCase>& info) {
        // The prefix keeps names unique, as each step occurs twice, and hyphens are not allowed in
        // test names: "mid-commit" with replacing becomes Replacing_mid_commit.
        std::string name = std::string(info.param.replacing ? "Replacing_" : "New_") + info.param.step;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
