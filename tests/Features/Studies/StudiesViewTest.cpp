/*
 * Drives the Studies view over a real controller and a library in a temporary folder, and reads
 * back what the list, the menus, the detail and the clipboard show. The fixture can store five
 * Studies whose titles, tags and references are picked to tell near-miss rules apart. Tests act
 * through widgets found by object name or through the controller, then compare plain text. The
 * viewer page is replaced by a recorder whose log the fixture shares, so rendered Markdown and the
 * navigation handler are in reach without a web page.
 */
#include "Features/Studies/StudiesView.h"

#include "Features/Library/ClampedLabel.h"

#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesListView.h"
#include "ShellTestEnvironment.h"
#include "StudiesTestLibrary.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Work that the first pass leaves queued for a later turn of the loop gets that turn in the
// second, so the tests can check the outcome of a delete answer right afterwards.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// "label: title, title | label: …" of what the list shows.
QString shown(const QList<StudiesList::Section>& sections)
{
    // A section "John 3" with the rows Abc and abc becomes "John 3: Abc, abc". With no sections at
    // all the result is an empty string, which is what the case without a match expects.
    QStringList parts;
    for (const StudiesList::Section& section : sections) {
        QStringList titles;
        for (const StudiesList::Row& row : section.rows)
            titles << row.study.title;
        parts << section.label + QStringLiteral(": ") + titles.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral(" | "));
}

class StudiesViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShellTestEnvironment::processRoot();
        m_controller = std::make_unique<StudiesController>(m_library.database(), m_library.paths());
    }
    // Kept out of SetUp so that a test can choose whether Studies are stored and controller
    // callbacks set before or after the view exists.
    void makeView()
    {
        m_view
            = std::make_unique<StudiesView>(m_controller.get(), &m_settings, RecordingStudyViewer::factory(m_viewer));
        // The view has to be shown: isVisible() is false for a child of a hidden window, and the
        // mouse click needs rows that have been laid out.
        m_view->resize(1000, 700);
        m_view->show();
    }
    // Five Studies over the real canon, the most recently updated first as listed.
    void storeShelf()
    {
        // The ages of 1 to 4 minutes and the 2020 dates of S5 fix the order by date as Born again,
        // abc, Abc, Loose, Odd.
        Study moses = StudiesTestLibrary::study(QStringLiteral("S1"), QStringLiteral("Born again"), 1);
        moses.answerMarkdown = QStringLiteral("As Moses lifted up the serpent");
        // The tag kings2 begins with the tag of S2, so a tag filter that matched by prefix would
        // wrongly list this Study under kings.
        moses.setTagList({ QStringLiteral("kings2") });
        // Two references fall in John 3 and one in Romans 5: the Study must show once under each
        // chapter, not once for each reference.
        m_library.store(moses, { "JHN.3.16", "JHN.3.1-5", "ROM.5.1" });
        Study lower = StudiesTestLibrary::study(QStringLiteral("S2"), QStringLiteral("abc"), 2);
        lower.setTagList({ QStringLiteral("kings") });
        m_library.store(lower, { "JHN.3" });
        Study upper = StudiesTestLibrary::study(QStringLiteral("S3"), QStringLiteral("Abc"), 3);
        // Stored with the composed é (U+00E9), while the filter case types e followed by the
        // combining accent U+0301.
        upper.userNotesMarkdown = QStringLiteral("Caf\u00E9");
        m_library.store(upper, { "JHN.3.2" });
        Study loose = StudiesTestLibrary::study(QStringLiteral("S4"), QStringLiteral("Loose"), 4);
        loose.question = QStringLiteral("nospacehere");
        // Question, answer and title hold no space, so filtering by one space must drop this
        // Study. Its tag moses must not make it match the text MOSES either.
        loose.answerMarkdown = QStringLiteral("none");
        loose.setTagList({ QStringLiteral("moses") });
        m_library.store(loose);
        // A book the canon does not know, say from a restored backup.
        ASSERT_TRUE(
            m_library
                .exec(QStringLiteral("INSERT INTO study(id, title, question, answerMarkdown, userNotesMarkdown, tags, "
                                     "createdAt, updatedAt) VALUES ('S5', 'Odd', 'q', 'a', '', '[]', "
                                     "'2020-01-01 00:00:00.000', '2020-01-01 00:00:00.000')"))
                .ok());
        ASSERT_TRUE(
            m_library.exec(QStringLiteral("INSERT INTO study_ref(studyId, bookId, chapter) VALUES ('S5', 'XYZ', 1)"))
                .ok());
        // The rows of S5 were inserted with plain SQL, past the store and its announcement, so the
        // controller is told to read the library again.
        m_controller->reload();
    }
    void filter(const QString& text)
    {
        auto* field = m_view->findChild<QLineEdit*>(QStringLiteral("studiesFilter"));
        // As typed, so every keystroke filters; keyClicks takes ASCII only.
        field->clear();
        // For empty text the loop does nothing and the clear() before it has already reset the
        // filter. A combining accent goes in as a keystroke of its own.
        for (const QChar c : text)
            field->insert(QString(c));
    }
    void choose(const char* menu, const QString& value)
    {
        auto* box = m_view->findChild<QComboBox*>(QLatin1String(menu));
        const int index = box->findData(value);
        // findData gives -1 for a value the menu lacks. A failed assertion here leaves only this
        // helper, and the calling test goes on.
        ASSERT_GE(index, 0) << value.toStdString();
        box->setCurrentIndex(index);
        // Qt sends activated() only when a user picks an entry, not for setCurrentIndex, so the
        // signal is sent by hand to stand for the pick.
        Q_EMIT box->activated(index);
    }

    StudiesTestLibrary m_library;
    ReaderSettingsStore m_settings { nullptr };
    // Shared with the recorder through the factory, so the test can read calls and run the
    // navigation handler without reaching into the view.
    std::shared_ptr<RecordingStudyViewer::Log> m_viewer = std::make_shared<RecordingStudyViewer::Log>();
    std::unique_ptr<StudiesController> m_controller;
    // Declared last and so destroyed first, while the controller and the settings it was given as
    // raw pointers are still alive.
    std::unique_ptr<StudiesView> m_view;
};

