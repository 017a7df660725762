#include "AskModelFixture.h"

#include "Features/Annotations/InspectorValues.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

int mode(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

class AskContextTest : public AskModelFixture
{
protected:
    const AskContextItem& lastItem() const { return m_model->extraContext().last(); }
    void select(const QStringList& refs, const QString& text)
    {
        page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("selection") },
            { QStringLiteral("refs"), QJsonArray::fromStringList(refs) }, { QStringLiteral("text"), text } });
        QCoreApplication::processEvents();
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString file = path(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
};

} // namespace

const QString kJohn316 = QStringLiteral("16 For God so loved the world, that he gave his only begotten Son, that "
                                        "whosoever believeth in him should not perish, but have everlasting life.");
const QString kJohn317 = QStringLiteral(
    "17 For God sent not his Son into the world to condemn the world; but that the world through him might be saved.");
const QString kJohn318 = QStringLiteral("18 He that believeth on him is not condemned: but he that believeth not is "
                                        "condemned already, because he hath not believed in the name of the only "
                                        "begotten Son of God.");

TEST_F(AskContextTest, TheReadingCarriesTheChapterAndTheSelection)
{
    makeModel();
    EXPECT_FALSE(model().readingLabel());
    EXPECT_FALSE(model().readingContext()) << "no position, no reading";
    reader().start();
    reader().open(kjv("JHN", 3));
    page().ready();
    const QString head = QStringLiteral("# Reading: John 3 (KJV)\n\nVersion: King James Version + Apocrypha (KJV)\n"
                                        "Book: John — chapter 3 (canonical: JHN.3)\n");
    const QString text = model().readingContext()->content;
    EXPECT_TRUE(text.startsWith(head + QStringLiteral("\n## Chapter text\n\n1 There was a man of the Pharisees")));
    select({ QStringLiteral("JHN.3.16"), QStringLiteral("JHN.3.17") }, QStringLiteral("For God so loved\nthe world"));
    const AskContextItem reading = *model().readingContext();
    EXPECT_EQ(reading.kind, AskContextItem::Kind::reading);
    EXPECT_EQ(reading.label, QStringLiteral("Reading: John 3 (KJV)"));
    EXPECT_EQ(reading.fileName, std::nullopt);
    const QString selected = head
        + QStringLiteral("\n## Currently selected\n\nJohn 3:16–17 (KJV)\n\n> For God so loved\nthe world\n\n"
                         "## Chapter text\n\n");
    ASSERT_TRUE(reading.content.startsWith(selected)) << reading.content.left(400).toStdString();
    const QStringList lines = reading.content.mid(selected.size()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 37) << "36 verses and the closing line break";
    EXPECT_EQ(lines[15], kJohn316);
    EXPECT_EQ(lines[16], kJohn317);
    EXPECT_TRUE(lines[35].startsWith(QStringLiteral("36 He that believeth on the Son hath everlasting life")));
    EXPECT_EQ(lines[36], QString());
}

TEST_F(AskContextTest, AStoryNamesThePassagesItRetells)
{
    reader().start();
    reader().open(story(1));
    makeModel();
    EXPECT_EQ(model().readingContext()->content,
        QStringLiteral("# Reading: Genesis 3 (SR)\n\nSource: Stories Retold — a retold, abridged edition (not a "
                       "translation).\nSection: Part I · The Patriarchs\nThis story covers: Genesis 3 [[ref:GEN.3]]\n"
                       "When quoting Scripture, cite those passages (the reader can open them in a full Bible).\n\n"
                       "## Story text\n\nThe serpent spoke to the woman in the garden.\n"));
}

TEST_F(AskContextTest, TypedPassagesBecomeNumberedVerses)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    makeModel();
    const struct
    {
        const char* typed;
        const char* label;
        QString content;
    } cases[] = {
        { "John 3:16-18", "John 3:16-18",
            QStringLiteral("# Passage: John 3:16-18 (KJV)\n\nCanonical: JHN.3.16\n\n") + kJohn316 + u'\n' + kJohn317
                + u'\n' + kJohn318 },
        { "1 John 4:8", "1 John 4:8",
            QStringLiteral("# Passage: 1 John 4:8 (KJV)\n\nCanonical: 1JN.4.8\n\n8 He that loveth not knoweth not God; "
                           "for God is love.") },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(model().addPassage(QString::fromUtf8(c.typed))) << c.typed;
        EXPECT_EQ(lastItem().label, QString::fromUtf8(c.label));
        EXPECT_EQ(lastItem().kind, AskContextItem::Kind::passage);
        EXPECT_EQ(lastItem().content, c.content) << c.typed;
    }
    ASSERT_TRUE(model().addPassage(QStringLiteral("Romans 8")));
    EXPECT_TRUE(lastItem().content.startsWith(QStringLiteral("# Passage: Romans 8 (KJV)\n\nCanonical: ROM.8\n\n1 ")));
    EXPECT_TRUE(lastItem().content.endsWith(QStringLiteral("\n39 Nor height, nor depth, nor any other creature, shall "
                                                           "be able to separate us from the love of God, which is in "
                                                           "Christ Jesus our Lord.")));
    EXPECT_EQ(lastItem().content.count(QLatin1Char('\n')), 4 + 38);
    const qsizetype before = model().extraContext().size();
    EXPECT_FALSE(model().addPassage(QStringLiteral("no such place")));
    EXPECT_EQ(model().extraContext().size(), before);

    // Tobit in the 66-book Bible.
    reader().open(vulgate("JHN", 3));
    ASSERT_TRUE(model().addPassage(QStringLiteral("Tobit 1")));
    EXPECT_EQ(lastItem().content,
        QStringLiteral("# Passage: Tobit 1 (KJV)\n\nCanonical: TOB.1\n\n(This passage is not in the current "
                       "version.)"));
}

