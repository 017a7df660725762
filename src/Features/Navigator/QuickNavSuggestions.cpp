/*
 * Shows the suggestions as a column of self-painting buttons and tells screen readers which one
 * the arrows reached. Each suggestionsChanged throws the rows away and builds new ones; a row
 * keeps only its index and asks the model for label, caption and selection whenever it needs them.
 * A click goes from the row to the model's jump(), while a changed selection comes back only as a
 * repaint. Speaking a row needs a separate call to announceSelection() after the model's selection
 * has moved; it sets the flag and the last announced index that rebuild() and the next text change
 * reset.
 */
#include "Features/Navigator/QuickNavSuggestions.h"

#include "Features/Controls/SecondaryText.h"
#include "Features/Controls/AccessibleElement.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/QuickNavSuggestionsAccessible.h"

#include <QAccessible>
#include <QApplication>

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 6;
constexpr int kLineSpacing = 1;
const QColor kWarning(0xE6, 0x7E, 0x00);

QFont labelFont(const QFont& base, bool selected)
{
    QFont font = base;
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont captionFont(const QFont& base)
{
    QFont font = base;
    // Scales with the row's own font: a base of 13 points gives a caption of 11.05.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

} // namespace

QuickNavSuggestions::QuickNavSuggestions(QuickNavModel* model, QWidget* parent)
    : QFrame(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("quickNavSuggestions"));
    setAccessibleName(QStringLiteral("Reference suggestions"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 84));
    setGraphicsEffect(shadow);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(1, 4, 1, 4);
    m_rows->setSpacing(0);
    connect(m_model, &QuickNavModel::suggestionsChanged, this, &QuickNavSuggestions::rebuild);
    // Typing again gives the screen reader's focus back to the field the keys go to.
    connect(m_model, &QuickNavModel::textChanged, this, [this] {
        // Unless a row was announced since the last text change, the reported focus is still where
        // the keys go, and another event on each keystroke would be redundant.
        if (!m_speaksSelection)
            return;
        m_speaksSelection = false;
        m_announced = -1;
        if (QWidget* focused = QApplication::focusWidget()) {
            QAccessibleEvent event(focused, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    });
    connect(m_model, &QuickNavModel::selectionChanged, this, [this] {
        // Selection lives in the model and not in the buttons, so Qt can't know that the row left
        // and the row entered both look different now.
        for (QAbstractButton* row : rows())
            row->update();
    });
    // The connection above covers later changes only; the model may already hold suggestions.
    rebuild();
    AccessibleElement::adopt<QuickNavSuggestions, QuickNavSuggestionsAccessible>(this);
}

QList<QAbstractButton*> QuickNavSuggestions::rows() const
{
    QList<QAbstractButton*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = qobject_cast<QAbstractButton*>(m_rows->itemAt(i)->widget()))
            out.append(row);
    }
    return out;
}

void QuickNavSuggestions::rebuild()
{
    // The index pointed into the rows deleted below. With -1 the next announcement finds no
    // earlier row to report as left.
    m_announced = -1;
    // takeAt() hands over the layout item but deletes neither it nor its widget, so both are
    // deleted here.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const qsizetype count = m_model->suggestions().size();
    for (int i = 0; i < count; ++i) {
        auto* row = new QuickNavRow(m_model, i, this);
        m_rows->addWidget(row);
        // A child added to a parent that is already visible stays hidden until shown, and a layout
        // leaves hidden widgets out of its height.
        row->show();
    }
    setVisible(count > 0);
    // A layout otherwise settles in a later event; activating it here lets the height below count
    // the new rows. Two rows of 42 pixels give 92: 84 plus the top and bottom margins of 4.
    m_rows->activate();
    resize(kWidth, sizeHint().height());
}

