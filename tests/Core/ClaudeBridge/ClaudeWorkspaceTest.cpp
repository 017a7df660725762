/*
 * Checks the folder that ClaudeWorkspace prepares for a session, the texts it composes, and the
 * JSON form of AskContextItem. Context files go to sessions/<id>/context under the root with
 * numbered names, and writeContext returns their paths relative to the root, the form that prompt
 * lists. The instructions in CLAUDE.md are put together from resource texts, the chosen preset and
 * the user's additions. A session id becomes part of a path, so it is checked before any folder is
 * made. Tests that write files do so in a temporary folder of their own, while naming, composing
 * and prompts are called without a workspace object.
 */
#include "Core/ClaudeBridge/ClaudeWorkspace.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each call takes a new id, so two items never compare equal by accident. There is no file name,
// and the content matters only where a test passes its own.
AskContextItem item(const QString& label, const QString& content = QStringLiteral("text"))
{
    return { AskContextItem::newId(), AskContextItem::Kind::passage, label, content, std::nullopt };
}

// Writes <dir>/claude/<name>.md, the place where the workspace looks for its texts. ASSERT returns
// from this helper alone, so the calling test goes on after a failure, which is still recorded.
// The file is closed when the function ends, so callers can read it at once.
void writeResource(const QString& dir, const QString& name, const QByteArray& text)
{
    QDir().mkpath(dir + QStringLiteral("/claude"));
    QFile file(dir + QStringLiteral("/claude/") + name + QStringLiteral(".md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(ClaudeWorkspace, ContextFileNames)
{
    // Numbers are padded to two digits and may grow, as in 100-07. The label is put in lower case,
    // and each run of other characters becomes one hyphen: "Reading: Genesis 1" gives
    // reading-genesis-1. Vowel points stay with their letters, and a label without letters or
    // digits leaves nothing between the last hyphen and .md. The long label is cut after 40
    // characters, once the hyphens are in, so it can end in one.
    const struct
    {
        const char* name;
        int exchange;
        int item;
        QString label;
        QString file;
    } cases[] = {
        { "Reading", 3, 1, QStringLiteral("Reading: Genesis 1"), QStringLiteral("03-01-reading-genesis-1.md") },
        { "Notes", 3, 2, QStringLiteral("My notes"), QStringLiteral("03-02-my-notes.md") },
        { "NoLetters", 0, 1, QStringLiteral("— ?! —"), QStringLiteral("00-01-.md") },
        { "Greek", 1, 1, QStringLiteral("Ἐν ἀρχῇ ἦν ὁ Λόγος"), QStringLiteral("01-01-ἐν-ἀρχῇ-ἦν-ὁ-λόγος.md") },
        { "Hebrew", 2, 12, QStringLiteral("בְּרֵאשִׁית בָּרָא"), QStringLiteral("02-12-בְּרֵאשִׁית-בָּרָא.md") },
        { "Accented", 4, 1, QStringLiteral("Études: Élie"), QStringLiteral("04-01-études-élie.md") },
        { "CutAfterForty", 5, 1, QStringLiteral("The quick brown fox jumps over the lazy dog again"),
            QStringLiteral("05-01-the-quick-brown-fox-jumps-over-the-lazy-.md") },
        { "IndexHundred", 100, 7, QStringLiteral("Study: Grace"), QStringLiteral("100-07-study-grace.md") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeWorkspace::contextFileName(c.exchange, c.item, c.label), c.file);
    }

    // Pointed and cantillated Hebrew: 40 letters would take more than the 255 bytes a file name may have.
    // Shin with dagesh, shin dot, qamats and tipcha: one letter, ten bytes.
    const QString cantillated = QString::fromUtf8("\u05e9\u05bc\u05c1\u05b8\u0596").repeated(45);
    // The prefix 01-01- takes six bytes and .md three, which leaves 246 of the 255 for the label.
    // At ten bytes a letter that is room for 24 whole letters, a name of 249 bytes.
    const QString name = ClaudeWorkspace::contextFileName(1, 1, cantillated);
    EXPECT_LE(name.toUtf8().size(), 255);
    // The lower limit makes sure the label is not cut much shorter than the limit demands.
    EXPECT_GT(name.toUtf8().size(), 240);
    // Five UTF-16 units are one letter with its four marks, so the start of the label must come
    // through whole.
    EXPECT_TRUE(name.startsWith(QStringLiteral("01-01-") + cantillated.left(5))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".md")));
    auto dir = TestSupport::makeTempDir();
    // Writes a file under such a name too, since the file system has the last word on the length.
    auto written = ClaudeWorkspace(dir->path())
                       .writeContext({ { AskContextItem::newId(), AskContextItem::Kind::reading, cantillated,
                                         QStringLiteral("x"), std::nullopt } },
                           QStringLiteral("S"), 1);
    // The message after << is evaluated only on failure, so error() is not called on a good
    // result.
    EXPECT_TRUE(written.ok()) << written.error().message.toStdString();
}

TEST(ClaudeWorkspace, WritesContextFilesAndGivesTheirRelativePaths)
{
    auto dir = TestSupport::makeTempDir();
    // The root does not exist yet. writeContext has to make it, as prepare is not called in this
    // test.
    const ClaudeWorkspace workspace(dir->filePath(QStringLiteral("claude-workspace")));

    // An empty list is no error: the context folder is made and no paths come back.
    auto none = workspace.writeContext({}, QStringLiteral("S1"), 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(QFileInfo(workspace.root() + QStringLiteral("/sessions/S1/context")).isDir());

    auto paths = workspace.writeContext({ item(QStringLiteral("Reading: Genesis 1"), QStringLiteral("# Genesis 1")),
                                            item(QStringLiteral("My notes")), item(QStringLiteral("Study: Grace")) },
        QStringLiteral("S1"), 3);
    ASSERT_TRUE(paths.ok()) << paths.error().message.toStdString();
    // Items are numbered from 1 in list order behind the exchange number 3. The paths start below
    // the root, so the root must be put in front to open them.
    EXPECT_EQ(*paths,
        QStringList({ "sessions/S1/context/03-01-reading-genesis-1.md", "sessions/S1/context/03-02-my-notes.md",
            "sessions/S1/context/03-03-study-grace.md" }));
    EXPECT_EQ(TestSupport::readFile(workspace.root() + QLatin1Char('/') + paths->first()), QByteArray("# Genesis 1"));

    // A retry with fewer items replaces its files and leaves the higher-numbered one.
    ASSERT_TRUE(workspace.writeContext(
        { item(QStringLiteral("Reading: Genesis 1"), QStringLiteral("again")) }, QStringLiteral("S1"), 3));
    // The same exchange, position and label give the same name, which is why the retry overwrites
    // the first file.
    EXPECT_EQ(TestSupport::readFile(workspace.root() + QLatin1Char('/') + paths->first()), QByteArray("again"));
    EXPECT_TRUE(QFileInfo::exists(workspace.root() + QLatin1Char('/') + paths->last()));
}

TEST(ClaudeWorkspace, RefusesSessionIdsThatAreNoFolderNameBeforeMakingAnything)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("claude-workspace"));
    const ClaudeWorkspace workspace(root);
    // Covers an empty id, the two names for existing folders, both kinds of slash, and a NUL, at
    // which system calls would end the path.
    const QString cases[] = { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../../etc"),
        QStringLiteral("a/b"), QStringLiteral("/tmp"), QStringLiteral("a\\b"),
        QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") };
    for (const QString& id : cases) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(ClaudeWorkspace::checkSessionId(id).ok());
        EXPECT_FALSE(workspace.prepare(id, ClaudeSettings()).ok());
        EXPECT_FALSE(workspace.writeContext({ item(QStringLiteral("x")) }, id, 1).ok());
        // Looks at the root itself and not just the session folder, so the check must come before
        // the first mkpath in both prepare and writeContext.
        EXPECT_FALSE(QFileInfo::exists(root)) << "nothing is made";
    }
    // Dots are refused only as exactly "." or "..". Three dots, a leading dot and a blank inside
    // are ordinary folder names.
    for (const char* usable : { "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "...", ".hidden", "a b" })
        EXPECT_TRUE(ClaudeWorkspace::checkSessionId(QString::fromUtf8(usable)).ok()) << usable;
}

TEST(ClaudeWorkspace, PrepareMakesTheSessionFoldersAndWritesTheInstructionsForClaudeCode)
{
    auto dir = TestSupport::makeTempDir();
    const QString resources = dir->filePath(QStringLiteral("resources"));
    writeResource(resources, QStringLiteral("base"), "BASE");
    // Present on purpose: with no provider set, the text must not show up in CLAUDE.md.
    writeResource(resources, QStringLiteral("api"), "API");
    writeResource(resources, QStringLiteral("baptist"), "BAPTIST");
    // The parent folder "a" is missing as well, so prepare has to make the whole path.
    const ClaudeWorkspace workspace(dir->filePath(QStringLiteral("a/claude-workspace")), resources);
    ClaudeSettings settings;
    settings.preset = ClaudePreset::baptist;
    ASSERT_TRUE(workspace.prepare(QStringLiteral("S2"), settings).ok());
    EXPECT_TRUE(QFileInfo(workspace.root() + QStringLiteral("/sessions/S2/assets")).isDir());
    EXPECT_TRUE(QFileInfo(workspace.root() + QStringLiteral("/sessions/S2/context")).isDir());
    // A blank line separates the parts, and one line feed ends the file.
    EXPECT_EQ(TestSupport::readFile(workspace.root() + QStringLiteral("/CLAUDE.md")), QByteArray("BASE\n\nBAPTIST\n"));
    // Again: existing folders are no error and the file is replaced.
    settings.userAdditions = QStringLiteral("Short answers.");
    ASSERT_TRUE(workspace.prepare(QStringLiteral("S2"), settings).ok());
    EXPECT_EQ(TestSupport::readFile(workspace.root() + QStringLiteral("/CLAUDE.md")),
        QByteArray("BASE\n\nBAPTIST\n\n## User additions\n\nShort answers.\n"));
    // Hidden files are listed too, so a temporary file left over from the save would be noticed.
    // Folders are not part of this list.
    EXPECT_EQ(QDir(workspace.root()).entryList(QDir::Files | QDir::Hidden), QStringList({ "CLAUDE.md" }));
}

TEST(ClaudeWorkspace, ComposedInstructions)
{
    auto dir = TestSupport::makeTempDir();
    const QString full = dir->filePath(QStringLiteral("full"));
    // The line feed at the end is deliberate. Resource texts are joined untrimmed, so "Base\n" and
    // the blank line between parts make three line feeds in a row.
    writeResource(full, QStringLiteral("base"), "Base\n");
    writeResource(full, QStringLiteral("api"), "Api");
    writeResource(full, QStringLiteral("lcms"), "Lutheran");
    // Bytes that are not valid UTF-8 make the preset count as absent, so neither garbage nor an
    // extra separator gets into the text.
    writeResource(full, QStringLiteral("neutral"), "\xff\xfe not UTF-8");
    // This folder is never created, which stands for resources that cannot be found.
    const QString empty = dir->filePath(QStringLiteral("empty"));
    ClaudeSettings lcms;
    ClaudeSettings blankAdditions;
    blankAdditions.userAdditions = QStringLiteral(" \n\t ");
    ClaudeSettings additions;
    // Additions are trimmed, unlike the resource texts, and appear under their heading as "Quote
    // the ESV." alone.
    additions.userAdditions = QStringLiteral("\n  Quote the ESV.  \n");
    ClaudeSettings unreadablePreset;
    unreadablePreset.preset = ClaudePreset::neutral;

    const struct
    {
        const char* name;
        QString resources;
        ClaudeSettings settings;
        // Passed apart from the settings, whose own provider is unset in all rows. This argument
        // decides whether the api text is added.
        AIProvider provider;
        QString text;
    } cases[] = {
        { "ClaudeCode", full, lcms, AIProvider::claudeCode, QStringLiteral("Base\n\n\nLutheran\n") },
        { "OpenRouterAddsApiBeforeThePreset", full, lcms, AIProvider::openRouter,
            QStringLiteral("Base\n\n\nApi\n\nLutheran\n") },
        { "Additions", full, additions, AIProvider::claudeCode,
            QStringLiteral("Base\n\n\nLutheran\n\n## User additions\n\nQuote the ESV.\n") },
        { "BlankAdditionsLeftOut", full, blankAdditions, AIProvider::claudeCode,
            QStringLiteral("Base\n\n\nLutheran\n") },
        { "UnreadablePresetLeftOut", full, unreadablePreset, AIProvider::openRouter,
            QStringLiteral("Base\n\n\nApi\n") },
        { "NothingAtAll", empty, blankAdditions, AIProvider::openRouter, QStringLiteral("\n") },
        { "OnlyAdditions", empty, additions, AIProvider::claudeCode,
            QStringLiteral("## User additions\n\nQuote the ESV.\n") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parts that are missing bring no separator with them: with nothing but additions the text
        // begins at their heading, and with no parts at all just the final line feed remains.
        EXPECT_EQ(ClaudeWorkspace::composeClaudeMD(c.settings, c.provider, c.resources), c.text);
    }
}

TEST(ClaudeWorkspace, BundledInstructionsExistForEveryPreset)
{
    // Uses the real resources. Composing leaves a missing text out without an error, so a lost
    // file would go unnoticed without this test.
    const QString resources = TestSupport::resourcesDir();
    for (const char* name : { "base", "api" })
        EXPECT_GT(ClaudeWorkspace::presetText(QString::fromUtf8(name), resources).size(), 200) << name;
    for (ClaudePreset preset : ClaudePresets::all()) {
        // The raw value is the file name, so a preset added without its text fails here.
        const QString text = ClaudeWorkspace::presetText(ClaudePresets::rawValue(preset), resources);
        EXPECT_TRUE(text.startsWith(QStringLiteral("## Perspective: ")))
            << ClaudePresets::rawValue(preset).toStdString();
        EXPECT_GT(text.size(), 400);
    }
}

TEST(ClaudeWorkspace, PromptLines)
{
    // With no files and no inline context, the question follows the folder line after one blank
    // line.
    EXPECT_EQ(ClaudeWorkspace::prompt(QStringLiteral("Who wrote Hebrews?"), QStringLiteral("S1"), {}),
        QStringLiteral("Your session folder is `sessions/S1/` (save any images in `sessions/S1/assets/`).\n"
                       "\n"
                       "Question:\n"
                       "Who wrote Hebrews?"));
    // The full order is folder line, file list, inline context, question, with a blank line before
    // each of the last two. Line breaks inside the context and the question are kept.
    EXPECT_EQ(
        ClaudeWorkspace::prompt(QStringLiteral("Why?\nExplain."), QStringLiteral("S9"),
            { QStringLiteral("sessions/S9/context/01-01-a.md"), QStringLiteral("sessions/S9/context/01-02-b.md") },
            QStringLiteral("Inline\ncontext")),
        QStringLiteral("Your session folder is `sessions/S9/` (save any images in `sessions/S9/assets/`).\n"
                       "Read these context files first:\n"
                       "- `sessions/S9/context/01-01-a.md`\n"
                       "- `sessions/S9/context/01-02-b.md`\n"
                       "\n"
                       "Inline\ncontext\n"
                       "\n"
                       "Question:\n"
                       "Why?\nExplain."));
    EXPECT_EQ(ClaudeWorkspace::prompt(QStringLiteral("Q"), QStringLiteral("S"), {}, QString()),
        ClaudeWorkspace::prompt(QStringLiteral("Q"), QStringLiteral("S"), {}))
        << "empty inline context adds nothing";
}

TEST(AskContextItem, JsonRoundTripAndStrictDecode)
{
    // One item with a file name and one without, to cover both states of the optional member.
    const QList<AskContextItem> items { { QStringLiteral("A"), AskContextItem::Kind::file, QStringLiteral("map.png"),
                                            QStringLiteral("c"), QStringLiteral("map.png") },
        { QStringLiteral("B"), AskContextItem::Kind::notes, QStringLiteral("Notes"), QStringLiteral("n"),
            std::nullopt } };
    const QByteArray json = AskContextItem::encodeList(items);
    // An absent file name is left out and not written as null. The check searches the whole text,
    // so no label or content above may contain that word.
    EXPECT_FALSE(json.contains("null"));
    EXPECT_EQ(AskContextItem::decodeList(json).value(), items);
    // Reading is more lenient than writing: an explicit null is accepted for the file name.
    EXPECT_TRUE(
        AskContextItem::decodeList(R"([{"id":"x","kind":"study","label":"l","content":"c","fileName":null}])").ok());
    // An unknown kind, a missing label, a number as id, an object in place of the list, and text
    // that is no JSON. A single bad item fails the whole list.
    for (const char* bad :
        { R"([{"id":"x","kind":"picture","label":"l","content":"c"}])", R"([{"id":"x","kind":"study","content":"c"}])",
            R"([{"id":1,"kind":"study","label":"l","content":"c"}])", R"({"id":"x"})", "not json" }) {
        EXPECT_FALSE(AskContextItem::decodeList(bad).ok()) << bad;
    }
    const QString id = AskContextItem::newId();
    // 32 hexadecimal digits and four hyphens, so the braces of a plain QUuid string are not there.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
}
