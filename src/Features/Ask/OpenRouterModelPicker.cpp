/*
 * Shows the store's model list in a searchable dialog and writes the picked id back into the
 * store's settings. Store signals and typing in the search field both lead to refreshRows(), which
 * filters the models, rebuilds the rows and then restores the highlight from m_selection.
 * refreshContent() separately picks the loading, error or list page. The selection is kept as an
 * id and not as a row, so it survives rebuilding and filtering. The button and a double click both
 * end in choose(), the one place here that changes settings.
 */
#include "Features/Ask/OpenRouterModelPicker.h"

#include "Core/ClaudeBridge/AutoModel.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Controls/SearchField.h"
#include "Features/Library/SymbolIcon.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The id of the recommended row. It also stands in m_selection for the automatic choice, and it is
// the word that showsRecommended() compares the search with.
const QString kAuto = QStringLiteral("auto");

// Trims only spaces and tabs, so other white space stays, unlike with QString::trimmed(). For "
// gpt\t" start stops at 1 and end at 4, which leaves "gpt". For a text of blanks alone start
// reaches end, and the result is empty.
QString trimmedOfBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QColor red()
{
    return QColor(0xd7, 0x26, 0x1e);
}

} // namespace

// The rows shown: the recommended row when it matches, then the filtered models.
class OpenRouterModelPicker::Rows : public QAbstractListModel
{
public:
    // Starts at kIdRole, which is Qt::UserRole, so the id can be read from outside through the
    // public constant. The caption and saved roles follow as the next two numbers.
    enum Role { idRole = kIdRole, captionRole, savedRole };

    struct Row
    {
        QString id;
        QString name;
        QStringList caption; // drawn 10 points apart
        bool saved = false;
    };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole list in one model reset. The reset makes the selection model forget its
    // current row without emitting currentChanged, so m_selection keeps its id, and the caller
    // must set the highlight again with selectShownRow().
    void setRows(QList<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // Searches from the top and returns the first match, or -1 when the id is not among the rows
    // shown, for example because the search filters it out.
    int rowOf(const QString& id) const
    {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).id == id)
                return i;
        }
        return -1;
    }

    // A flat list: a valid parent is itself a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row& row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.name;
        case idRole:
            return row.id;
        case captionRole:
            return row.caption;
        case savedRole:
            return row.saved;
        default:
            return {};
        }
    }

private:
    QList<Row> m_rows;
};

