/*
 * Checks the reader's settings at two levels: the plain value, with its presets, themes and page
 * JSON, and the store, which loads that value from one JSON row of the setting table and saves
 * changes back to it. Store tests either plant a raw row or let a first store write one, then
 * build another store on the same database to see what survived. Each database sits in its own
 * temporary directory, so no test reads another's row. Tests that need no persistence pass a null
 * database and work in memory.
 */
#include "Features/Reader/ReaderSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Opens a database in the lib folder of the given directory. EXPECT records a failed open but does
// not leave the function, so null comes back and callers assert the pointer before using it.
std::shared_ptr<AppDatabase> openDatabase(const QTemporaryDir& dir)
{
    auto database = AppDatabase::open(AppPaths(dir.filePath(QStringLiteral("lib"))));
    EXPECT_TRUE(database.ok());
    return database ? *database : nullptr;
}

// Plants raw JSON under the key the store reads, going round the store's own writing, so that a
// test decides the exact text to be loaded, broken text included.
void storeRow(AppDatabase& database, const QByteArray& json)
{
    auto saved = database.writer().write([&](SqliteConnection& c) -> Status {
        auto statement = c.prepare(QStringLiteral("INSERT OR REPLACE INTO setting(key, value) VALUES (?, ?)"));
        if (!statement)
            return fail(statement.error());
        return statement->bindAll(QStringLiteral("reader.settings"), QString::fromUtf8(json)).run();
    });
    // A fatal assertion ends only this helper; the calling test goes on.
    ASSERT_TRUE(saved.ok());
}

// A failed read and a missing row both come back as nullopt, so callers that expect no row assert
// beforehand that the database opened.
std::optional<QString> storedRow(AppDatabase& database)
{
    auto row = database.writer().read([](SqliteConnection& c) {
        return c.textColumn(QStringLiteral("SELECT value FROM setting WHERE key = 'reader.settings'"));
    });
    if (!row || row->isEmpty())
        return std::nullopt;
    return row->first();
}

// A font size of 23 and red letters switched off differ from the default settings (18 and on), so
// a preset that was reset to defaults on the way shows up when the lists are compared.
ReaderPreset customPreset(const QString& id, const QString& font)
{
    ReaderPreset preset;
    preset.id = id;
    preset.name = QStringLiteral("Mine ") + id;
    preset.layout.fontFamily = font;
    preset.layout.fontSize = 23;
    preset.layout.redLetters = false;
    return preset;
}

// Dark midnight, no deuterocanon, two custom presets: what a user would hate to lose.
ReaderSettings userSettings()
{
    ReaderSettings settings;
    settings.appearance = AppearanceMode::dark;
    settings.darkTheme = ReaderTheme::midnight;
    settings.showDeuterocanon = false;
    // The two presets differ in id, name and font, so a swapped order or one preset stored twice
    // also fails the comparison.
    settings.customPresets = { customPreset(QStringLiteral("a1"), QStringLiteral("Georgia, serif")),
        customPreset(QStringLiteral("b2"), QStringLiteral("Charter, Georgia, serif")) };
    return settings;
}

// Goes through the real toJson, so tests of bad fields start from a row whose other keys are all
// valid.
QJsonObject userRow()
{
    return userSettings().toJson();
}

// The same object gives the same text each time, which lets a test compare the stored row with it
// as a string.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(ReaderSettings, DefaultsAreComfortableInSystemAppearance)
{
    const ReaderSettings settings;
    EXPECT_EQ(settings.appearance, AppearanceMode::system);
    EXPECT_EQ(settings.lightTheme, ReaderTheme::light);
    EXPECT_EQ(settings.darkTheme, ReaderTheme::dark);
    EXPECT_EQ(settings.presetId, QStringLiteral("comfortable"));
    // Ties the default layout to the second entry of the built-in list: a preset inserted ahead of
    // it breaks this line.
    EXPECT_EQ(settings.layout, ReaderPreset::builtIns().at(1).layout);
    EXPECT_EQ(settings.layout.fontSize, 18);
    EXPECT_EQ(settings.layout.lineHeight, 1.6);
    EXPECT_EQ(settings.layout.paragraphSpacing, 0.6);
    EXPECT_EQ(settings.layout.maxWidth, 38);
    EXPECT_EQ(settings.layout.margin, 32);
    EXPECT_TRUE(settings.customPresets.isEmpty());
    EXPECT_TRUE(settings.showDeuterocanon);
}

