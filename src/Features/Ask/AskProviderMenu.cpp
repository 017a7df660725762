/*
 * Turns the assistant settings into a list of menu entries and carries out the entry picked.
 * state() copies the few values that matter out of the store, items() builds the list from those
 * values alone, and choose() writes a pick back through the store's own setters, which announce
 * and save it.
 */
#include "Features/Ask/AskProviderMenu.h"

#include "Core/ClaudeBridge/AutoModel.h"
#include "Features/Ask/ClaudeSettingsStore.h"

QStringList AskProviderMenu::shownSavedModels(const QStringList& stored)
{
    QStringList shown;
    for (const QString& id : stored) {
        // The automatic model has a fixed entry of its own in items(), so a stored "auto" would
        // list it twice.
        if (!AutoModel::isAuto(id))
            shown << id;
    }
    return shown;
}

AskProviderMenu::State AskProviderMenu::state(const ClaudeSettingsStore& store)
{
    State state;
    const AIAvailability availability = store.availability();
    // A chosen provider that lacks its tool or key is not ready, so inUse stays empty and items()
    // checks nothing.
    if (availability.kind == AIAvailability::Kind::ready)
        state.inUse = availability.provider;
    state.cliFound = store.cliPath().has_value();
    state.hasKey = store.hasOpenRouterKey();
    state.openRouterModel = store.settings().openRouterModel;
    state.savedModels = store.settings().openRouterSavedModels;
    return state;
}

QList<AskProviderMenu::Item> AskProviderMenu::items(
    const State& state, const std::function<QString(const QString&)>& modelName, const QString& autoDetail)
{
    const bool openRouterInUse = state.inUse == AIProvider::openRouter;
    const QString autoId = QStringLiteral("auto");
    QList<Item> items;
    items << Item { Item::Kind::claudeCode, QStringLiteral("Claude Code"), QString(),
        state.inUse == AIProvider::claudeCode, state.cliFound };
    items << Item { Item::Kind::autoModel, modelName(autoId) + QStringLiteral(" (") + autoDetail + QLatin1Char(')'),
        autoId, openRouterInUse && AutoModel::isAuto(state.openRouterModel), state.hasKey };
    for (const QString& id : shownSavedModels(state.savedModels)) {
        items << Item { Item::Kind::savedModel, modelName(id), id, openRouterInUse && state.openRouterModel == id,
            state.hasKey };
    }
    items << Item { Item::Kind::settings,
        state.hasKey ? QStringLiteral("Choose Another Model…") : QStringLiteral("Set Up OpenRouter…"), QString(), false,
        true };
    return items;
}

QList<AskProviderMenu::Item> AskProviderMenu::items(const ClaudeSettingsStore& store)
{
    return items(
        state(store), [&store](const QString& id) { return store.modelName(id); }, store.autoModelDetail());
}

bool AskProviderMenu::choose(ClaudeSettingsStore& store, const Item& item)
{
    if (item.kind == Item::Kind::settings)
        return true;
    // A disabled entry is refused here too, so a pick without the tool or the key leaves the
    // settings alone.
    if (item.checked || !item.enabled)
        return false;
    if (item.kind == Item::Kind::claudeCode) {
        store.setProvider(AIProvider::claudeCode);
        return false;
    }
    const QString id = item.modelId;
    // The model goes in before the provider: the other way round, listeners would briefly see
    // OpenRouter in use with the previous model.
    store.updateSettings([&id](ClaudeSettings& settings) { settings.openRouterModel = id; });
    store.setProvider(AIProvider::openRouter);
    return false;
}
