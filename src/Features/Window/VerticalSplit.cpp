/*
 * Stacks two views with a movable divider, keeping the top view's share as a fraction in the
 * user's settings rather than in a member. Mouse drags arrive through an event filter on the
 * divider, while arrow keys and assistive actions arrive as its signals. Both end in
 * setFraction(), which stores the share, updates the divider's copy and lays out again. Minimum
 * heights are applied at layout, so a resize changes the heights but not the stored share.
 */
#include "Features/Window/VerticalSplit.h"

#include "Features/Window/SplitDivider.h"

#include <QMouseEvent>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// A sum of steps drifts in floating point (0.9 less three steps is 0.7499999999999999, read as "74 percent"):
// the result is kept to nine decimals, far finer than any drag can place the divider.
double withoutDrift(double fraction)
{
    return std::round(fraction * 1e9) / 1e9;
}

// QSettings cannot be copied; returning the temporary directly works through guaranteed elision.
QSettings preferences()
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

} // namespace

double VerticalSplit::availableHeight(double height)
{
    // The floor of 1 keeps dragBy() from dividing by zero in a very short split.
    return std::max(1.0, height - kDividerHeight);
}

double VerticalSplit::clampTop(double proposed, double available, double minTop, double minBottom)
{
    // With 200 available and minimums of 150 and 100, both bounds are 150: the top keeps its
    // minimum and the bottom gets 50.
    return std::min(std::max(minTop, available - minBottom), std::max(proposed, std::min(minTop, available)));
}

double VerticalSplit::topHeight(double fraction, double available, double minTop, double minBottom)
{
    return clampTop(fraction * available, available, minTop, minBottom);
}

QString VerticalSplit::accessibleValue(double fraction)
{
    return QString::number(static_cast<long long>(std::trunc(fraction * 100))) + QStringLiteral(" percent");
}

VerticalSplit::VerticalSplit(QString key, double defaultFraction, double minTop, double minBottom, QWidget* top,
    QWidget* bottom, QWidget* parent)
    : QWidget(parent)
    , m_key(std::move(key))
    , m_default(defaultFraction)
    , m_minTop(minTop)
    , m_minBottom(minBottom)
    , m_top(top)
    , m_bottom(bottom)
{
    m_top->setParent(this);
    m_bottom->setParent(this);
    m_divider = new SplitDivider(this);
    // Tab goes down the split as it is laid out: the divider comes after the last stop above it, not after all.
    QWidget* lastAbove = nullptr;
    // The focus chain is circular, so the walk ends on returning to the top view.
    for (QWidget* w = m_top->nextInFocusChain(); w != m_top; w = w->nextInFocusChain()) {
        if (m_top->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus))
            lastAbove = w;
    }
    if (lastAbove)
        QWidget::setTabOrder(lastAbove, m_divider);
    m_divider->setObjectName(QStringLiteral("divider"));
    m_divider->showFraction(fraction());
    m_divider->installEventFilter(this);
    connect(m_divider, &SplitDivider::incrementRequested, this, &VerticalSplit::increment);
    connect(m_divider, &SplitDivider::decrementRequested, this, &VerticalSplit::decrement);
}

double VerticalSplit::fraction() const
{
    bool ok = false;
    const double stored = preferences().value(m_key, m_default).toDouble(&ok);
    // A stored value that does not convert to a number falls back to the default.
    return ok ? stored : m_default;
}

void VerticalSplit::setFraction(double fraction)
{
    // Store first: relayout() reads the share back through fraction().
    preferences().setValue(m_key, fraction);
    m_divider->showFraction(fraction);
    relayout();
}

void VerticalSplit::dragBy(double dy)
{
    // Captured once per drag because dy is the whole distance from the press. With 400 available,
    // a start of 0.5 and dy of 40 give 240, stored as 0.6.
    if (!m_dragStartFraction)
        m_dragStartFraction = fraction();
    const double available = availableHeight(height());
    const double top = clampTop(*m_dragStartFraction * available + dy, available, m_minTop, m_minBottom);
    setFraction(top / available);
}

void VerticalSplit::endDrag()
{
    m_dragStartFraction.reset();
}

void VerticalSplit::increment()
{
    setFraction(std::min(kMaximumStep, withoutDrift(fraction() + kStep)));
}

void VerticalSplit::decrement()
{
    setFraction(std::max(kMinimumStep, withoutDrift(fraction() - kStep)));
}

void VerticalSplit::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool VerticalSplit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_divider)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Global coordinates, since the divider itself moves during the drag and would shift local
        // ones.
        m_pressY = static_cast<QMouseEvent*>(event)->globalPosition().y();
        return true;
    case QEvent::MouseMove: {
        const double dy = static_cast<QMouseEvent*>(event)->globalPosition().y() - m_pressY;
        // A click that moves less than one unit stores nothing; once begun, a drag follows even
        // smaller offsets back to its start.
        if (m_dragStartFraction || std::abs(dy) >= 1)
            dragBy(dy);
        return true;
    }
    case QEvent::MouseButtonRelease:
        endDrag();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void VerticalSplit::relayout()
{
    const double available = availableHeight(height());
    // Rounded once, so the three geometries meet without a gap.
    const int top = int(std::round(topHeight(fraction(), available, m_minTop, m_minBottom)));
    m_top->setGeometry(0, 0, width(), top);
    m_divider->setGeometry(0, top, width(), kDividerHeight);
    m_bottom->setGeometry(0, top + kDividerHeight, width(), std::max(0, height() - top - kDividerHeight));
}