TEST_F(StudiesViewTest, ListsByChapterInCanonOrderAndFilters)
{
    // The view starts over an empty library, so both messages are seen before the shelf arrives
    // and must give way to it without building a new view.
    makeView();
    EXPECT_TRUE(m_view->findChild<QWidget*>(QStringLiteral("noStudies"))->isVisible());
    EXPECT_TRUE(m_view->findChild<QWidget*>(QStringLiteral("selectAStudy"))->isVisible());

    storeShelf();
    EXPECT_FALSE(m_view->findChild<QWidget*>(QStringLiteral("noStudies"))->isVisible());
    // Titles within John 3 stand in code unit order: A (65), B (66), then lower case a (97). The
    // unknown book follows the canon's books, and the Study without references comes last.
    EXPECT_EQ(shown(m_view->sections()),
        QStringLiteral("John 3: Abc, Born again, abc | Romans 5: Born again | XYZ 1: Odd | Unlinked: Loose"));

    struct Case
    {
        const char* name;
        QString text;
        QString book;
        QString tag;
        QString sort;
        QString expected;
    };
    // The cases run one after another on the same view. Each sets text, book, tag and sort, so
    // nothing is left over from the case before.
    const QList<Case> cases {
        { "upper case finds lower", "MOSES", "all", "all", "canonical", "John 3: Born again | Romans 5: Born again" },
        { "one space is a filter; tags are not searched", " ", "all", "all", "canonical",
            "John 3: Abc, Born again, abc | Romans 5: Born again" },
        { "decomposed text finds composed", QStringLiteral("CAFE\u0301"), "all", "all", "canonical", "John 3: Abc" },
        { "a book keeps its own chapters; Unlinked gone", "", "JHN", "all", "canonical",
            "John 3: Abc, Born again, abc" },
        { "a tag matches exactly", "", "all", "kings", "canonical", "John 3: abc" },
        { "newest first lists each Study once", "", "all", "all", "date",
            "Newest first: Born again, abc, Abc, Loose, Odd" },
        { "nothing matches: no message", "zzz", "all", "all", "canonical", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter(c.text);
        choose("studiesBook", c.book);
        choose("studiesTag", c.tag);
        m_view->setSort(c.sort);
        EXPECT_EQ(shown(m_view->sections()), c.expected);
        // The message belongs to an empty library. A filter that matches nothing leaves the list
        // blank without it.
        EXPECT_FALSE(m_view->findChild<QWidget*>(QStringLiteral("noStudies"))->isVisible());
    }

    // The book menu: the id the canon does not know first, then canon order, by name.
    auto* books = m_view->findChild<QComboBox*>(QStringLiteral("studiesBook"));
    QStringList entries;
    for (int i = 0; i < books->count(); ++i)
        entries << books->itemText(i);
    // XYZ leads here although its section comes after Romans in the list: the menu and the list
    // place an unknown book differently.
    EXPECT_EQ(entries, (QStringList { "All books", "XYZ", "John", "Romans" }));
    auto* tags = m_view->findChild<QComboBox*>(QStringLiteral("studiesTag"));
    EXPECT_EQ(tags->count(), 4) << "All tags, kings, kings2, moses";
}

TEST_F(StudiesViewTest, ShowsTheSelectedStudyAndItsActions)
{
    storeShelf();
    QStringList opened;
    QStringList continued;
    m_controller->onOpenPassage = [&](const QString& reference) { opened << reference; };
    m_controller->onContinueInAsk = [&](const Study& study) { continued << study.id; };
    makeView();
    // Counting starts again once the view is built, so the single render expected below is the
    // click's alone.
    m_viewer->renders = 0;

    // A click on a row selects its Study and sends it to the viewer.
    StudiesListView* list = m_view->list();
    // Row 0 is taken by the section label John 3; row 1 is its first Study, Abc, stored as S3.
    const QModelIndex row = list->model()->index(1, 0);
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates,
    // so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    EXPECT_EQ(m_controller->selectedStudyId(), QStringLiteral("S3"));
    EXPECT_EQ(m_viewer->renders, 1);
    EXPECT_EQ(m_viewer->lastMarkdown,
        QStringLiteral("## Question\n\nQuestion of Abc\n\n## Answer\n\nAnswer of Abc\n\n## My "
                       "notes\n\nCaf\u00E9\n\n**Linked passages:** "
                       "[[ref:JHN.3.2]]\n"));
    EXPECT_FALSE(m_viewer->lastBaseUrl);

    m_controller->setSelectedStudyId(QStringLiteral("S1"));
    // Passages keep the order in which they were stored, so 3:16 comes before 3:1–5. The range is
    // written with an en dash.
    EXPECT_EQ(m_view->findChild<ClampedLabel*>(QStringLiteral("studyPassages"))->text(),
        QStringLiteral("John 3:16 \u00B7 John 3:1\u20135 \u00B7 Romans 5:1"));
    m_view->findChild<QPushButton*>(QStringLiteral("openPassage"))->click();
    m_view->findChild<QPushButton*>(QStringLiteral("continueInAsk"))->click();
    // Calling an empty std::function would throw, so the view must have set its handler before the
    // next line.
    ASSERT_TRUE(m_viewer->onNavigate);
    m_viewer->onNavigate(QStringLiteral("ROM.5.1"));
    // The button opens the first linked passage, and a link followed in the viewer arrives through
    // the same callback.
    EXPECT_EQ(opened, (QStringList { "JHN.3.16", "ROM.5.1" }));
    EXPECT_EQ(continued, (QStringList { "S1" }));

    // Unlinked: no Open Passage.
    m_controller->setSelectedStudyId(QStringLiteral("S4"));
    EXPECT_FALSE(m_view->findChild<QPushButton*>(QStringLiteral("openPassage"))->isVisible());

    // Copy puts the Study's Markdown on the clipboard.
    QMenu* menu = m_view->rowMenu(QStringLiteral("S2"), m_view.get());
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList { "Edit…", "Copy", "Delete…" }));
    menu->actions()[1]->trigger();
    // Index 1 is S2, updated two minutes ago, right behind S1 with one minute.
    EXPECT_EQ(QApplication::clipboard()->text(), m_controller->recentStudies()[1].contextMarkdown());

    // Edit opens a flow over the Study and its links.
    menu->actions()[0]->trigger();
    ASSERT_TRUE(m_controller->flow());
    EXPECT_EQ(m_controller->flow()->editingStudyId(), QStringLiteral("S2"));
    EXPECT_EQ(m_controller->flow()->refsText(), QStringLiteral("John 3"));
}

