/*
 * Builds a tinted card with an icon, a question and two buttons, and shows it only while the store
 * says the question is open. A button just hands its answer, true or false, to the store. The card
 * does not hide itself on a click: the store's change signals run refresh(), which reads the state
 * again.
 */
#include "Features/Ask/ClaudeSwitchNote.h"

#include "Features/Ask/AssistantLook.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Library/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ClaudeSwitchNote::ClaudeSwitchNote(ClaudeSettingsStore& store, QWidget* parent)
    : RoundedCard(QPalette::Highlight, 0.1, parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("claudeSwitchNote"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    const int size = fontMetrics().height();
    icon->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("info.circle"), size, SymbolIcon::secondary(palette()), devicePixelRatioF()));
    row->addWidget(icon);
    auto* text = AssistantLook::plainLabel(QStringLiteral("Claude Code is installed — use it for Ask AI?"), this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto smallButton = [this](const QString& label, const QString& name) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(name);
        // Inside a dialog a push button is auto-default, so Enter could answer the question by
        // accident.
        button->setAutoDefault(false);
        AssistantLook::setCaptionFont(button);
        return button;
    };
    auto* switchButton = smallButton(QStringLiteral("Switch"), QStringLiteral("switchToClaudeCode"));
    connect(switchButton, &QPushButton::clicked, this, [this] { m_store.answerClaudeSwitchNote(true); });
    row->addWidget(switchButton);
    auto* keep = smallButton(QStringLiteral("Keep OpenRouter"), QStringLiteral("keepOpenRouter"));
    connect(keep, &QPushButton::clicked, this, [this] { m_store.answerClaudeSwitchNote(false); });
    row->addWidget(keep);

    // These signals report later changes only, so the direct refresh() call below sets the first
    // state.
    connect(&m_store, &ClaudeSettingsStore::settingsChanged, this, &ClaudeSwitchNote::refresh);
    connect(&m_store, &ClaudeSettingsStore::cliPathChanged, this, &ClaudeSwitchNote::refresh);
    refresh();
}

void ClaudeSwitchNote::refresh()
{
    setVisible(m_store.showClaudeSwitchNote());
}