// Two lines per row: the name (with a star for the user's own models) and a caption line. Drawn as plain text.
class OpenRouterModelPicker::RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height must agree with paint(): the 2 is the gap between the two lines, and the 10 is
    // the 5 pixels that paint() leaves free above and again below. With a name line of 18 and a
    // caption line of 15 a row is 45 high. The view uses uniform item sizes, so the height must
    // not depend on the row's data.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics name(nameFont(option.font));
        const QFontMetrics caption(captionFont(option.font));
        return QSize(200, name.height() + 2 + caption.height() + 10);
    }

    // Lets the style draw the row's background, including the selected state, and then draws the
    // texts and the star over it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // Must follow initStyleOption(), which fills in the text from the display role. Left in
        // place, the style would draw the name a second time.
        background.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The caption is a more transparent form of the text colour, so it suits light and dark
        // palettes. On the highlight it stays more opaque to remain readable.
        QColor secondary = text;
        secondary.setAlphaF(selected ? 0.85f : 0.6f);
        const QRect area = option.rect.adjusted(8, 5, -8, -5);
        painter->save();
        const QFont nameFont = this->nameFont(option.font);
        const QFontMetrics nameMetrics(nameFont);
        painter->setFont(nameFont);
        painter->setPen(text);
        // A saved model gives up 20 pixels of the name's width for the star. The name is elided
        // before the star is placed, so a long name cannot push the star out of the row.
        const QString name = nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
            area.width() - (index.data(Rows::savedRole).toBool() ? 20 : 0));
        const QRect nameRect(area.left(), area.top(), area.width(), nameMetrics.height());
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
        if (index.data(Rows::savedRole).toBool()) {
            const int size = QFontMetrics(captionFont(option.font)).height();
            const QPixmap star = SymbolIcon::pixmap(QStringLiteral("star.fill"), size, QColor(0xf5, 0xb7, 0x00),
                painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
            // The star follows the elided name, not the right edge: it begins 4 pixels after the
            // text as drawn and is centred on the name's line.
            painter->drawPixmap(area.left() + nameMetrics.horizontalAdvance(name) + 4,
                nameRect.top() + (nameRect.height() - size) / 2, star);
        }
        const QFont captionFont = this->captionFont(option.font);
        const QFontMetrics captionMetrics(captionFont);
        painter->setFont(captionFont);
        painter->setPen(secondary);
        int x = area.left();
        const int y = nameRect.bottom() + 2;
        // Lays the pieces out from left to right, each one elided to the width that is left. With
        // the area starting at 8, a first piece 100 pixels wide puts the next at 8 + 100 + 10 =
        // 118. Pieces that would begin at or beyond the right edge are left out.
        for (const QString& item : index.data(Rows::captionRole).toStringList()) {
            if (item.isEmpty() || x >= area.right())
                continue;
            const QString shown = captionMetrics.elidedText(item, Qt::ElideRight, area.right() - x);
            painter->drawText(
                QRect(x, y, area.right() - x, captionMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine, shown);
            x += captionMetrics.horizontalAdvance(shown) + 10;
        }
        painter->restore();
    }

private:
    static QFont nameFont(QFont font)
    {
        font.setWeight(QFont::Medium);
        return font;
    }
    static QFont captionFont(QFont font)
    {
        font.setPointSizeF(font.pointSizeF() * 0.85);
        return font;
    }
};

QList<OpenRouterModel> OpenRouterModelPicker::filtered(const QList<OpenRouterModel>& models, const QString& search)
{
    // Spaces inside the search count: "gpt mini" is looked for as one piece and does not match
    // "gpt-mini".
    const QString needle = trimmedOfBlanks(search);
    if (needle.isEmpty())
        return models;
    QList<OpenRouterModel> matches;
    for (const OpenRouterModel& model : models) {
        if (model.name.contains(needle, Qt::CaseInsensitive) || model.id.contains(needle, Qt::CaseInsensitive))
            matches << model;
    }
    return matches;
}

bool OpenRouterModelPicker::showsRecommended(const QString& search)
{
    // The search is lower-cased because kAuto is lower case: "AU" keeps the row, "gpt" drops it.
    // The row's visible name plays no part in the match.
    return trimmedOfBlanks(search).isEmpty() || kAuto.contains(search.toLower());
}

QString OpenRouterModelPicker::counterText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" models");
}

QString OpenRouterModelPicker::contextLabel(std::optional<qint64> contextLength)
{
    if (!contextLength)
        return QString();
    // Whole division by 1000, not 1024, with the rest dropped: 131072 gives "131K context", and a
    // length below 1000 gives "0K context".
    return QString::number(*contextLength / 1000) + QStringLiteral("K context");
}

// Loading is tested before the error, so a retry after a failure shows the loading page even if
// the old error is still set. Once models are there the list stays visible during a reload or
// after a failed one. An empty list with neither state also gives the list page, where the
// recommended row can still be picked.
OpenRouterModelPicker::Content OpenRouterModelPicker::content(bool loading, bool hasError, bool empty)
{
    if (loading && empty)
        return Content::loading;
    if (hasError && empty)
        return Content::error;
    return Content::list;
}

QString OpenRouterModelPicker::recommendedLine()
{
    return QStringLiteral("Recommended: the cheaper of the newest GPT mini and Claude Haiku, re-checked daily");
}