// The two slots get different themes, neither of them the default, so the result tells which slot
// was read. The fixed modes are paired with the opposite scheme: a lookup that still followed the
// scheme would give midnight where sepia is expected.
TEST(ReaderSettings, ThemeInForceFollowsAppearanceAndScheme)
{
    ReaderSettings settings;
    settings.lightTheme = ReaderTheme::sepia;
    settings.darkTheme = ReaderTheme::midnight;
    const struct
    {
        AppearanceMode mode;
        ColorScheme scheme;
        ReaderTheme expected;
    } cases[] = {
        { AppearanceMode::system, ColorScheme::light, ReaderTheme::sepia },
        { AppearanceMode::system, ColorScheme::dark, ReaderTheme::midnight },
        { AppearanceMode::light, ColorScheme::dark, ReaderTheme::sepia },
        { AppearanceMode::dark, ColorScheme::light, ReaderTheme::midnight },
    };
    for (const auto& c : cases) {
        settings.appearance = c.mode;
        EXPECT_EQ(settings.theme(c.scheme), c.expected) << ReaderAppearance::rawValue(c.mode).toStdString();
    }
}

TEST(ReaderSettings, PageSettingsCarryThemeLayoutAndSwitches)
{
    // Contrast is in neither theme slot of default settings, so finding it in the result shows
    // that the argument decides the theme.
    const QJsonObject js = ReaderSettings().jsSettings(ReaderTheme::contrast);
    // Thirteen is the eight keys read one by one plus the five switches of the loop, so a key
    // added to the page settings fails here although nothing below looks for it.
    EXPECT_EQ(js.size(), 13);
    EXPECT_EQ(js.value(QLatin1String("theme")).toString(), QStringLiteral("contrast"));
    EXPECT_EQ(js.value(QLatin1String("font")).toString(), QStringLiteral("ui-serif, \"New York\", Georgia, serif"));
    EXPECT_EQ(js.value(QLatin1String("size")).toDouble(), 18);
    EXPECT_EQ(js.value(QLatin1String("line")).toDouble(), 1.6);
    EXPECT_EQ(js.value(QLatin1String("para")).toDouble(), 0.6);
    EXPECT_EQ(js.value(QLatin1String("width")).toDouble(), 38);
    EXPECT_EQ(js.value(QLatin1String("margin")).toDouble(), 32);
    // Compared as a JSON value: a missing key would pass as false if it were read with toBool.
    EXPECT_EQ(js.value(QLatin1String("justify")), QJsonValue(false));
    for (const char* key : { "verseNumbers", "headings", "footnotes", "redLetters", "noteMarkers" })
        EXPECT_EQ(js.value(QLatin1String(key)), QJsonValue(true)) << key;
}

TEST(ReaderSettings, BuiltInPresetSetsOnlyNumbersAndCustomPresetSetsEverything)
{
    ReaderSettings settings;
    // Font and verse numbers are moved off their defaults first, so that values the preset keeps
    // can be told from values it resets.
    settings.layout.fontFamily = QStringLiteral("Charter, Georgia, serif");
    settings.layout.showVerseNumbers = false;
    settings.apply(QStringLiteral("large"));
    EXPECT_EQ(settings.presetId, QStringLiteral("large"));
    EXPECT_EQ(settings.layout.fontFamily, QStringLiteral("Charter, Georgia, serif"));
    EXPECT_FALSE(settings.layout.showVerseNumbers);
    EXPECT_EQ(settings.layout.fontSize, 21);
    EXPECT_EQ(settings.layout.lineHeight, 1.65);
    EXPECT_EQ(settings.layout.paragraphSpacing, 0.6);
    EXPECT_EQ(settings.layout.maxWidth, 40);
    EXPECT_EQ(settings.layout.margin, 40);

    // A custom preset replaces the whole layout, so the font, the red letters and the verse
    // numbers switched off above all follow it.
    const ReaderPreset mine = customPreset(QStringLiteral("mine"), QStringLiteral("Georgia, serif"));
    settings.customPresets.append(mine);
    settings.apply(QStringLiteral("mine"));
    EXPECT_EQ(settings.layout, mine.layout);
    EXPECT_EQ(settings.presetId, QStringLiteral("mine"));

    // An id that matches no preset leaves the earlier choice in force.
    settings.apply(QStringLiteral("no-such-preset"));
    EXPECT_EQ(settings.presetId, QStringLiteral("mine"));

    // A custom preset that reuses a built-in id is shadowed by the built-in.
    ReaderPreset shadow = customPreset(QStringLiteral("compact"), QStringLiteral("Georgia, serif"));
    settings.customPresets.append(shadow);
    settings.apply(QStringLiteral("compact"));
    // 15 is the built-in's number; the custom preset of the same id would have given 23.
    EXPECT_EQ(settings.layout.fontSize, 15);
    EXPECT_EQ(settings.layout.fontFamily, QStringLiteral("Georgia, serif")) << "kept from the custom preset before";
}