TEST_F(AskContextTest, MentionsNameChaptersNotWords)
{
    const struct
    {
        const char* question;
        QStringList mentions;
    } cases[] = {
        { "What does @1 John 4:8 say about @Romans 8", { QStringLiteral("1 John 4:8"), QStringLiteral("Romans 8") } },
        { "a note that mentions @home", {} },
        { "@Song of Solomon 2:1–3 and @ii kings 2",
            { QStringLiteral("Song of Solomon 2:1–3"), QStringLiteral("ii kings 2") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskModel::mentions(QString::fromUtf8(c.question)), c.mentions) << c.question;
}

TEST_F(AskContextTest, SendingAddsAMentionOnceAndKeepsItsText)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("JHN", 3));
    makeModel();
    model().setIncludeReading(false);
    ASSERT_TRUE(model().addPassage(QStringLiteral("1 John 4:8")));
    ask(QStringLiteral("What does @1 john 4:8 say about @Romans 8:1"));
    const QList<AskContextItem> items = only().contextItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].label, QStringLiteral("1 John 4:8"));
    EXPECT_EQ(items[1].label, QStringLiteral("Romans 8:1"));
    EXPECT_EQ(only().question, QStringLiteral("What does @1 john 4:8 say about @Romans 8:1"));
    EXPECT_TRUE(model().extraContext().isEmpty());
    EXPECT_EQ(model().query(), QString());
}

TEST_F(AskContextTest, NotesSelectionsAndStudies)
{
    reader().start();
    reader().open(kjv("RUT", 1));
    makeModel();
    model().addChapterNotes();
    EXPECT_EQ(lastItem().label, QStringLiteral("My notes: Ruth 1"));
    EXPECT_EQ(lastItem().content,
        QStringLiteral("# My notes and highlights — Ruth 1\n\n(No notes or highlights in this chapter.)\n"));

    reader().open(kjv("JHN", 3));
    ASSERT_TRUE(
        annotations()
            .repo()
            .saveNote(std::nullopt, VerseRange { QStringLiteral("JHN"), 3, 16, 3, 17 }, QStringLiteral("Love *given*."))
            .ok());
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("yellow"), { ref("JHN", 3, 3) }, QString());
    model().addChapterNotes();
    EXPECT_EQ(lastItem().kind, AskContextItem::Kind::notes);
    EXPECT_EQ(lastItem().content,
        QStringLiteral("# My notes and highlights — John 3\n\n## Note on John 3:16–17\n\nLove *given*.\n\n"
                       "## Highlighted verses\n\n- John 3:3 (yellow)\n"));

    model().takeSeed(AskSeed { {}, QStringLiteral("one\ntwo\nthree"), QStringLiteral("John 3:1–3 (KJV)") });
    EXPECT_EQ(lastItem().label, QStringLiteral("Selection: John 3:1–3 (KJV)"));
    EXPECT_EQ(lastItem().content, QStringLiteral("# Selected passage: John 3:1–3 (KJV)\n\n> one\n> two\n> three\n"));
    model().addStudy(QStringLiteral("Grace"), QStringLiteral("# Study: Grace\n"));
    EXPECT_EQ(lastItem().label, QStringLiteral("Study: Grace"));
    EXPECT_EQ(lastItem().kind, AskContextItem::Kind::study);
    EXPECT_EQ(lastItem().content, QStringLiteral("# Study: Grace\n"));
}

TEST_F(AskContextTest, FilesGoInlineOnlyWhenSmallAndUTF8)
{
    makeModel();
    const QByteArray text = QByteArray(399'998, 'a') + "\n";
    ASSERT_TRUE(model().addFile(writeFile(QStringLiteral("small.txt"), text)));
    EXPECT_EQ(lastItem().content, QStringLiteral("# File: small.txt\n\n") + QString::fromLatin1(text));
    EXPECT_EQ(lastItem().fileName, QStringLiteral("small.txt"));
    EXPECT_EQ(lastItem().label, QStringLiteral("File: small.txt"));

    const struct
    {
        const char* name;
        QByteArray bytes;
    } copied[] = {
        { "big.txt", QByteArray(400'000, 'b') },
        { "latin1.txt", QByteArray("caf\xe9\n") },
        { "doc.pdf", TestSupport::readFile(TestSupport::fixture(QStringLiteral("pdf/one-page.pdf"))) },
    };
    for (const auto& c : copied) {
        const QString name = QString::fromUtf8(c.name);
        ASSERT_TRUE(model().addFile(writeFile(name, c.bytes))) << c.name;
        const QString copy = lastItem().content;
        EXPECT_TRUE(copy.startsWith(model().temporaryFolder() + QLatin1Char('/'))) << copy.toStdString();
        EXPECT_TRUE(copy.endsWith(QLatin1Char('-') + name));
        EXPECT_EQ(QFileInfo(copy).fileName().indexOf(QLatin1Char('-')), 8);
        EXPECT_EQ(TestSupport::readFile(copy), c.bytes) << c.name;
        EXPECT_EQ(mode(copy), 0600) << c.name;
    }
    EXPECT_EQ(mode(model().temporaryFolder()), 0700);
    const qsizetype count = model().extraContext().size();
    EXPECT_FALSE(model().addFile(path(QStringLiteral("in/missing.txt"))));
    EXPECT_EQ(model().extraContext().size(), count);
}
