#pragma once

#include "Features/Library/ImportCenter.h"

#include <QFrame>
#include <QList>
#include <QUuid>
#include <QWidget>

class QLabel;
class QListWidget;
class QProgressBar;
class QVBoxLayout;
class ReaderController;
class WindowState;

// The places of a main window that later subsystems fill: the sidebar (navigation), the Studies and Search
// tabs and the Ask answers. Each says plainly that its part is not in this build, except the sidebar, which
// lists the open version's books from the reader.
class SidebarPlace : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 200;
    static constexpr int kIdealWidth = 250;
    static constexpr int kMaximumWidth = 400;

    explicit SidebarPlace(ReaderController* reader, QWidget* parent = nullptr);

private:
    void reload();
    void markOpenBook();

    ReaderController* m_reader;
    QLabel* m_version = nullptr;
    QListWidget* m_books = nullptr;
};

// A centred note standing where a later subsystem's view goes.
class PendingPlace : public QWidget
{
    Q_OBJECT
public:
    PendingPlace(const QString& name, const QString& text, QWidget* parent = nullptr);
};

// The import jobs of the import center as a card at the bottom of the detail area; hidden without jobs.
class ImportProgressCard : public QFrame
{
    Q_OBJECT
public:
    explicit ImportProgressCard(ImportCenter* center, QWidget* parent = nullptr);

private:
    struct Row
    {
        QUuid id;
        bool running = false;
        QWidget* widget = nullptr;
        QLabel* name = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* message = nullptr;
    };

    void refresh();
    void rebuild(const QList<ImportCenter::Job>& jobs);

    ImportCenter* m_center;
    QVBoxLayout* m_rows = nullptr;
    QList<Row> m_shown;
};

// The dashed frame shown while files are dragged over the window; takes no clicks.
class DropFrame : public QWidget
{
    Q_OBJECT
public:
    explicit DropFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