TEST(ReaderSettings, PresetIsDroppedOnlyWhenComparedNumbersChange)
{
    ReaderSettings settings;
    // Spacing goes from 0.6 to 1.0 and justify is switched on, yet the preset stays named: neither
    // takes part in the comparison.
    settings.layout.paragraphSpacing = 1.0;
    settings.layout.justify = true;
    settings.clearPresetIfModified();
    EXPECT_EQ(settings.presetId, QStringLiteral("comfortable"));

    // Font size is compared, so one step from 18 to 19 is enough to drop the name.
    settings.layout.fontSize = 19;
    settings.clearPresetIfModified();
    EXPECT_FALSE(settings.presetId);
    settings.layout.fontSize = 18;
    settings.clearPresetIfModified();
    EXPECT_FALSE(settings.presetId) << "setting the number back does not bring the preset back";

    // A deleted preset still named stays named.
    settings.presetId = QStringLiteral("deleted-preset");
    // No preset has this id, so there are no numbers to hold 30 against and the name is left as it
    // is.
    settings.layout.fontSize = 30;
    settings.clearPresetIfModified();
    EXPECT_EQ(settings.presetId, QStringLiteral("deleted-preset"));
}

TEST(ReaderSettings, UserPresetsAreSavedTrimmedAndDeletedById)
{
    ReaderSettings settings;
    settings.layout.fontFamily = QStringLiteral("Georgia, serif");
    // The name is trimmed before it is judged: spaces and tabs alone give no id and add no preset.
    EXPECT_FALSE(settings.addCustomPreset(QStringLiteral(" \t  ")));
    EXPECT_TRUE(settings.customPresets.isEmpty());

    const std::optional<QString> id = settings.addCustomPreset(QStringLiteral("\t Evening  "));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36);
    ASSERT_EQ(settings.customPresets.size(), 1);
    EXPECT_EQ(settings.customPresets.first().name, QStringLiteral("Evening"));
    // The new preset takes the layout in force at that moment, the changed font included.
    EXPECT_EQ(settings.customPresets.first().layout, settings.layout);
    EXPECT_FALSE(settings.customPresets.first().builtIn);

    // A second preset shows that removal goes by id and does not simply empty the list.
    settings.addCustomPreset(QStringLiteral("Other"));
    settings.presetId = *id;
    settings.removeCustomPresets(*id);
    ASSERT_EQ(settings.customPresets.size(), 1);
    EXPECT_EQ(settings.customPresets.first().name, QStringLiteral("Other"));
    EXPECT_EQ(settings.presetId, *id) << "the deleted preset stays named";
}

TEST(ReaderSettingsStore, WithoutDatabaseHoldsDefaultsAndKeepsChangesInMemory)
{
    // Without a database the store has nothing to load and nowhere to save, but updates still
    // change its value and still signal.
    ReaderSettingsStore store(nullptr);
    EXPECT_EQ(store.settings(), ReaderSettings());
    QSignalSpy changed(&store, &ReaderSettingsStore::settingsChanged);
    store.update([](ReaderSettings& s) { s.lightTheme = ReaderTheme::sepia; });
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.settings().lightTheme, ReaderTheme::sepia);
}

TEST(ReaderSettingsStore, ChangesAreSavedAndLoadedBackWithUnknownKeysKept)
{
    // The directory is declared before the database inside it, so it is destroyed after it.
    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    {
        // The inner scope ends this store before the row is read, so what the later store holds
        // can have come only from the database.
        ReaderSettingsStore store(database);
        EXPECT_EQ(store.settings(), ReaderSettings());
        EXPECT_FALSE(storedRow(*database)) << "loading must not write";

        ReaderSettings next = userSettings();
        // A cleared preset id is left out of the row, not written as null. Loading must then keep
        // it cleared and not fill in the default, comfortable.
        next.presetId.reset();
        next.layout.fontSize = 21;
        // Keys the settings do not know travel in extra and are written back, so saving does not
        // drop them.
        next.extra.insert(QStringLiteral("futureKey"), QStringLiteral("kept"));
        store.setSettings(next);
    }
    const std::optional<QString> row = storedRow(*database);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->contains(QLatin1String("presetId"))) << row->toStdString();

    ReaderSettingsStore reloaded(database);
    ReaderSettings expected = userSettings();
    expected.presetId.reset();
    expected.layout.fontSize = 21;
    expected.extra.insert(QStringLiteral("futureKey"), QStringLiteral("kept"));
    EXPECT_EQ(reloaded.settings(), expected);
}

