#include "Features/Window/WindowPlaces.h"

#include "Features/Library/ImportCenter.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/WindowState.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* muted(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

SidebarPlace::SidebarPlace(ReaderController* reader, QWidget* parent)
    : QWidget(parent)
    , m_reader(reader)
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 6, 6);
    m_version = heading(QString(), this);
    m_version->setObjectName(QStringLiteral("sidebarVersion"));
    column->addWidget(m_version);
    m_books = new QListWidget(this);
    m_books->setObjectName(QStringLiteral("books"));
    m_books->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_books, 1);
    connect(m_books, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const auto& position = m_reader->position();
        if (!position)
            return;
        m_reader->open(ReadingPosition { position->versionId, item->data(Qt::UserRole).toString(), 1, std::nullopt });
    });
    connect(m_reader, &ReaderController::booksChanged, this, &SidebarPlace::reload);
    connect(m_reader, &ReaderController::versionsChanged, this, &SidebarPlace::reload);
    connect(m_reader, &ReaderController::positionChanged, this, &SidebarPlace::reload);
    reload();
}

void SidebarPlace::reload()
{
    m_books->clear();
    QString title = QStringLiteral("Books");
    if (const auto& position = m_reader->position()) {
        for (const VersionRecord& version : m_reader->versions()) {
            if (version.id == position->versionId)
                title = version.title;
        }
    }
    m_version->setText(title);
    for (const VersionBook& book : m_reader->visibleBooks()) {
        auto* item = new QListWidgetItem(book.nativeName, m_books);
        item->setData(Qt::UserRole, book.bookId);
    }
    markOpenBook();
}

void SidebarPlace::markOpenBook()
{
    const auto& position = m_reader->position();
    for (int i = 0; i < m_books->count(); ++i) {
        QListWidgetItem* item = m_books->item(i);
        if (position && item->data(Qt::UserRole).toString() == position->bookId) {
            m_books->setCurrentItem(item);
            return;
        }
    }
}

PendingPlace::PendingPlace(const QString& name, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    QLabel* label = muted(text, this);
    label->setObjectName(QStringLiteral("pendingText"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
}

ImportProgressCard::ImportProgressCard(ImportCenter* center, QWidget* parent)
    : QFrame(parent)
    , m_center(center)
{
    setObjectName(QStringLiteral("importProgress"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFixedWidth(360);
    m_rows = new QVBoxLayout(this);
    if (m_center)
        connect(m_center, &ImportCenter::jobsChanged, this, &ImportProgressCard::refresh);
    refresh();
}

void ImportProgressCard::refresh()
{
    // Every running import reports progress many times a second: rows are updated in place and made again only
    // when jobs come, go or stop, so a batch of imports cannot flood the window's thread.
    const QList<ImportCenter::Job> jobs = m_center ? m_center->jobs() : QList<ImportCenter::Job>();
    const bool sameRows = jobs.size() == m_shown.size()
        && std::equal(jobs.begin(), jobs.end(), m_shown.begin(), [](const ImportCenter::Job& job, const Row& row) {
               return job.id == row.id && (job.state == ImportCenter::Job::State::Running) == row.running;
           });
    if (!sameRows) {
        rebuild(jobs);
        return;
    }
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const Row& row = m_shown[i];
        row.name->setText(jobs[i].name);
        if (row.bar)
            row.bar->setValue(int(jobs[i].progress * 1000));
        row.message->setText(jobs[i].message);
    }
}

void ImportProgressCard::rebuild(const QList<ImportCenter::Job>& jobs)
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_shown.clear();
    for (const ImportCenter::Job& job : jobs) {
        Row shown;
        shown.id = job.id;
        shown.running = job.state == ImportCenter::Job::State::Running;
        shown.widget = new QWidget(this);
        auto* column = new QVBoxLayout(shown.widget);
        column->setContentsMargins(0, 0, 0, 0);
        shown.name = heading(job.name, shown.widget);
        column->addWidget(shown.name);
        if (shown.running) {
            shown.bar = new QProgressBar(shown.widget);
            shown.bar->setRange(0, 1000);
            shown.bar->setValue(int(job.progress * 1000));
            shown.bar->setTextVisible(false);
            column->addWidget(shown.bar);
        }
        shown.message = muted(job.message, shown.widget);
        column->addWidget(shown.message);
        m_rows->addWidget(shown.widget);
        shown.widget->show();
        m_shown.append(shown);
    }
    setVisible(!jobs.isEmpty());
    adjustSize();
}

DropFrame::DropFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dropFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 3);
    pen.setDashPattern({ 8.0 / 3, 8.0 / 3 });
    pen.setMiterLimit(10);
    painter.setPen(pen);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(8 + 1.5, 8 + 1.5, -8 - 1.5, -8 - 1.5), 12, 12);
    painter.drawPath(path);
}
