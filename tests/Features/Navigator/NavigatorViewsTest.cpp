#include "Reader/ReaderFixture.h"

#include "Core/Store/ScriptureRepository.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/QuickNavSuggestions.h"
#include "Features/Navigator/StoryList.h"
#include "Features/Navigator/StoryListModel.h"
#include "Support/Eventually.h"

#include <QScrollBar>
#include <QTest>

class NavigatorViews : public ReaderFixture
{
protected:
    void SetUp() override
    {
        ReaderFixture::SetUp();
        reader().start();
        page().ready();
    }
};

TEST_F(NavigatorViews, SuggestionRowsNameWhereTheyOpenAndDisableWhatCannotOpen)
{
    QuickNavModel model(&reader());
    QWidget host;
    host.resize(900, 600);
    QuickNavSuggestions panel(&model, &host);
    host.show();
    EXPECT_FALSE(panel.isVisible()) << "hidden without suggestions";
    EXPECT_EQ(panel.width(), QuickNavSuggestions::kWidth);
    EXPECT_EQ(panel.accessibleName(), QStringLiteral("Reference suggestions"));

    reader().open(vulgate("GEN", 1));
    model.setText(QStringLiteral("tob"));
    ASSERT_TRUE(panel.isVisible());
    const QList<QAbstractButton*> rows = panel.rows();
    ASSERT_EQ(rows.size(), model.suggestions().size());
    auto* first = static_cast<QuickNavRow*>(rows.first());
    EXPECT_EQ(first->accessibleName(), model.suggestions().first().label());
    QString kjvAbbrev;
    QString vulgateAbbrev;
    for (const VersionRecord& v : reader().versions()) {
        if (v.id == ReaderLibrary::kKjv)
            kjvAbbrev = v.abbrev;
        if (v.id == ReaderLibrary::kVulgate)
            vulgateAbbrev = v.abbrev;
    }
    EXPECT_EQ(first->caption(),
        QString(QStringLiteral("Not in ") + vulgateAbbrev + QStringLiteral(" \u2014 open in ") + kjvAbbrev));
    EXPECT_TRUE(first->captionIsWarning());
    EXPECT_TRUE(first->isEnabled());

    // A click opens the row's suggestion and empties the field, which hides the panel.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(reader().position()->versionId, ReaderLibrary::kKjv);
    EXPECT_EQ(reader().position()->bookId, QStringLiteral("TOB"));
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(NavigatorViews, ACompanionOnlyLibraryDisablesEveryRow)
{
    reader().open(story(1));
    for (const QString& id : { ReaderLibrary::kKjv, ReaderLibrary::kVulgate })
        ASSERT_TRUE(ScriptureRepository(m_library->database()).remove(id).ok());
    reader().reloadVersions();
    QuickNavModel model(&reader());
    QuickNavSuggestions panel(&model);
    model.setText(QStringLiteral("jn 3"));
    ASSERT_FALSE(panel.rows().isEmpty());
    // With a companion edition open the parser has no book list, so every suggestion counts as in the current
    // version and carries no caption; the rows are disabled all the same.
    for (QAbstractButton* row : panel.rows())
        EXPECT_FALSE(row->isEnabled());
    QTest::mouseClick(panel.rows().first(), Qt::LeftButton);
    EXPECT_EQ(model.text(), QStringLiteral("jn 3")) << "a disabled row takes no click";
}

TEST_F(NavigatorViews, TheReturnGlyphStaysOnTheFirstRow)
{
    QuickNavModel model(&reader());
    QuickNavSuggestions panel(&model);
    panel.show();
    model.setText(QStringLiteral("j"));
    ASSERT_GE(panel.rows().size(), 3);
    model.move(2);
    // The glyph is painted by the first row only; the second row's size matches a row without it.
    QImage first(panel.rows()[0]->size(), QImage::Format_ARGB32);
    first.fill(Qt::transparent);
    panel.rows()[0]->render(&first);
    QImage third(panel.rows()[2]->size(), QImage::Format_ARGB32);
    third.fill(Qt::transparent);
    panel.rows()[2]->render(&third);
    const auto inked = [](const QImage& image) {
        // Ink in the rightmost 30 pixels: only the glyph is drawn there.
        for (int x = image.width() - 30; x < image.width() - 5; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) > 0 && qGray(image.pixel(x, y)) < 200)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(first));
    EXPECT_FALSE(inked(third));
}

TEST_F(NavigatorViews, TheStoryListGroupsEmphasisesAndOpensStories)
{
    reader().open(story(1));
    ASSERT_FALSE(reader().stories().isEmpty());
    reader().open(story(reader().stories().first().idx));
    StoryList list(&reader());
    list.resize(260, 200);
    list.show();
    const QList<StoryGroup> groups = StoryListModel::groups(reader().stories());
    ASSERT_EQ(list.topLevelItemCount(), groups.size());
    for (int g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(list.topLevelItem(g)->text(0), StoryListModel::sectionTitle(groups[g]));
        EXPECT_EQ(list.item(StoryListModel::sectionId(g)), list.topLevelItem(g));
    }
    const auto& stories = reader().stories();
    ASSERT_GE(stories.size(), 3);
    QTreeWidgetItem* current = list.item(StoryListModel::rowId(stories[0].idx));
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->data(0, StoryList::kCurrentRole).toBool());
    EXPECT_EQ(current->data(0, Qt::AccessibleTextRole).toString(), StoryListModel::accessibleName(stories[0]));

    QTreeWidgetItem* last = list.item(StoryListModel::rowId(stories.last().idx));
    ASSERT_TRUE(last);
    list.scrollToItem(last);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(last).center());
    EXPECT_EQ(*reader().position(), story(stories.last().idx));
    EXPECT_TRUE(last->data(0, StoryList::kCurrentRole).toBool());
    EXPECT_FALSE(current->data(0, StoryList::kCurrentRole).toBool());

    // Opening the first story again from elsewhere brings its row back to the middle of the list.
    reader().open(story(stories[0].idx));
    EXPECT_EVENTUALLY(list.viewport()->rect().intersects(list.visualItemRect(current)), 30000);
}

TEST_F(NavigatorViews, StoryRowsAreMeasuredAgainWhenTheListsWidthChanges)
{
    reader().open(story(1));
    ASSERT_FALSE(reader().stories().isEmpty());
    StoryList list(&reader());
    const auto rowHeights = [&list] {
        QCoreApplication::processEvents();
        QList<int> heights;
        for (int g = 0; g < list.topLevelItemCount(); ++g)
            for (int i = 0; i < list.topLevelItem(g)->childCount(); ++i)
                heights.append(list.visualItemRect(list.topLevelItem(g)->child(i)).height());
        return heights;
    };
    // Wide enough for every title on one line: the rows are alike.
    list.resize(900, 400);
    list.show();
    const QList<int> wide = rowHeights();
    ASSERT_GE(wide.size(), 3);
    const int oneLine = wide.first();
    EXPECT_EQ(wide.count(oneLine), wide.size());

    // Narrowed until the longer titles wrap (as the sidebar does when dragged): those rows grow, the others stay.
    list.resize(110, 400);
    const QList<int> narrow = rowHeights();
    EXPECT_GT(*std::max_element(narrow.begin(), narrow.end()), oneLine);
    EXPECT_GT(narrow.count(oneLine), 0);

    // And widened again, every row is back to one line.
    list.resize(900, 400);
    EXPECT_EQ(rowHeights(), wide);
}