TEST_F(StudiesViewTest, DeletesOnlyAfterConfirmation)
{
    storeShelf();
    makeView();
    QStringList asked;
    std::function<void(bool)> answer;
    // The handler keeps the decision callback instead of calling it, the way a dialog stays open
    // until the user picks, so the test can look at the state in between.
    m_view->setConfirmDelete([&](const QString& title, const QString& message, std::function<void(bool)> decide) {
        asked << title << message;
        answer = std::move(decide);
    });
    m_controller->setSelectedStudyId(QStringLiteral("S2"));

    // Cancelled: nothing deleted, the confirmation closed.
    m_view->rowMenu(QStringLiteral("S2"), m_view.get())->actions()[2]->trigger();
    EXPECT_EQ(asked,
        (QStringList { QStringLiteral("Delete \u201Cabc\u201D?"),
            QStringLiteral("The Study and its saved images are removed. This cannot be undone.") }));
    ASSERT_TRUE(answer);
    answer(false);
    settle();
    EXPECT_FALSE(m_controller->confirmDelete());
    EXPECT_EQ(m_controller->recentStudies().size(), 5);

    // Confirmed from the More actions menu: gone, and the detail back to "Select a Study".
    m_view->moreMenu()->actions().last()->trigger();
    ASSERT_EQ(m_controller->confirmDelete()->id, QStringLiteral("S2"));
    // The second request has replaced the stored callback, so this answers the menu's request and
    // not the cancelled one.
    answer(true);
    settle();
    EXPECT_FALSE(m_controller->confirmDelete());
    EXPECT_EQ(m_controller->recentStudies().size(), 4);
    EXPECT_FALSE(m_controller->selectedStudyId());
    EXPECT_TRUE(m_view->findChild<QWidget*>(QStringLiteral("selectAStudy"))->isVisible());
}

