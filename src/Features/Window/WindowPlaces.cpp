#include "Features/Window/WindowPlaces.h"

#include "Features/Library/ImportCenter.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/WindowState.h"

#include <algorithm>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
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

InspectorPlace::InspectorPlace(WindowState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("inspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* segments = new QWidget(this);
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    auto* group = new QButtonGroup(this);
    for (const InspectorMode mode : InspectorModes::all()) {
        const QString title = InspectorModes::rawValue(mode);
        auto* button = new QPushButton(title, segments);
        button->setObjectName(QStringLiteral("mode.") + title);
        button->setCheckable(true);
        group->addButton(button, int(mode));
        row->addWidget(button);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { m_state->setInspectorMode(InspectorMode(id)); });
    column->addWidget(segments);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    m_ask = new PendingPlace(
        QStringLiteral("askPanelPlace"), QStringLiteral("Ask AI is not part of this build yet."), this);
    m_note = new PendingPlace(
        QStringLiteral("noteEditorPlace"), QStringLiteral("Notes are not part of this build yet."), this);
    m_answersElsewhere = new PendingPlace(
        QStringLiteral("answersElsewhere"), QStringLiteral("Answers are shown in the main area"), this);
    column->addWidget(m_ask, 1);
    column->addWidget(m_note, 1);
    column->addWidget(m_answersElsewhere, 1);
    connect(m_state, &WindowState::inspectorModeChanged, this, &InspectorPlace::refresh);
    connect(m_state, &WindowState::focusAnswersChanged, this, &InspectorPlace::refresh);
    connect(m_state, &WindowState::inspectorModeChanged, group,
        [this, group] { group->button(int(m_state->inspectorMode()))->setChecked(true); });
    group->button(int(m_state->inspectorMode()))->setChecked(true);
    refresh();
}

void InspectorPlace::refresh()
{
    const bool ask = m_state->inspectorMode() == InspectorMode::ask;
    m_note->setVisible(!ask);
    m_ask->setVisible(ask && !m_state->focusAnswers());
    m_answersElsewhere->setVisible(ask && m_state->focusAnswers());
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