// Builds the pages and the footer, takes the starting selection from the settings, connects the
// signals, draws what the store already holds and only then asks for the models.
OpenRouterModelPicker::OpenRouterModelPicker(ClaudeSettingsStore& store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("modelPicker"));
    setWindowTitle(QStringLiteral("Choose an OpenRouter Model"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Choose an OpenRouter Model"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("modelSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search models (e.g. claude, gpt, gemini, llama, free)"));
    SearchField::enableClearButton(m_search);
    column->addWidget(m_search);

    // The pages must be added in the order of the Content enum, loading, error, list, because
    // refreshContent() uses the enum's number as the page index.
    m_pages = new QStackedWidget(this);
    m_pages->setMinimumHeight(320);
    auto* loading = new QWidget(m_pages);
    loading->setObjectName(QStringLiteral("modelsLoading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading);
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    spinner->setTextVisible(false);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingLabel = new QLabel(QStringLiteral("Loading models…"), loading);
    loadingColumn->addWidget(loadingLabel, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    m_pages->addWidget(loading);

    auto* failed = new QWidget(m_pages);
    failed->setObjectName(QStringLiteral("modelsError"));
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setSpacing(8);
    failedColumn->addStretch();
    m_error = new QLabel(failed);
    m_error->setObjectName(QStringLiteral("modelsErrorText"));
    // Without this a QLabel guesses the format and could render markup found in an error message.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, red());
    m_error->setPalette(errorPalette);
    failedColumn->addWidget(m_error);
    auto* tryAgain = new QPushButton(QStringLiteral("Try Again"), failed);
    tryAgain->setObjectName(QStringLiteral("modelsTryAgain"));
    // Keeps Enter for Use Model, the dialog's default button. Cancel is set the same way.
    tryAgain->setAutoDefault(false);
    // The click only asks the store to load. The page changes when the store's signals reach
    // refreshContent().
    connect(tryAgain, &QPushButton::clicked, this, [this] { m_store.loadOpenRouterModels(true); });
    failedColumn->addWidget(tryAgain, 0, Qt::AlignHCenter);
    failedColumn->addStretch();
    m_pages->addWidget(failed);

    m_list = new QListView(m_pages);
    m_list->setObjectName(QStringLiteral("modelList"));
    // Lets the view measure one row and use its size for the rest, which keeps a long list quick
    // to lay out.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list owns the rows and the delegate as their parent, since a view does not take
    // ownership of either.
    m_rows = new Rows(m_list);
    // Has to come before the selection model is used below, because setModel() gives the view a
    // new one.
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    auto* footer = new QHBoxLayout;
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("modelCount"));
    QFont caption = m_counter->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_counter->setFont(caption);
    QPalette secondary = m_counter->palette();
    secondary.setColor(QPalette::WindowText, SymbolIcon::secondary(palette()));
    m_counter->setPalette(secondary);
    footer->addWidget(m_counter);
    footer->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("modelPickerCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    m_use = new QPushButton(QStringLiteral("Use Model"), this);
    m_use->setObjectName(QStringLiteral("useModel"));
    m_use->setDefault(true);
    // Takes the remembered id and not the highlighted row, so a model that the search hides, or an
    // id that is not in the list, can still be confirmed.
    connect(m_use, &QPushButton::clicked, this, [this] {
        if (m_selection)
            choose(*m_selection);
    });
    footer->addWidget(m_use);
    column->addLayout(footer);
    // The content area is fixed at 560 by 480 and the layout's margins are added to it. With
    // margins of 11 on each side the dialog measures 582 by 502.
    setFixedSize(560 + column->contentsMargins().left() + column->contentsMargins().right(),
        480 + column->contentsMargins().top() + column->contentsMargins().bottom());

    // The chosen model's row (or the recommended row) starts selected; a hand-typed id stays selected unseen.
    m_selection = AutoModel::isAuto(m_store.settings().openRouterModel) ? kAuto : m_store.settings().openRouterModel;

    connect(m_search, &QLineEdit::textChanged, this, &OpenRouterModelPicker::refreshRows);
    // An invalid index means that the list lost its current row, not that the user unchose the
    // model, so the old id is kept.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (index.isValid())
            m_selection = index.data(kIdRole).toString();
        m_use->setEnabled(m_selection.has_value());
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            choose(index.data(kIdRole).toString());
    });
    // A settings change matters here too, since the stars come from the saved models in the
    // settings.
    connect(&m_store, &ClaudeSettingsStore::openRouterModelsChanged, this, &OpenRouterModelPicker::refreshRows);
    connect(&m_store, &ClaudeSettingsStore::settingsChanged, this, &OpenRouterModelPicker::refreshRows);
    // The three signals feed the three values that content() is computed from. When the models
    // change, both the rows and the page are refreshed.
    for (auto signal : { &ClaudeSettingsStore::openRouterModelsChanged, &ClaudeSettingsStore::loadingModelsChanged,
             &ClaudeSettingsStore::openRouterModelsErrorChanged })
        connect(&m_store, signal, this, &OpenRouterModelPicker::refreshContent);
    refreshRows();
    refreshContent();
    m_search->setFocus();
    // Comes last, when the signals are connected, so that even a change reported during this call
    // reaches the dialog.
    m_store.loadOpenRouterModels(false);
}

void OpenRouterModelPicker::refreshContent()
{
    const Content state = content(
        m_store.loadingModels(), m_store.openRouterModelsError().has_value(), m_store.openRouterModels().isEmpty());
    // Without an error the text is emptied, so an old message does not linger on the hidden page.
    m_error->setText(m_store.openRouterModelsError().value_or(QString()));
    m_pages->setCurrentIndex(int(state));
}

// Rebuilds the rows from the store and the current search text, so it can run at any time and in
// any order with the other refresh.
void OpenRouterModelPicker::refreshRows()
{
    const QString search = m_search->text();
    const QList<OpenRouterModel> models = filtered(m_store.openRouterModels(), search);
    const QStringList saved = m_store.settings().openRouterSavedModels;
    QList<Rows::Row> rows;
    // One more than the models, for the recommended row.
    rows.reserve(models.size() + 1);
    if (showsRecommended(search))
        rows << Rows::Row { kAuto, m_store.modelName(kAuto), { recommendedLine() }, false };
    for (const OpenRouterModel& model : models) {
        // The id comes first, then the price and the context length where they are known. An
        // unknown one adds no piece, so it leaves no gap in the line.
        QStringList caption { model.id };
        if (const QString price = model.priceLabel(); !price.isEmpty())
            caption << price;
        if (const QString context = contextLabel(model.contextLength); !context.isEmpty())
            caption << context;
        rows << Rows::Row { model.id, model.name, caption, saved.contains(model.id) };
    }
    m_rows->setRows(std::move(rows));
    // Counts the models that match the search. The recommended row is not included.
    m_counter->setText(counterText(models.size()));
    // Must follow setRows(), whose reset cleared the highlight.
    selectShownRow();
}

// Puts the highlight back on the row of m_selection, or removes it when that id has no row.
// m_selection itself is never changed here: a search that hides the chosen model only hides its
// highlight, and clearing the search brings it back.
void OpenRouterModelPicker::selectShownRow()
{
    // Keeps the restored highlight from being handled like a pick by the user. The view listens to
    // the same signals and so is not told either, which is why this method scrolls and repaints it
    // by hand.
    const QSignalBlocker blocker(m_list->selectionModel());
    const int row = m_selection ? m_rows->rowOf(*m_selection) : -1;
    if (row >= 0) {
        const QModelIndex index = m_rows->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        m_list->selectionModel()->clear();
    }
    // Depends on the remembered id, not on a visible row.
    m_use->setEnabled(m_selection.has_value());
    m_list->viewport()->update();
}

// The settings are written before the dialog closes with the accepted result. The lambda holds id
// by reference, so this relies on updateSettings() running it before it returns.
void OpenRouterModelPicker::choose(const QString& id)
{
    m_store.updateSettings([&id](ClaudeSettings& settings) { settings.chooseOpenRouterModel(id); });
    accept();
}
