// Runs with no session bus at all (run-without-keyring.sh): the keyring cannot be reached.
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Core/Support/AppPaths.h"
#include "Support/ScopedEnv.h"

#include <QDirIterator>

#include <gtest/gtest.h>

TEST(OpenRouterWithoutKeyring, SavingFailsClearlyAndWritesNothing)
{
    // With a bus address set, save() could reach a real keyring and put the test key there, so the
    // test stops before it saves anything.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through run-without-keyring.sh";
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    ASSERT_FALSE(OpenRouterKeyStore::overrideMode());

    const Status saved = OpenRouterKeyStore::save(QStringLiteral("sk-or-v1-secret"));
    ASSERT_FALSE(saved.ok());
    const QString message = saved.error().message;
    // The message joins the store's own wording with the D-Bus library's reason. Only the
    // beginning is compared, because the rest of that reason depends on the environment.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't save the key in the keyring: Cannot autolaunch D-Bus")))
        << message.toStdString();
    EXPECT_FALSE(OpenRouterKeyStore::load());

    // No clear-text copy anywhere under the home folder.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // Hidden entries are included because settings and data usually live in dot folders. Files
    // that cannot be opened are passed over.
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("sk-or-v1-secret")) << path.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(AppPaths::shared().openRouterKeyFile()));

    // The variable has to work without a keyring, and remove() must return normally when there is
    // nothing to reach.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-env");
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-env"));
    OpenRouterKeyStore::remove(); // reports nothing
}