void QuickNavSuggestions::announceSelection()
{
    const QList<QAbstractButton*> all = rows();
    // value() gives null for an index outside the list, so an empty panel ends here without an
    // event.
    QAbstractButton* row = all.value(m_model->selection());
    if (!row)
        return;
    // Has to be set before the events go out: a row's state() reports focus only while this is
    // true.
    m_speaksSelection = true;
    // In a state change event these bits name what changed, not the new values. The same set
    // therefore serves the row left and the row entered, and the values come from each row's
    // state().
    QAccessible::State changed;
    changed.selected = true;
    changed.focused = true;
    // When the step wraps back to the same row, as with a single suggestion, nothing was left and
    // only the row entered is reported.
    if (QAbstractButton* before = all.value(m_announced); before && before != row) {
        QAccessibleStateChangeEvent left(before, changed);
        QAccessible::updateAccessibility(&left);
    }
    m_announced = m_model->selection();
    QAccessibleStateChangeEvent entered(row, changed);
    QAccessible::updateAccessibility(&entered);
    QAccessibleEvent focus(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void QuickNavSuggestions::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path, so the half-pixel inset puts the straight edges
    // on whole pixels and keeps them inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    QColor material = palette().color(QPalette::Window);
    material.setAlpha(245);
    painter.fillPath(shape, material);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}

QuickNavRow::QuickNavRow(QuickNavModel* model, int index, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
    , m_index(index)
{
    setObjectName(QStringLiteral("suggestion%1").arg(index));
    setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard away from the field.
    setFocusPolicy(Qt::NoFocus);
    const ReferenceSuggestion& suggestion = m_model->suggestions().at(index);
    setAccessibleName(suggestion.label());
    // A row without a target still shows its caption, but as a disabled button it emits no clicked
    // and so never reaches jump().
    setEnabled(m_model->targetVersion(suggestion).has_value());
    // The result is the field's business; a row only asks.
    connect(this, &QAbstractButton::clicked, m_model, [this] { (void)m_model->jump(m_index); });
    AccessibleElement::adopt<QuickNavRow, QuickNavRowAccessible>(this);
}

bool QuickNavRow::isSelected() const
{
    return m_index == m_model->selection();
}

bool QuickNavRow::speaksSelection() const
{
    // Holds only while the row is a direct child of the panel; under another parent it reports
    // false.
    auto* panel = qobject_cast<QuickNavSuggestions*>(parentWidget());
    return panel && panel->speaksSelection();
}

QString QuickNavRow::caption() const
{
    // The index must still be inside the model's list. A suggestion in the version being read
    // shows its hint, or nothing. Otherwise, reading KJV with the book found only in a version
    // abbreviated ABC gives "Not in KJV — open in ABC".
    const ReferenceSuggestion& suggestion = m_model->suggestions().at(m_index);
    if (suggestion.inCurrentVersion)
        return suggestion.hint.value_or(QString());
    const std::optional<VersionRecord> target = m_model->targetVersion(suggestion);
    if (!target)
        return QStringLiteral("Not in any installed version");
    const std::optional<VersionRecord> current = m_model->currentVersion();
    return QStringLiteral("Not in ") + (current ? current->abbrev : QStringLiteral("this version"))
        + QStringLiteral(" \u2014 open in ") + target->abbrev;
}

bool QuickNavRow::captionIsWarning() const
{
    return !m_model->suggestions().at(m_index).inCurrentVersion;
}

QSize QuickNavRow::sizeHint() const
{
    // Measured in the semibold font whether selected or not, so the height doesn't depend on the
    // selection. With a label of 17 and a caption of 12 pixels the row is 17 + 1 + 12 + 12 = 42
    // high; without a caption it is 29.
    const QFontMetrics label(labelFont(font(), true));
    int height = label.height();
    if (!caption().isEmpty())
        height += kLineSpacing + QFontMetrics(captionFont(font())).height();
    return QSize(QuickNavSuggestions::kWidth, height + 2 * kVerticalPadding);
}

void QuickNavRow::paintEvent(QPaintEvent*)
{
    // The label and caption below are read with at(), which requires a valid index, so a row
    // beyond the end of the list paints nothing.
    if (m_index >= m_model->suggestions().size())
        return;
    QPainter painter(this);
    const bool selected = isSelected();
    if (selected) {
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.18);
        painter.fillRect(rect(), accent);
    }
    const QRect content = rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor text = palette().color(group, QPalette::WindowText);
    const QColor secondary = SecondaryText::color(palette(), QPalette::WindowText, group);
    QColor tertiary = text;
    tertiary.setAlphaF(0.35);

    int right = content.right();
    if (m_index == 0) {
        painter.setFont(font());
        painter.setPen(tertiary);
        const QString glyph = QStringLiteral("\u23CE");
        const int width = painter.fontMetrics().horizontalAdvance(glyph);
        painter.drawText(QRect(right - width, content.top(), width, content.height()), Qt::AlignVCenter, glyph);
        // Label and caption both end before the glyph and its gap of 6. In a row 298 wide, right
        // starts at 287; a glyph 12 wide moves it to 269, leaving 259 for text.
        right -= width + 6;
    }
    const QFont label = labelFont(font(), selected);
    painter.setFont(label);
    painter.setPen(text);
    const QFontMetrics labelMetrics(label);
    const int width = right - content.left();
    painter.drawText(QRect(content.left(), content.top(), width, labelMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        labelMetrics.elidedText(m_model->suggestions().at(m_index).label(), Qt::ElideRight, width));
    const QString line = caption();
    if (line.isEmpty())
        return;
    const QFont small = captionFont(font());
    painter.setFont(small);
    QColor captionColor = captionIsWarning() ? kWarning : secondary;
    // The warning colour is fixed and doesn't follow the palette's disabled group, so it is faded
    // here.
    if (!isEnabled())
        captionColor.setAlphaF(captionColor.alphaF() * 0.6);
    painter.setPen(captionColor);
    const QFontMetrics smallMetrics(small);
    const int top = content.top() + labelMetrics.height() + kLineSpacing;
    painter.drawText(QRect(content.left(), top, width, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(line, Qt::ElideRight, width));
}
