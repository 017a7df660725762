/*
 * Looks up, stores and deletes the one API key, trying its sources in a fixed order: the
 * environment's key, the test keyring (asynchronous calls only), the key file in override mode,
 * then the real keyring. The asynchronous calls first search over D-Bus to learn whether an item
 * exists and start a qtkeychain job only when a read is needed; the synchronous ones run such a
 * job in a nested event loop. Saving and removing touch the file or the keyring but not the
 * environment's key, which therefore still wins in load afterwards. The taken key, the test
 * keyring and the test hook are process-wide function statics.
 */
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/ClaudeBridge/KeyHandOver.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Empty functions mean that no test keyring is set; callers check the one they need before using
// it.
OpenRouterKeyStore::TestKeyring& testKeyring()
{
    static OpenRouterKeyStore::TestKeyring keyring;
    return keyring;
}

// Runs `work` on the context's thread after the current call has returned.
void later(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// The Secret Service's search lists locked items too, and never prompts.
struct Search
{
    // False when there was no session bus, an error reply or a reply of another shape. The two
    // flags below are then false as well and say nothing about whether a key exists.
    bool answered = false;
    bool unlocked = false;
    bool locked = false;
};

// `done` runs after this function has returned, on both paths: queued when there is no bus, from
// the watcher otherwise. The watcher is a child of the context, so a context that goes away takes
// the pending answer with it.
void searchKeyring(QObject* context, std::function<void(Search)> done)
{
    // Qt D-Bus can send this map only once its type is registered; the static makes that happen a
    // single time.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return later(context, [done = std::move(done)] { done({}); });
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("SearchItems"));
    // Both attributes must equal those the item was stored with, or the search comes back empty
    // although a key exists.
    const QMap<QString, QString> attributes { { QStringLiteral("server"),
                                                  QString::fromLatin1(OpenRouterKeyStore::kService) },
        { QStringLiteral("user"), QString::fromLatin1(OpenRouterKeyStore::kAccount) } };
    call << QVariant::fromValue(attributes);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        Search search;
        // The reply carries two lists of item paths, the unlocked ones first and the locked ones
        // second.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
            search.answered = true;
            search.unlocked = !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).isEmpty();
            search.locked = !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
        }
        done(search);
    });
}

// Filled by takeKeyFromEnvironment and read through environmentKey once the variable itself is
// gone.
QString& takenKey()
{
    static QString key;
    return key;
}

std::function<void(const QString&)>& beforeReplaceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// Runs a keyring job to its end in a local event loop and leaves the finished job to the caller.
void runToEnd(QKeychain::Job& job)
{
    // The callers keep the job on their stack and read its error and text after the loop, so it
    // must not delete itself.
    job.setAutoDelete(false);
    // Without a usable keyring the job then fails instead of falling back to plain text storage.
    job.setInsecureFallback(false);
    job.setKey(QLatin1String(OpenRouterKeyStore::kAccount));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Timers and D-Bus replies still run while this waits, but clicks and key presses are held
    // back, so the user can't start a second action from inside the call.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

// The key goes to a private temporary file first (created 0600 with O_EXCL, so it is never readable by others,
// whatever the umask), is flushed, and then replaces the key file in one rename.
Status writeKeyFile(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder)));
    // mkostemp writes the real name over the six X characters in place, so `pattern` names the
    // file from then on. It lies beside the key file because a rename can't cross file systems.
    QByteArray pattern = QFile::encodeName(path) + ".tmp-XXXXXX";
    // Close-on-exec keeps the descriptor out of any program started meanwhile.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(QStringLiteral("The key file could not be created"), errno), errno);
    const QString temporary = QFile::decodeName(pattern);
    // For failures while the descriptor is open. errno is copied first, since close and unlink may
    // overwrite it before the message is built.
    auto abandon = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.constData());
        return fail(systemError(what, error), error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return abandon(QStringLiteral("The key file's permissions could not be set"));
    qint64 written = 0;
    // One write may take only part of the data: if 25 of 40 bytes go out, the next round starts at
    // offset 25 with 15 left. An interrupted write is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(QStringLiteral("The key file could not be written"));
        written += n;
    }
    // The data has to reach the disk before the rename; otherwise a crash could leave the key's
    // name on an empty or partial file.
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("The key file could not be written"));
    // A close can still report a late write error. The descriptor must not be closed a second
    // time, so this path cleans up without `abandon`.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return fail(systemError(QStringLiteral("The key file could not be written"), error), error);
    }
    // At this point the temporary file is complete and closed, while the key file still has its
    // old content.
    if (beforeReplaceHook())
        beforeReplaceHook()(temporary);
    // Readers see either the old key or the new one, and a failed rename leaves the old file in
    // place.
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return fail(systemError(QStringLiteral("The key file could not be replaced"), error), error);
    }
    return {};
}