TEST(ReaderSettingsStore, EqualValueNeitherNotifiesNorWrites)
{
    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    ReaderSettingsStore store(database);
    QSignalSpy changed(&store, &ReaderSettingsStore::settingsChanged);
    // This equals what the store loaded from an empty database, so the call must end before it
    // signals or saves. Had it saved, a row would exist where there was none.
    store.setSettings(ReaderSettings());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(storedRow(*database));
}

// One bad key used to cost the whole row, and the next change then wrote defaults over the user's presets.
TEST(ReaderSettingsStore, BadFieldsFallBackAloneAndEveryValidPresetSurvives)
{
    // Builds the user's row with a single key replaced. An undefined value asks for the key to be
    // taken out, which gives the missing-key case.
    const auto withKey = [](const char* key, const QJsonValue& value) {
        QJsonObject object = userRow();
        if (value.isUndefined())
            object.remove(QLatin1String(key));
        else
            object.insert(QLatin1String(key), value);
        return object;
    };
    // One layout key is missing and another is changed to 20. The 20 must still load, which shows
    // that a layout is repaired key by key and not replaced as a whole.
    QJsonObject layoutMissingKey = ReaderLayout().toJson();
    layoutMissingKey.remove(QStringLiteral("redLetters"));
    layoutMissingKey.insert(QStringLiteral("fontSize"), 20);
    QJsonArray presetsWithBadOne = userRow().value(QLatin1String("customPresets")).toArray();
    // Inserting at 1 and appending at the end gives good, bad, good, bad: a preset whose name is a
    // number at index 1 and a plain string at index 3. Those are the positions the log has to
    // name, while the presets at 0 and 2 survive.
    presetsWithBadOne.insert(1,
        QJsonObject { { QStringLiteral("id"), QStringLiteral("p") }, { QStringLiteral("name"), 3 },
            { QStringLiteral("layout"), ReaderLayout().toJson() }, { QStringLiteral("builtIn"), false } });
    presetsWithBadOne.append(QStringLiteral("not a preset"));

    const struct
    {
        const char* name;
        QJsonObject row;
        // The path expected after the fixed start of the log line, dotted for a nested key and
        // with an index for an array entry.
        const char* logged;
        // Some cases change nothing here: userSettings() leaves the light theme, the preset id and
        // the layout at their defaults, so falling back gives the same value.
        std::function<void(ReaderSettings&)> expect; // applied to userSettings()
    } cases[] = {
        { "UnknownAppearance", withKey("appearance", QStringLiteral("auto")), "appearance",
            [](ReaderSettings& s) { s.appearance = AppearanceMode::system; } },
        { "UnknownTheme", withKey("darkTheme", QStringLiteral("neon")), "darkTheme",
            [](ReaderSettings& s) { s.darkTheme = ReaderTheme::dark; } },
        { "MissingLightTheme", withKey("lightTheme", QJsonValue::Undefined), "lightTheme", [](ReaderSettings&) {} },
        { "PresetIdNumber", withKey("presetId", 4), "presetId", [](ReaderSettings&) {} },
        { "LayoutMissingKey", withKey("layout", layoutMissingKey), "layout.redLetters",
            [](ReaderSettings& s) { s.layout.fontSize = 20; } },
        { "LayoutNotObject", withKey("layout", 7), "layout", [](ReaderSettings&) {} },
        { "BadCustomPresets", withKey("customPresets", presetsWithBadOne), "customPresets[1], customPresets[3]",
            [](ReaderSettings&) {} },
        { "DeuterocanonAsText", withKey("showDeuterocanon", QStringLiteral("yes")), "showDeuterocanon",
            [](ReaderSettings& s) { s.showDeuterocanon = true; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        auto database = openDatabase(*dir);
        ASSERT_TRUE(database);
        storeRow(*database, compact(c.row));
        ReaderSettingsStore store(database);
        ReaderSettings expected = userSettings();
        c.expect(expected);
        EXPECT_EQ(store.settings(), expected);
        EXPECT_EQ(storedRow(*database), QString::fromUtf8(compact(c.row))) << "loading leaves the row alone";
        EXPECT_TRUE(ShellTestEnvironment::logText().contains(
            QStringLiteral("Reading reader settings: unreadable ") + QLatin1String(c.logged)));

        // The next change keeps the presets that were readable.
        store.update([](ReaderSettings& s) { s.lightTheme = ReaderTheme::paper; });
        // Reads the row that the update has just written. Had the bad field cost the whole value,
        // defaults without presets would have been saved by now.
        ReaderSettingsStore reloaded(database);
        EXPECT_EQ(reloaded.settings().customPresets, userSettings().customPresets);
    }

    // Text that is no JSON and JSON that is no object leave no field to rescue, so the whole value
    // falls back to the defaults.
    for (const QByteArray& row : { QByteArray("{not json"), QByteArray("[1,2]") }) {
        auto dir = TestSupport::makeTempDir();
        auto database = openDatabase(*dir);
        ASSERT_TRUE(database);
        storeRow(*database, row);
        ReaderSettingsStore store(database);
        EXPECT_EQ(store.settings(), ReaderSettings()) << row.toStdString();
    }
}

// A restored or hand-edited row must not make the page unusable.
TEST(ReaderSettingsStore, StoredNumbersAreClampedToTheSliderRanges)
{
    QJsonObject row = userRow();
    QJsonObject layout = row.value(QLatin1String("layout")).toObject();
    // The layout gets a value beyond one end of four ranges: 400 comes down to 44, 0 goes up to
    // 1.1, -3 up to 24 and 1e9 down to 120.
    layout.insert(QStringLiteral("fontSize"), 400);
    layout.insert(QStringLiteral("lineHeight"), 0);
    // This one is within its range but a hair above 1.45, so it tests the rounding and not the
    // clamping.
    layout.insert(QStringLiteral("paragraphSpacing"), 1.4500000000000002);
    layout.insert(QStringLiteral("maxWidth"), -3);
    layout.insert(QStringLiteral("margin"), 1e9);
    row.insert(QStringLiteral("layout"), layout);
    QJsonArray presets = row.value(QLatin1String("customPresets")).toArray();
    QJsonObject hugePreset = presets.at(0).toObject();
    QJsonObject hugeLayout = hugePreset.value(QLatin1String("layout")).toObject();
    // Layouts inside custom presets pass the same limits: 0.5 is raised to 12.
    hugeLayout.insert(QStringLiteral("fontSize"), 0.5);
    // Qt's JSON objects and arrays are values, so each changed copy has to be put back into its
    // parent: layout into preset, preset into array, array into row.
    hugePreset.insert(QStringLiteral("layout"), hugeLayout);
    presets.replace(0, hugePreset);
    row.insert(QStringLiteral("customPresets"), presets);

    auto dir = TestSupport::makeTempDir();
    auto database = openDatabase(*dir);
    ASSERT_TRUE(database);
    storeRow(*database, compact(row));
    ReaderSettingsStore store(database);
    const ReaderLayout& loaded = store.settings().layout;
    EXPECT_EQ(loaded.fontSize, 44);
    EXPECT_EQ(loaded.lineHeight, 1.1);
    EXPECT_EQ(loaded.paragraphSpacing, 1.45);
    EXPECT_EQ(loaded.maxWidth, 24);
    EXPECT_EQ(loaded.margin, 120);
    ASSERT_EQ(store.settings().customPresets.size(), 2);
    EXPECT_EQ(store.settings().customPresets.at(0).layout.fontSize, 12);
}

// Twelve steps of 0.05 from 1.1 give 1.7000000000000006, which the "xlarge" preset's 1.7 never equals.
TEST(ReaderSettingsStore, SteppedSliderValuesAreRoundedSoPresetsStillMatch)
{
    double stepped = 1.1;
    for (int i = 0; i < 12; ++i)
        stepped += 0.05;
    ASSERT_NE(stepped, 1.7) << "the float sum must show the fault for this test to mean anything";

    // With no database there is no save and load in between, so the rounding must happen in update
    // itself.
    ReaderSettingsStore store(nullptr);
    store.update([](ReaderSettings& s) { s.apply(QStringLiteral("xlarge")); });
    // First shows that a real change, 1.7 to 2.0, drops the preset. Otherwise the last check could
    // pass merely because line height was not compared at all.
    store.update([&](ReaderSettings& s) { s.layout.lineHeight = 2.0; });
    store.update([](ReaderSettings& s) { s.clearPresetIfModified(); });
    EXPECT_FALSE(store.settings().presetId);

    // Names the preset again and brings back its 1.7 before the stepped value is put in.
    store.update([](ReaderSettings& s) { s.apply(QStringLiteral("xlarge")); });
    store.update([&](ReaderSettings& s) { s.layout.lineHeight = stepped; });
    EXPECT_EQ(store.settings().layout.lineHeight, 1.7);
    store.update([](ReaderSettings& s) { s.clearPresetIfModified(); });
    EXPECT_EQ(store.settings().presetId, QStringLiteral("xlarge"));
}
