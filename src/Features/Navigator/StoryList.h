#pragma once

#include <QTreeWidget>

#include <optional>

class ReaderController;

// A companion edition's stories in the sidebar: one section per run of stories with the same group title,
// each row the story's title over the passages it retells. The story being read is emphasised and kept centred
// in view; a click opens a story. Everything it shows comes from the reader.
class StoryList : public QTreeWidget
{
    Q_OBJECT
public:
    static constexpr int kRowIdRole = Qt::UserRole + 1;
    static constexpr int kStoryIndexRole = Qt::UserRole + 2;
    static constexpr int kCurrentRole = Qt::UserRole + 3;
    static constexpr int kSpansRole = Qt::UserRole + 4;

    explicit StoryList(ReaderController* reader, QWidget* parent = nullptr);

    // The section or row of a scroll identity ("group-0", "story-12"); null when there is none.
    QTreeWidgetItem* item(const QString& id) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void rebuild();
    void markCurrent();
    void scrollToStory(qint64 idx, bool animated);
    void open(QTreeWidgetItem* item);

    ReaderController* m_reader;
    std::optional<qint64> m_shownChapter;
    bool m_scrolledOnce = false;
    int m_laidOutWidth = -1;
};
