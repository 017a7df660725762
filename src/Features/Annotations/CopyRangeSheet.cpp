/*
 * Asks for a first and last verse of the open chapter and passes them to the controller for
 * copying. maxVerse() supplies the upper limit, and updateBounds() applies it to both boxes and
 * keeps the end from falling below the start. The bounds are set at construction, at each change
 * of the start and again on showing.
 */
#include "Features/Annotations/CopyRangeSheet.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Reader/ReaderController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

CopyRangeSheet::CopyRangeSheet(AnnotationsController* annotations, QWidget* parent)
    : QDialog(parent)
    , m_annotations(annotations)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Copy Verse Range"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Copy Verse Range \u2014 ") + annotations->reader()->title(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);

    m_from = new QSpinBox(this);
    m_from->setPrefix(QStringLiteral("From verse "));
    m_to = new QSpinBox(this);
    m_to->setPrefix(QStringLiteral("To verse "));
    for (QSpinBox* box : { m_from, m_to }) {
        box->setMinimum(1);
        box->setValue(1);
        column->addWidget(box);
    }
    // Only the start box needs this, as a change of the end moves no other bound.
    connect(m_from, &QSpinBox::valueChanged, this, &CopyRangeSheet::updateBounds);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* copyButton = new QPushButton(QStringLiteral("Copy"), this);
    copyButton->setDefault(true);
    copyButton->setAutoDefault(true);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(copyButton, &QPushButton::clicked, this, &CopyRangeSheet::copy);
    buttons->addWidget(cancel);
    buttons->addWidget(copyButton);
    column->addLayout(buttons);
    updateBounds();
}

int CopyRangeSheet::maxVerse() const
{
    if (!m_annotations)
        return 1;
    const std::vector<VerseLine> lines = m_annotations->reader()->chapterVerseLines();
    if (lines.empty())
        return 1;
    // The highest number is searched for, so the lines need not be in verse order.
    return std::max_element(lines.begin(), lines.end(), [](const VerseLine& a, const VerseLine& b) {
        return a.number < b.number;
    })->number;
}

void CopyRangeSheet::updateBounds()
{
    const int top = std::max(1, maxVerse());
    // The start's maximum comes first because it may lower the value read below. With a start of 5
    // and an end of 3, the new minimum lifts the end to 5.
    m_from->setMaximum(top);
    m_to->setMaximum(top);
    m_to->setMinimum(std::min(m_from->value(), top));
}

void CopyRangeSheet::showEvent(QShowEvent* event)
{
    updateBounds();
    m_to->setValue(std::min(m_to->maximum(), std::max(m_to->value(), m_from->value())));
    QDialog::showEvent(event);
}

void CopyRangeSheet::copy()
{
    if (m_annotations)
        m_annotations->copyChapter(m_from->value(), std::max(m_from->value(), m_to->value()));
    // The dialog closes even when the controller is gone and nothing was copied.
    accept();
}