// The keyring's libraries keep their own files below HOME (GLib falls back to $HOME/.cache for its runtime folder):
// with HOME empty or relative, they would land below whatever folder the program was started in. There is no
// keyring to reach then, and no key in it.
bool keyringReachable()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return true;
    static bool logged = false;
    // exchange returns the previous value, so the line is logged on the first call only, however
    // often the keyring is asked for.
    if (!std::exchange(logged, true))
        AppLog::info(QStringLiteral("The keyring is not used: HOME is not set to a folder."));
    return false;
}

// A file that can't be opened, isn't valid UTF-8 or holds only white space gives no key.
std::optional<QString> readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // it. Being stateless, the decoder also counts a sequence cut off at the end as an error.
    const QString text = QString(decoder.decode(file.readAll())).trimmed();
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

// The handed-over key is taken first and the plain variable second, so the variable wins when both
// are present.
void OpenRouterKeyStore::takeKeyFromEnvironment()
{
    if (qEnvironmentVariableIsSet(kHandOverVariable)) {
        const QByteArray descriptor = qgetenv(kHandOverVariable);
        // Removed whether or not the hand-over succeeds: the descriptor number would mean nothing
        // to a child process.
        qunsetenv(kHandOverVariable);
        if (const auto handed = KeyHandOver::receive(descriptor))
            takenKey() = QString::fromUtf8(*handed);
    }
    const QString key = qEnvironmentVariable(kEnvironmentVariable);
    // A variable that is set but empty doesn't displace a key that was just handed over.
    if (key.isEmpty())
        return;
    takenKey() = key;
    qunsetenv(kEnvironmentVariable);
}

QString OpenRouterKeyStore::environmentKey()
{
    const QString live = qEnvironmentVariable(kEnvironmentVariable);
    return live.isEmpty() ? takenKey() : live;
}

void OpenRouterKeyStore::forgetTakenKeyForTesting()
{
    takenKey().clear();
}

// Three answers: true and false are final, none means that the keyring or its test replacement has
// to be asked.
std::optional<bool> OpenRouterKeyStore::presenceWithoutKeyring()
{
    if (!environmentKey().isEmpty())
        return true;
    // Checked before the file, because a unit-test host is in override mode and would otherwise
    // never reach the test keyring.
    if (testKeyring().find)
        return std::nullopt;
    if (const auto file = overrideFile())
        return readKeyFile(*file).has_value();
    if (!keyringReachable())
        return false;
    return std::nullopt;
}

void OpenRouterKeyStore::findKey(QObject* context, std::function<void(bool)> done)
{
    if (const auto known = presenceWithoutKeyring())
        return later(context, [done = std::move(done), found = *known] { done(found); });
    if (testKeyring().find) {
        // The test keyring may answer after the context is gone; the guarded pointer then drops
        // the answer. An immediate answer is queued, so `done` doesn't run inside findKey.
        QPointer<QObject> receiver(context);
        return testKeyring().find([receiver, done = std::move(done)](bool found) {
            if (receiver)
                later(receiver, [done, found] { done(found); });
        });
    }
    QPointer<QObject> receiver(context);
    searchKeyring(context, [receiver, done = std::move(done)](Search search) mutable {
        if (search.answered || !receiver)
            return done(search.unlocked || search.locked);
        // No Secret Service answered (an older KWallet keeps qtkeychain's items elsewhere): only a read can tell.
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        // The job has no parent and frees itself when finished, so its result is read inside the
        // handler below.
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QLatin1String(kAccount));
        QObject::connect(job, &QKeychain::Job::finished, receiver, [job, done = std::move(done)] {
            // A refusal counts as a stored key, since access was denied to something; a missing
            // entry or another error counts as none.
            done((job->error() == QKeychain::NoError && !job->textData().isEmpty())
                || job->error() == QKeychain::AccessDenied || job->error() == QKeychain::AccessDeniedByUser);
        });
        job->start();
    });
}

