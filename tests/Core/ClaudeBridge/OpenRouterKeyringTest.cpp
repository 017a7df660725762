// Runs against a real Secret Service: tests/Core/ClaudeBridge/run-with-keyring.sh gives this process a
// private session bus with an unlocked gnome-keyring and a fresh home.
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Core/Support/AppPaths.h"
#include "Support/Eventually.h"
#include "Support/ScopedEnv.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using Attributes = QMap<QString, QString>;

// The keyring items that hold Verdanth's key, found by the attributes qtkeychain gives them.
QList<QDBusObjectPath> storedItems()
{
    // The tests ask the Secret Service directly, past OpenRouterKeyStore, so a duplicate or a
    // leftover item shows up even when load() gives the right answer.
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"));
    const Attributes attributes { { QStringLiteral("server"), QString::fromLatin1(OpenRouterKeyStore::kService) },
        { QStringLiteral("user"), QString::fromLatin1(OpenRouterKeyStore::kAccount) } };
    const QDBusMessage reply = service.call(QStringLiteral("SearchItems"), QVariant::fromValue(attributes));
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from a void
    // function and this one returns a list.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QList<QDBusObjectPath> items;
    // SearchItems answers with two lists of paths, one for unlocked items and one for locked ones.
    // Both are joined, so an item counts whatever its lock state.
    for (const QVariant& list : reply.arguments())
        items += qdbus_cast<QList<QDBusObjectPath>>(list);
    return items;
}

QString labelOf(const QDBusObjectPath& item)
{
    QDBusInterface properties(
        QStringLiteral("org.freedesktop.secrets"), item.path(), QStringLiteral("org.freedesktop.Secret.Item"));
    return properties.property("Label").toString();
}

} // namespace

TEST(OpenRouterKeyring, SavesLoadsReplacesAndRemovesTheKey)
{
    // QtDBus cannot marshal this map type until it is registered, so this has to run before the
    // first storedItems() call.
    qDBusRegisterMetaType<Attributes>();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through run-with-keyring.sh";
    // A set variable would answer load() in place of the keyring, as the sk-env block further down
    // shows. It is cleared for the whole test, and the next assertion checks that this worked.
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    ASSERT_FALSE(OpenRouterKeyStore::overrideMode());
    // Gives a known empty start, so an item left by an earlier run cannot satisfy the checks
    // below.
    OpenRouterKeyStore::remove();
    EXPECT_FALSE(OpenRouterKeyStore::load());

    QElapsedTimer timer;
    timer.start();
    // The key goes in with a leading blank and a trailing line break and is expected back without
    // them, as happens with a pasted key.
    const Status saved = OpenRouterKeyStore::save(QStringLiteral(" sk-or-v1-first\n"));
    // restart() returns the elapsed time and begins again from zero, so one timer measures both
    // steps. The figures are only printed, since no limit is checked.
    const qint64 writeMs = timer.restart();
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-or-v1-first"));
    const qint64 readMs = timer.elapsed();
    std::cout << "keyring write " << writeMs << " ms, read " << readMs << " ms\n";

    QList<QDBusObjectPath> items = storedItems();
    // Fatal, because items.first() below must not run on an empty list.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(labelOf(items.first()), QStringLiteral("Verdanth.OpenRouter")) << "qtkeychain names the item by service";

    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-or-v1-second")).ok());
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-or-v1-second"));
    EXPECT_EQ(storedItems().size(), 1) << "saving again replaces the item";

    {
        // The variable holds only inside this block. When the scope ends, load() reads the keyring
        // again.
        ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-env");
        EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-env"));
        // This remove still reaches the keyring while the variable hides it. The effect shows only
        // after the block, where load() finds nothing and no item is left.
        OpenRouterKeyStore::remove();
        EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-env")) << "the variable still reads after a remove";
    }
    EXPECT_FALSE(OpenRouterKeyStore::load());
    EXPECT_TRUE(storedItems().isEmpty());
    OpenRouterKeyStore::remove(); // absent: nothing happens

    // Stored first so the blank save has something to remove; on an empty keyring the checks after
    // it would pass for no reason.
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-or-v1-third")).ok());
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("  \n")).ok()) << "a blank key removes the stored one";
    EXPECT_FALSE(OpenRouterKeyStore::load());
    EXPECT_TRUE(storedItems().isEmpty());

    // Nothing of the key was written beside the keyring.
    EXPECT_FALSE(QFileInfo::exists(AppPaths::shared().openRouterKeyFile()));
}

// With the collection locked, whether a key is stored is learned without unlocking, and reading it never holds
// the thread: the event loop turns while the unlock is pending, and an unlock that cannot be had reads as locked.
TEST(OpenRouterKeyring, ALockedCollectionIsFoundWithoutUnlockingAndNeverHoldsTheThread)
{
    qDBusRegisterMetaType<Attributes>();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through run-with-keyring.sh";
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-or-v1-locked")).ok());

    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"));
    // The path of the default collection differs between setups, so it is looked up by its alias.
    const QDBusReply<QDBusObjectPath> collection = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    ASSERT_TRUE(collection.isValid()) << collection.error().message().toStdString();
    // A reply to Lock does not prove that the collection is locked, because the service may answer
    // with a prompt instead. That is why isLocked() is asserted separately.
    const QDBusMessage locked
        = service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath> { collection.value() }));
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
    const auto isLocked = [&] {
        QDBusInterface properties(QStringLiteral("org.freedesktop.secrets"), collection.value().path(),
            QStringLiteral("org.freedesktop.Secret.Collection"));
        return properties.property("Locked").toBool();
    };
    ASSERT_TRUE(isLocked());

    QObject context;
    // The optional keeps "no answer yet" apart from an answer of false.
    std::optional<bool> found;
    OpenRouterKeyStore::findKey(&context, [&](bool answer) { found = answer; });
    EXPECT_FALSE(found) << "answered later, never inside the call";
    ASSERT_EVENTUALLY(found.has_value(), 30000);
    EXPECT_TRUE(*found);
    EXPECT_TRUE(isLocked()) << "finding the key did not unlock anything";

    std::optional<OpenRouterKeyStore::KeyRead> read;
    OpenRouterKeyStore::loadAsync(&context, [&](OpenRouterKeyStore::KeyRead answer) { read = answer; });
    EXPECT_FALSE(read) << "no event loop of its own inside the call";
    // Headless there is no one to unlock it: the read ends locked, or stays pending; the thread runs on either way.
    QElapsedTimer clock;
    clock.start();
    // Each pass gives pending events up to 20 ms, and the loop ends at the answer or after five
    // seconds, so an unlock that never comes cannot hang the test.
    while (!read && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::cout << "locked read: "
              << (read ? (read->locked ? "locked"
                          : read->key  ? "key"
                                       : "none")
                       : "pending")
              << " after " << clock.elapsed() << " ms\n";
    // A read still pending is accepted. An answered one must be locked or carry the stored key; an
    // answer with neither fails, since a locked keyring must not look like a missing key.
    if (read) {
        EXPECT_TRUE(read->locked || read->key == QStringLiteral("sk-or-v1-locked"));
    }
}
