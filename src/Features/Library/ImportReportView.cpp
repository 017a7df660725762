/*
 * Builds the report dialog once, in its constructor, from the texts that ImportReportContent::of
 * prepares. With no report it shows a single notice; otherwise it stacks the summary grid, the
 * scrolling sections and the per-book table. Both branches end in the same Done button, and
 * nothing is refreshed afterwards.
 */
#include "Features/Library/ImportReportView.h"

#include "Features/Library/ImportReportContent.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Titles, names and lists come from EPUB files: never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Returns a bold title above a wrapped, selectable body. The block belongs to the given parent,
// but the caller still has to add it to a layout.
QWidget* section(const QString& title, const QString& body, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel* heading = plainLabel(title, block);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    QLabel* text = plainLabel(body, block);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(text);
    return block;
}

} // namespace

ImportReportView::ImportReportView(const VersionRecord& version, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("importReport"));
    setWindowTitle(QStringLiteral("Import Report"));
    // The size is fixed, so the parts below compete for the same height; that is why the sections
    // are capped and the table takes what is left.
    setFixedSize(kSide, kSide);
    const ImportReportContent content = ImportReportContent::of(version);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    QLabel* heading = plainLabel(content.heading, this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont title = heading->font();
    title.setBold(true);
    // Scales from the inherited font, so a 10 pt dialog font gives a 12.5 pt heading.
    title.setPointSizeF(title.pointSizeF() * 1.25);
    heading->setFont(title);
    column->addWidget(heading);

    if (!content.hasReport) {
        QLabel* none = plainLabel(QStringLiteral("No import report."), this);
        none->setObjectName(QStringLiteral("noReport"));
        none->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(none);
        // Takes up the empty space, so the notice stays at the top and the button row at the
        // bottom.
        column->addStretch();
    } else {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        for (int row = 0; row < content.summary.size(); ++row) {
            QLabel* label = plainLabel(content.summary[row].label, this);
            label->setForegroundRole(QPalette::PlaceholderText);
            grid->addWidget(label, row, 0, Qt::AlignLeft);
            QLabel* value = plainLabel(content.summary[row].value, this);
            // The names follow the order of the summary rows, summary0 being the first, so
            // reordering the rows changes which value a name finds.
            value->setObjectName(QStringLiteral("summary%1").arg(row));
            grid->addWidget(value, row, 1, Qt::AlignLeft);
        }
        // Column 2 holds nothing and absorbs the spare width, which keeps labels and values
        // together on the left.
        grid->setColumnStretch(2, 1);
        column->addLayout(grid);

        if (!content.sections.isEmpty()) {
            // Needs no parent here, because the scroll area takes ownership in setWidget. The
            // layout must be in place before that call, or the sections would not show.
            auto* sections = new QWidget;
            auto* sectionColumn = new QVBoxLayout(sections);
            sectionColumn->setContentsMargins(0, 0, 0, 0);
            sectionColumn->setSpacing(10);
            for (const ImportReportContent::Section& s : content.sections)
                sectionColumn->addWidget(section(s.title, s.body, sections));
            auto* scroll = new QScrollArea(this);
            scroll->setWidget(sections);
            // Lets the content follow the viewport's width, so long bodies wrap and only the
            // height has to scroll.
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            // A long list of warnings scrolls within 160 pixels and cannot squeeze out the table
            // below.
            scroll->setMaximumHeight(160);
            column->addWidget(scroll);
        }

        // The row count is set up front because setItem only accepts cells that already exist.
        auto* books = new QTableWidget(int(content.books.size()), 3, this);
        books->setObjectName(QStringLiteral("books"));
        books->setHorizontalHeaderLabels(
            { QStringLiteral("Book"), QStringLiteral("Chapters"), QStringLiteral("Verses") });
        books->verticalHeader()->hide();
        books->verticalHeader()->setDefaultSectionSize(books->fontMetrics().height() + 6);
        books->setSelectionMode(QAbstractItemView::NoSelection);
        books->setEditTriggers(QAbstractItemView::NoEditTriggers);
        books->setMinimumHeight(200);
        books->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        books->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
        books->horizontalHeader()->resizeSection(1, 80);
        books->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
        books->horizontalHeader()->resizeSection(2, 100);
        for (int row = 0; row < content.books.size(); ++row) {
            const ImportReportContent::BookRow& line = content.books[row];
            books->setItem(row, 0, new QTableWidgetItem(line.book));
            // The two count columns are right-aligned so their numbers line up; the table owns
            // each item once it is set.
            for (int c : { 1, 2 }) {
                auto* item = new QTableWidgetItem(c == 1 ? line.chapters : line.verses);
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                books->setItem(row, c, item);
            }
        }
        // The stretch factor gives the table the height that the other parts leave over.
        column->addWidget(books, 1);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    done->setAutoDefault(true);
    // Accepting ends the dialog through its finished signal, which the settings view uses to clear
    // the open report.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}
