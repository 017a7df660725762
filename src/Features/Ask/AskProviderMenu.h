#pragma once

#include "Core/ClaudeBridge/AIProvider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClaudeSettingsStore;

// The entries of the Ask panel's provider menu: which provider and OpenRouter model answers. The same entries in
// every state; only the checkmarks and enabled states follow the store. Pure rules over a few values, so tables
// can check them without the panel.
class AskProviderMenu
{
public:
    struct Item
    {
        enum class Kind { claudeCode, autoModel, savedModel, settings };
        Kind kind = Kind::claudeCode;
        QString title; // outside text for saved models: show it as plain text
        QString modelId; // the automatic or saved model's id
        bool checked = false;
        bool enabled = true;
        bool operator==(const Item&) const = default;
    };

    struct State
    {
        std::optional<AIProvider> inUse; // the ready provider; none while asking cannot answer
        bool cliFound = false;
        bool hasKey = false;
        QString openRouterModel;
        QStringList savedModels; // as stored
    };

    // The stored entries worth listing: neither blank nor "auto" once trimmed, shown and compared as stored.
    static QStringList shownSavedModels(const QStringList& stored);

    static State state(const ClaudeSettingsStore& store);
    // "Claude Code", the automatic model, each saved model, then the settings link.
    static QList<Item> items(
        const State& state, const std::function<QString(const QString&)>& modelName, const QString& autoDetail);
    static QList<Item> items(const ClaudeSettingsStore& store);

    // Carries out a choice; a checked item changes nothing. Gives true when the settings window should open.
    static bool choose(ClaudeSettingsStore& store, const Item& item);
};
