/*
 * Builds the typography controls and keeps them in step with the settings store in both
 * directions. A user's change goes only to the store; the store's settingsChanged signal then
 * leads to refresh(), which sets every control and value label from the stored layout. refresh()
 * blocks the controls' signals while it does so, otherwise each programmatic change would be
 * written back as if the user had made it. Sliders work in whole ticks, and tickOf() and the
 * slider handler convert between ticks and layout values.
 */
#include "Features/Reader/ReaderCustomizeForm.h"

#include "Features/Controls/ComboBoxAccessible.h"
#include "Features/Controls/ScaledSlider.h"
#include "Features/Reader/ReaderFontChoices.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cmath>

namespace {

struct SwitchRow
{
    const char* label;
    bool ReaderLayout::*field;
};

// The order here is the order of the check boxes, and refresh() pairs m_switches[i] with
// kSwitches[i], so both must be walked the same way.
const SwitchRow kSwitches[] = {
    { "Justify text", &ReaderLayout::justify },
    { "Verse numbers", &ReaderLayout::showVerseNumbers },
    { "Headings", &ReaderLayout::showHeadings },
    { "Footnotes", &ReaderLayout::showFootnotes },
    { "Red letters", &ReaderLayout::redLetters },
    { "Note indicators in margin", &ReaderLayout::showNoteMarkers },
};

// Finds the range of a layout field by comparing member pointers. A field without a range gets the
// first slider's, so a new row in sliderRows() also needs an entry in ReaderLayout::sliders().
const ReaderLayout::Slider& sliderOf(double ReaderLayout::*field)
{
    for (const ReaderLayout::Slider& slider : ReaderLayout::sliders()) {
        if (slider.field == field)
            return slider;
    }
    return ReaderLayout::sliders().front();
}

// Rounds instead of truncating because decimal steps are inexact in binary: with minimum 0 and
// step 0.1, the value 0.3 divides to 2.9999999999999996, which a plain cast would turn into tick 2
// instead of 3.
int tickOf(const ReaderLayout::Slider& slider, double value)
{
    return int(std::lround((value - slider.minimum) / slider.step));
}

} // namespace

// A row's index also finds its slider and label in m_sliders and m_values, which the constructor
// fills in this order. Each format must take exactly one double.
const QList<ReaderCustomizeForm::Row>& ReaderCustomizeForm::sliderRows()
{
    static const QList<Row> rows = {
        { "Size", &ReaderLayout::fontSize, "%.0f pt" },
        { "Line height", &ReaderLayout::lineHeight, "%.2f" },
        { "Paragraph spacing", &ReaderLayout::paragraphSpacing, "%.2f em" },
        { "Column width", &ReaderLayout::maxWidth, "%.0f em" },
        { "Margins", &ReaderLayout::margin, "%.0f px" },
    };
    return rows;
}

QString ReaderCustomizeForm::formatValue(const Row& row, double value)
{
    // QString::asprintf ignores the locale, so the decimals always follow a full stop.
    return QString::asprintf(row.format, value);
}

