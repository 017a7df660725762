#include "Features/Ask/AISetupCard.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "ShellTestEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = AIAvailability::Kind;

QStringList shownButtons(AISetupCard& card)
{
    QStringList labels;
    QList<QPushButton*> buttons = card.findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    for (QPushButton* button : buttons)
        labels << button->text();
    return labels;
}

} // namespace

TEST(AISetupCard, TextsAndButtonsFollowTheAvailability)
{
    struct Case
    {
        const char* name;
        AIAvailability availability;
        QString title;
        QString messageEnd;
        QStringList buttons;
    };
    const QString install = QStringLiteral("Install Claude Code…");
    const QString key = QStringLiteral("Add OpenRouter Key…");
    const QString again = QStringLiteral("Check Again");
    const Case cases[] = {
        { "Claude Code missing, no key", AIAvailability::unavailable(AIProvider::claudeCode, std::nullopt),
            "Claude Code wasn't found", " Install it, or add an OpenRouter API key.", { install, key, again } },
        { "Claude Code missing, key saved", AIAvailability::unavailable(AIProvider::claudeCode, AIProvider::openRouter),
            "Claude Code wasn't found", " You can switch to OpenRouter, which has a key saved.",
            { "Use OpenRouter Instead", install, again } },
        { "no key, Claude Code found", AIAvailability::unavailable(AIProvider::openRouter, AIProvider::claudeCode),
            "No OpenRouter API key", " You can switch to Claude Code, which is installed.",
            { "Use Claude Code Instead", key, again } },
        { "no key, nothing else", AIAvailability::unavailable(AIProvider::openRouter, std::nullopt),
            "No OpenRouter API key", " Add a key, or install Claude Code.", { key, install, again } },
        { "not set up", AIAvailability::notSetUp(), "AI isn't set up",
            "Reading, search, notes and Studies work without it.", { install, key, again } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AISetupCard::title(c.availability), c.title);
        EXPECT_TRUE(AISetupCard::message(c.availability).endsWith(c.messageEnd))
            << AISetupCard::message(c.availability).toStdString();
        EXPECT_EQ(AISetupCard::buttonLabels(c.availability), c.buttons);
    }
    EXPECT_EQ(AISetupCard::message(AIAvailability::unavailable(AIProvider::openRouter, std::nullopt)),
        "Ask AI is set to answer with OpenRouter, but no API key is saved. Add a key, or install Claude Code.");
}

TEST(AISetupCard, ButtonsChangeTheStoreAndThePreference)
{
    auto dir = TestSupport::makeTempDir();
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-test");
    ClaudeSettingsStore store(database);
    store.setProvider(AIProvider::claudeCode);
    ASSERT_EQ(store.availability().kind, Kind::unavailable);

    AISetupCard compact(store, true);
    compact.show();
    EXPECT_FALSE(compact.findChild<QLabel*>(QStringLiteral("aiSetupTitle"))->isVisibleTo(&compact));
    EXPECT_EQ(compact.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(shownButtons(compact), QStringList({ "Use OpenRouter Instead", "Install Claude Code…", "Check Again" }));

    AISetupCard full(store, false);
    EXPECT_FALSE(full.findChild<QLabel*>(QStringLiteral("aiSetupTitle"))->isHidden());
    EXPECT_EQ(full.findChild<QLabel*>(QStringLiteral("aiSetupTitle"))->text(), "Claude Code wasn't found");

    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).setValue("settings.selectedTab", "reader");
    store.setProvider(AIProvider::openRouter);
    EXPECT_EQ(store.availability().kind, Kind::ready);
    store.setProvider(AIProvider::claudeCode);
    QSignalSpy settings(&compact, &AISetupCard::settingsRequested);
    // Without the key, adding one asks for the settings window on the Assistant tab.
    store.setHasOpenRouterKey(false);
    ASSERT_TRUE(compact.findChild<QPushButton*>(QStringLiteral("addOpenRouterKey")));
    QTest::mouseClick(compact.findChild<QPushButton*>(QStringLiteral("addOpenRouterKey")), Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_TRUE(store.focusOpenRouterKeyRequest());
    EXPECT_EQ(
        QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).value("settings.selectedTab"), "assistant");

    // "Use OpenRouter Instead" makes asking ready with it.
    store.setHasOpenRouterKey(true);
    QTest::mouseClick(compact.findChild<QPushButton*>(QStringLiteral("useOtherProvider")), Qt::LeftButton);
    EXPECT_EQ(store.availability(), AIAvailability::ready(AIProvider::openRouter));
}
