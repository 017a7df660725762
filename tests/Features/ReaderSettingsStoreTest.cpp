#include "Features/Reader/ReaderSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<AppDatabase> openDatabase(const QTemporaryDir& dir)
{
    auto database = AppDatabase::open(AppPaths(dir.filePath(QStringLiteral("lib"))));
    EXPECT_TRUE(database.ok());
    return database ? *database : nullptr;
}

void storeRow(AppDatabase& database, const QByteArray& json)
{
    auto saved = database.writer().write([&](SqliteConnection& c) -> Status {
        auto statement = c.prepare(QStringLiteral("INSERT OR REPLACE INTO setting(key, value) VALUES (?, ?)"));
        if (!statement)
            return fail(statement.error());
        return statement->bindAll(QStringLiteral("reader.settings"), QString::fromUtf8(json)).run();
    });
    ASSERT_TRUE(saved.ok());
}

std::optional<QString> storedRow(AppDatabase& database)
{
    auto row = database.writer().read([](SqliteConnection& c) {
        return c.textColumn(QStringLiteral("SELECT value FROM setting WHERE key = 'reader.settings'"));
    });
    if (!row || row->isEmpty())
        return std::nullopt;
    return row->first();
}

QByteArray validRow()
{
    ReaderSettings settings;
    settings.appearance = QStringLiteral("dark");
    settings.darkTheme = QStringLiteral("midnight");
    settings.showDeuterocanon = false;
    return QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(ReaderSettingsStore, WithoutDatabaseHoldsDefaultsAndKeepsChangesInMemory)
{
    ReaderSettingsStore store(nullptr);
    EXPECT_EQ(store.settings(), ReaderSettings());
    EXPECT_EQ(store.settings().presetId, QStringLiteral("comfortable"));
    EXPECT_EQ(store.settings().layout.value(QLatin1String("fontSize")).toDouble(), 18);

    QSignalSpy changed(&store, &ReaderSettingsStore::settingsChanged);
    ReaderSettings next = store.settings();
    next.lightTheme = QStringLiteral("sepia");
    store.setSettings(next);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.settings().lightTheme, QStringLiteral("sepia"));
}

TEST(ReaderSettingsStore, ChangesAreSavedAndLoadedBackWithUnknownKeysKept)
{
    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    {
        ReaderSettingsStore store(database);
        EXPECT_EQ(store.settings(), ReaderSettings());
        EXPECT_FALSE(storedRow(*database)) << "loading must not write";

        ReaderSettings next = store.settings();
        next.appearance = QStringLiteral("light");
        next.presetId.reset();
        next.layout.insert(QStringLiteral("fontSize"), 21.5);
        next.extra.insert(QStringLiteral("futureKey"), QStringLiteral("kept"));
        store.setSettings(next);
    }
    const std::optional<QString> row = storedRow(*database);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->contains(QLatin1String("presetId"))) << row->toStdString();

    ReaderSettingsStore reloaded(database);
    EXPECT_EQ(reloaded.settings().appearance, QStringLiteral("light"));
    EXPECT_FALSE(reloaded.settings().presetId);
    EXPECT_EQ(reloaded.settings().layout.value(QLatin1String("fontSize")).toDouble(), 21.5);
    EXPECT_EQ(reloaded.settings().extra.value(QLatin1String("futureKey")).toString(), QStringLiteral("kept"));
}

TEST(ReaderSettingsStore, EqualValueNeitherNotifiesNorWrites)
{
    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    ReaderSettingsStore store(database);
    QSignalSpy changed(&store, &ReaderSettingsStore::settingsChanged);
    store.setSettings(ReaderSettings());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(storedRow(*database));
}

TEST(ReaderSettingsStore, UnreadableRowsGiveDefaultsAndStayUntouched)
{
    const QByteArray good = validRow();
    auto withKey = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = QJsonDocument::fromJson(good).object();
        if (value.isUndefined())
            object.remove(QLatin1String(key));
        else
            object.insert(QLatin1String(key), value);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    QJsonObject layoutMissingKey = ReaderSettings::defaultLayout();
    layoutMissingKey.remove(QStringLiteral("redLetters"));
    const QJsonObject badPreset { { QStringLiteral("id"), QStringLiteral("p") }, { QStringLiteral("name"), 3 },
        { QStringLiteral("layout"), ReaderSettings::defaultLayout() }, { QStringLiteral("builtIn"), false } };

    const struct
    {
        const char* name;
        QByteArray row;
    } cases[] = {
        { "NotJson", "{not json" },
        { "NotAnObject", "[1,2]" },
        { "UnknownAppearance", withKey("appearance", QStringLiteral("auto")) },
        { "UnknownTheme", withKey("lightTheme", QStringLiteral("neon")) },
        { "MissingDarkTheme", withKey("darkTheme", QJsonValue::Undefined) },
        { "PresetIdNumber", withKey("presetId", 4) },
        { "LayoutMissingKey", withKey("layout", layoutMissingKey) },
        { "BadCustomPreset", withKey("customPresets", QJsonArray { badPreset }) },
        { "DeuterocanonAsText", withKey("showDeuterocanon", QStringLiteral("yes")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        auto database = openDatabase(*dir);
        ASSERT_TRUE(database);
        storeRow(*database, c.row);
        ReaderSettingsStore store(database);
        EXPECT_EQ(store.settings(), ReaderSettings());
        EXPECT_EQ(storedRow(*database), QString::fromUtf8(c.row));
    }

    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    storeRow(*database, withKey("presetId", QJsonValue::Undefined));
    ReaderSettingsStore store(database);
    EXPECT_EQ(store.settings().darkTheme, QStringLiteral("midnight")) << "a row without presetId is readable";
    EXPECT_FALSE(store.settings().presetId);
}