ReaderCustomizeForm::ReaderCustomizeForm(ReaderSettingsStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_lastLayout(store->settings().layout)
{
    setObjectName(QStringLiteral("readerCustomizeForm"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    outer->addLayout(grid);

    auto* fontLabel = new QLabel(QStringLiteral("Font"), this);
    grid->addWidget(fontLabel, 0, 0);
    m_font = new QComboBox(this);
    fontLabel->setBuddy(m_font);
    m_font->setObjectName(QStringLiteral("font"));
    ComboBoxAccessible::setName(m_font, QStringLiteral("Font"));
    // Hundreds of families: typing filters them by any part of the name.
    m_font->setEditable(true);
    // Without this, pressing Enter on typed text would add that text to the list as a new entry.
    m_font->setInsertPolicy(QComboBox::NoInsert);
    m_font->lineEdit()->setPlaceholderText(QStringLiteral("Search fonts"));
    auto* fonts = new QStandardItemModel(this);
    QList<QStandardItem*> items;
    for (const FontChoice& choice : ReaderFontChoices::installed()) {
        auto* item = new QStandardItem(choice.title);
        // The title is only for show; this value is what gets stored, and refresh() looks the
        // current font up by it.
        item->setData(choice.value, Qt::UserRole);
        items << item;
    }
    fonts->appendColumn(items);
    m_font->setModel(fonts);
    m_font->setMaxVisibleItems(16);
    // The completer exists only once the box is editable, so this has to come after setEditable().
    // Matching anywhere lets "mono" find a family that merely ends in it.
    m_font->completer()->setFilterMode(Qt::MatchContains);
    m_font->completer()->setCompletionMode(QCompleter::PopupCompletion);
    // activated comes only from a user's choice, not from setCurrentIndex() in refresh(). The
    // refresh() at the end restores the shown text even if choosing the same font again changes
    // nothing in the store.
    connect(m_font, &QComboBox::activated, this, [this](int index) {
        const QString family = m_font->itemData(index).toString();
        if (family.isEmpty())
            return;
        m_store->update([&](ReaderSettings& s) { s.layout.fontFamily = family; });
        refresh();
    });
    // Text that names no family is dropped again when the field is left.
    connect(m_font->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (m_font->findText(m_font->currentText()) < 0)
            refresh();
    });
    grid->addWidget(m_font, 0, 1);

    const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Grid row 0 holds the font, hence i + 1 for the sliders.
    for (int i = 0; i < sliderRows().size(); ++i) {
        const Row& row = sliderRows()[i];
        const ReaderLayout::Slider& range = sliderOf(row.field);
        auto* label = new QLabel(QString::fromUtf8(row.label), this);
        grid->addWidget(label, i + 1, 0);
        auto* slider = new ScaledSlider(
            range.minimum, range.step, [row](double value) { return formatValue(row, value); }, this);
        label->setBuddy(slider);
        slider->setObjectName(QString::fromLatin1(range.key));
        slider->setAccessibleName(QString::fromUtf8(row.label));
        // Ticks count steps up from the minimum: a range from 10 to 30 in steps of 2 becomes 0 to
        // 10.
        slider->setRange(0, tickOf(range, range.maximum));
        auto* value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(range.key) + QStringLiteral("Value"));
        value->setFont(digits);
        value->setFixedWidth(58);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The inverse of tickOf(): minimum 1 and step 0.05 at tick 4 give 1.2. The field and range
        // are captured by value because the handler outlives this loop. The value label is not
        // touched here; refresh() updates it once the store reports the change.
        connect(slider, &QSlider::valueChanged, this, [this, field = row.field, range](int tick) {
            const double v = range.minimum + tick * range.step;
            m_store->update([&](ReaderSettings& s) { s.layout.*field = v; });
        });
        auto* line = new QHBoxLayout;
        line->addWidget(slider);
        line->addWidget(value);
        grid->addLayout(line, i + 1, 1);
        m_sliders << slider;
        m_values << value;
    }

    auto* switches = new QVBoxLayout;
    switches->setSpacing(4);
    switches->setContentsMargins(0, 6, 0, 0);
    for (const SwitchRow& row : kSwitches) {
        auto* box = new QCheckBox(QString::fromUtf8(row.label), this);
        connect(box, &QCheckBox::toggled, this,
            [this, field = row.field](bool on) { m_store->update([&](ReaderSettings& s) { s.layout.*field = on; }); });
        switches->addWidget(box);
        m_switches << box;
    }
    outer->addLayout(switches);

    connect(m_store, &ReaderSettingsStore::settingsChanged, this, &ReaderCustomizeForm::settingsChanged);
    refresh();
}

// Runs on every change in the store, including those this form caused. A hidden form still records
// the new layout but leaves the preset alone.
void ReaderCustomizeForm::settingsChanged()
{
    const ReaderLayout layout = m_store->settings().layout;
    if (layout != m_lastLayout) {
        // Recorded before setSettings() below, so that a notification arriving from within that
        // call finds the layout unchanged and goes straight to refresh().
        m_lastLayout = layout;
        if (isVisible()) {
            // Works on a copy and stores it only if clearing the preset made a difference, which
            // spares a needless write and notification.
            ReaderSettings next = m_store->settings();
            next.clearPresetIfModified();
            if (next != m_store->settings())
                m_store->setSettings(next);
        }
    }
    refresh();
}

void ReaderCustomizeForm::refresh()
{
    const ReaderLayout& layout = m_store->settings().layout;
    {
        const QSignalBlocker block(m_font);
        const QString reading = ReaderFontChoices::readAs(layout.fontFamily, QFontDatabase::families());
        // The lookup needs the exact stored form, such as serif or a family name in double quotes;
        // readAs() returns it that way.
        const int index = reading.isEmpty() ? -1 : m_font->findData(reading);
        m_font->setCurrentIndex(index);
        // A stack that names nothing installed here still shows what is stored.
        if (index < 0)
            m_font->setEditText(layout.fontFamily);
    }
    for (int i = 0; i < sliderRows().size(); ++i) {
        const Row& row = sliderRows()[i];
        // A stored value between two ticks or outside the range moves the slider to the nearest
        // position it has. With signals blocked that position is not written back, and the label
        // still shows the stored value.
        const QSignalBlocker block(m_sliders[i]);
        m_sliders[i]->setValue(tickOf(sliderOf(row.field), layout.*row.field));
        m_values[i]->setText(formatValue(row, layout.*row.field));
    }
    for (int i = 0; i < m_switches.size(); ++i) {
        const QSignalBlocker block(m_switches[i]);
        m_switches[i]->setChecked(layout.*kSwitches[i].field);
    }
}