void OpenRouterKeyStore::loadAsync(QObject* context, std::function<void(KeyRead)> done)
{
    const QString fromEnvironment = environmentKey();
    if (!fromEnvironment.isEmpty())
        return later(context, [done = std::move(done), fromEnvironment] { done({ fromEnvironment, false }); });
    if (testKeyring().read) {
        QPointer<QObject> receiver(context);
        return testKeyring().read([receiver, done = std::move(done)](KeyRead read) {
            if (receiver)
                later(receiver, [done, read] { done(read); });
        });
    }
    // The file is read now, on the calling thread; only the delivery of the result is put off.
    if (const auto file = overrideFile())
        return later(context, [done = std::move(done), key = readKeyFile(*file)] { done({ key, false }); });
    if (!keyringReachable())
        return later(context, [done = std::move(done)] { done({}); });
    QPointer<QObject> receiver(context);
    searchKeyring(context, [receiver, done = std::move(done)](Search search) mutable {
        // Nothing stored: no job, so no unlock prompt for a key that is not there.
        if (search.answered && !search.unlocked && !search.locked)
            return done({});
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QLatin1String(kAccount));
        // False when the search went unanswered: a failed read is then reported as no key, not as
        // a locked one.
        const bool stored = search.unlocked || search.locked;
        QObject::connect(job, &QKeychain::Job::finished, receiver, [job, stored, done = std::move(done)] {
            const QString key = job->error() == QKeychain::NoError ? job->textData() : QString();
            if (!key.isEmpty())
                return done({ key, false });
            // The item is there but could not be read: the unlock was refused or dismissed (which some backends
            // report as a missing entry).
            const bool refused = job->error() == QKeychain::AccessDenied
                || job->error() == QKeychain::AccessDeniedByUser || job->error() == QKeychain::EntryNotFound;
            // A found item whose read ends in EntryNotFound gives no key with locked true; the
            // same error after an unanswered search gives locked false. An item that reads without
            // error but is empty isn't locked either.
            done({ std::nullopt, stored && (refused || job->error() == QKeychain::OtherError) });
        });
        job->start();
    });
}

void OpenRouterKeyStore::setKeyringForTesting(TestKeyring keyring)
{
    testKeyring() = std::move(keyring);
}

// A variable that is set to nothing counts as unset and leaves the keyring in use.
bool OpenRouterKeyStore::overrideMode()
{
    return !qEnvironmentVariableIsEmpty("VERDANTH_DATA_DIR") || AppPaths::isUnitTestHost();
}

std::optional<QString> OpenRouterKeyStore::overrideFile()
{
    if (!overrideMode())
        return std::nullopt;
    return AppPaths::shared().openRouterKeyFile();
}

// Doesn't consult the test keyring. In keyring mode it returns only when the job has ended, which
// may include the user's answer to an unlock prompt.
std::optional<QString> OpenRouterKeyStore::load()
{
    const QString fromEnvironment = environmentKey();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (const auto file = overrideFile())
        return readKeyFile(*file);
    if (!keyringReachable())
        return std::nullopt;
    QKeychain::ReadPasswordJob job { QString::fromLatin1(kService) };
    runToEnd(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    const QString key = job.textData();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

Status OpenRouterKeyStore::save(const QString& key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        remove();
        return {};
    }
    // Override mode returns here with the file's result, so a failed write never falls through to
    // the keyring.
    if (const auto file = overrideFile())
        return writeKeyFile(*file, trimmed.toUtf8());
    if (!keyringReachable())
        return fail(QStringLiteral("Couldn't save the key in the keyring: HOME is not set to a folder."));
    QKeychain::WritePasswordJob job { QString::fromLatin1(kService) };
    job.setTextData(trimmed);
    runToEnd(job);
    if (job.error() != QKeychain::NoError)
        return fail(QStringLiteral("Couldn't save the key in the keyring: ") + job.errorString(), int(job.error()));
    return {};
}

void OpenRouterKeyStore::remove()
{
    if (const auto file = overrideFile()) {
        QFile::remove(*file);
        return;
    }
    if (!keyringReachable())
        return;
    QKeychain::DeletePasswordJob job { QString::fromLatin1(kService) };
    runToEnd(job);
}

// An empty function switches the hook off again.
void OpenRouterKeyStore::setBeforeReplaceHookForTesting(std::function<void(const QString&)> hook)
{
    beforeReplaceHook() = std::move(hook);
}