TEST(StudiesViewMarkdown, DetailIsRenderedByteForByte)
{
    Study study;
    study.question = QStringLiteral("Q?");
    study.answerMarkdown = QStringLiteral("A.");
    // The text has to be a valid reference, because the parsed result is dereferenced at once.
    const auto ref = [](const char* text) { return *StudyRef::parse(QLatin1String(text), QStringLiteral("S")); };
    struct Case
    {
        const char* name;
        QString notes;
        QList<StudyRef> refs;
        QString expected;
    };
    // In the last case JHN.3.16-16, a range of one verse, is written as JHN.3.16, while 1-5 stays
    // a range and a whole chapter has no verse part. Sections without content leave no heading
    // behind.
    const QList<Case> cases {
        { "neither notes nor passages", "", {}, "## Question\n\nQ?\n\n## Answer\n\nA.\n" },
        { "notes", "Mine.", {}, "## Question\n\nQ?\n\n## Answer\n\nA.\n\n## My notes\n\nMine.\n" },
        { "passages", "", { ref("1KI.6"), ref("2CH.3.1-2") },
            "## Question\n\nQ?\n\n## Answer\n\nA.\n\n**Linked passages:** [[ref:1KI.6]] [[ref:2CH.3.1-2]]\n" },
        { "verse forms", "", { ref("JHN.3.16-16"), ref("JHN.3.1-5"), ref("JHN.3") },
            "## Question\n\nQ?\n\n## Answer\n\nA.\n\n**Linked passages:** [[ref:JHN.3.16]] [[ref:JHN.3.1-5]] "
            "[[ref:JHN.3]]\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        study.userNotesMarkdown = c.notes;
        EXPECT_EQ(StudiesView::detailMarkdown(study, c.refs), c.expected);
    }
}

} // namespace
