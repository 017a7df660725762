/*
 * Runs the settings migration between two temporary INI files and checks which keys arrive and
 * whether the flag is set. Each test gets a fresh pair, fills it, calls migrateIfNeeded and reads
 * the result from the store.
 */
#include "App/LegacyDefaults.h"

#include "Support/TestSupport.h"

#include <QSettings>

#include <gtest/gtest.h>

class LegacyDefaultsTest : public ::testing::Test
{
protected:
    // Must stay declared before the two settings objects: their initializers take paths from it,
    // and reverse destruction lets them write out before the folder goes.
    std::unique_ptr<QTemporaryDir> m_dir = TestSupport::makeTempDir();
    QSettings store { m_dir->filePath(QStringLiteral("store.ini")), QSettings::IniFormat };
    QSettings legacy { m_dir->filePath(QStringLiteral("legacy.ini")), QSettings::IniFormat };
    const QString own = QStringLiteral("org.verdanth.Verdanth");
};

TEST_F(LegacyDefaultsTest, CopiesMissingKeysOnceAndKeepsCurrentValues)
{
    legacy.setValue(QStringLiteral("copy.format"), QStringLiteral("markdown"));
    legacy.setValue(QStringLiteral("settings.selectedTab"), QStringLiteral("reader"));
    store.setValue(QStringLiteral("copy.format"), QStringLiteral("plain"));

    LegacyDefaults::migrateIfNeeded(store, legacy, own);
    EXPECT_TRUE(store.value(LegacyDefaults::kFlagKey).toBool());
    EXPECT_EQ(store.value(QStringLiteral("copy.format")).toString(), QStringLiteral("plain"));
    EXPECT_EQ(store.value(QStringLiteral("settings.selectedTab")).toString(), QStringLiteral("reader"));

    // A later change of the legacy domain is never copied again.
    legacy.setValue(QStringLiteral("welcome.webWithDC"), true);
    // Legacy still holds "reader", so a second copy would bring this key back and fail the last
    // check.
    store.remove(QStringLiteral("settings.selectedTab"));
    LegacyDefaults::migrateIfNeeded(store, legacy, own);
    EXPECT_FALSE(store.contains(QStringLiteral("welcome.webWithDC")));
    EXPECT_FALSE(store.contains(QStringLiteral("settings.selectedTab")));
}

TEST_F(LegacyDefaultsTest, FlagIsSetEvenWithoutLegacyValues)
{
    LegacyDefaults::migrateIfNeeded(store, legacy, own);
    // An empty legacy domain counts as migrated too, so values appearing there later stay out.
    EXPECT_TRUE(store.value(LegacyDefaults::kFlagKey).toBool());
}

TEST_F(LegacyDefaultsTest, SkippedWhenRunningUnderLegacyIdentifier)
{
    legacy.setValue(QStringLiteral("copy.format"), QStringLiteral("markdown"));
    LegacyDefaults::migrateIfNeeded(store, legacy, QString::fromLatin1(LegacyDefaults::kLegacyIdentifier));
    // Only the identifier differs from the copying case; without the flag, a later migration
    // remains possible.
    EXPECT_FALSE(store.contains(LegacyDefaults::kFlagKey));
    EXPECT_FALSE(store.contains(QStringLiteral("copy.format")));
}
