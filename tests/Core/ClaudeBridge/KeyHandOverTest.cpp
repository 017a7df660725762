/*
 * Checks how an API key travels from one process to its successor through a pipe, and which
 * descriptors the receiving side turns down. The first test plays both sides in one process: send
 * returns the pipe's reading end, its number goes into an environment variable, and the key store
 * takes the key from there. The second calls receive directly with a table of descriptor texts,
 * where a row may open real descriptors and states whether receive must have closed the one it was
 * given.
 */
#include "Core/ClaudeBridge/KeyHandOver.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// F_GETFD only reads the descriptor's flags, so asking consumes no data from a pipe. The call
// gives -1 for a number that is not open.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

// A relaunched instance takes the key its predecessor handed over, leaves no trace of it in its environment and
// closes the pipe, so nothing it starts inherits either.
TEST(KeyHandOver, TheNewInstanceTakesTheKeyAndClosesThePipe)
{
    const std::optional<int> pipe = KeyHandOver::send("sk-or-v1-handed");
    ASSERT_TRUE(pipe);
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", nullptr);
    ScopedEnv descriptor("VERDANTH_OPENROUTER_KEY_FD", QString::number(*pipe));
    OpenRouterKeyStore::takeKeyFromEnvironment();
    EXPECT_EQ(OpenRouterKeyStore::environmentKey(), QStringLiteral("sk-or-v1-handed"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VERDANTH_OPENROUTER_KEY_FD"));
    EXPECT_FALSE(isOpen(*pipe));
    // The taken key lives on inside the process after the variable is gone, so it is dropped here
    // before another test reads it.
    OpenRouterKeyStore::forgetTakenKeyForTesting();

    // Both ends of the length range give no descriptor: an empty key, and one that is a single
    // byte over kMaxBytes.
    EXPECT_FALSE(KeyHandOver::send(""));
    EXPECT_FALSE(KeyHandOver::send(QByteArray(KeyHandOver::kMaxBytes + 1, 'k')));
}

// The variable comes from whoever started the process: anything but a pipe of ours is refused at once, and only a
// pipe is ever closed.
TEST(KeyHandOver, HostileDescriptorsAreRefusedWithoutWaiting)
{
    auto dir = TestSupport::makeTempDir();
    TestSupport::writeFile(dir->filePath(QStringLiteral("plain")), "sk-or-v1-in-a-file");
    const struct
    {
        const char* name;
        // Each function returns the descriptor text and lists what it opened, the descriptor under
        // test first, because the loop below checks opened.front().
        std::function<QByteArray(std::vector<int>& opened)> descriptor;
        bool closesIt;
    } cases[] = {
        { "not a number", [](auto&) { return QByteArray("three"); }, false },
        { "empty", [](auto&) { return QByteArray(""); }, false },
        { "negative", [](auto&) { return QByteArray("-1"); }, false },
        { "standard input", [](auto&) { return QByteArray("0"); }, false },
        { "not open", [](auto&) { return QByteArray("987654"); }, false },
        { "a plain file",
            [&](std::vector<int>& opened) {
                opened.push_back(open(QFile::encodeName(dir->filePath(QStringLiteral("plain"))).constData(), O_RDONLY));
                return QByteArray::number(opened.back());
            },
            false },
        { "a pipe whose writer is still open",
            [](std::vector<int>& opened) {
                int ends[2];
                EXPECT_EQ(pipe(ends), 0);
                // Five bytes are waiting but the writer stays open, so reading on to the end of
                // the pipe would block for ever.
                EXPECT_EQ(write(ends[1], "sk-or", 5), 5);
                opened = { ends[0], ends[1] };
                return QByteArray::number(ends[0]);
            },
            true },
        { "the writing end of a pipe",
            [](std::vector<int>& opened) {
                int ends[2];
                EXPECT_EQ(pipe(ends), 0);
                opened = { ends[1], ends[0] };
                return QByteArray::number(ends[1]);
            },
            true },
        { "a pipe holding more than a key",
            [](std::vector<int>& opened) {
                int ends[2];
                EXPECT_EQ(pipe(ends), 0);
                // The whole flood is written before anything reads it, so it has to fit in the
                // pipe's buffer or this write would block.
                const QByteArray flood(KeyHandOver::kMaxBytes + 10, 'k');
                EXPECT_EQ(write(ends[1], flood.constData(), size_t(flood.size())), flood.size());
                close(ends[1]);
                opened = { ends[0] };
                return QByteArray::number(ends[0]);
            },
            true },
        { "an empty pipe",
            [](std::vector<int>& opened) {
                int ends[2];
                EXPECT_EQ(pipe(ends), 0);
                // With no writer left, a read reports the end at once, with zero bytes.
                close(ends[1]);
                opened = { ends[0] };
                return QByteArray::number(ends[0]);
            },
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> opened;
        const QByteArray descriptor = c.descriptor(opened);
        EXPECT_FALSE(KeyHandOver::receive(descriptor));
        if (!opened.empty()) {
            EXPECT_EQ(isOpen(opened.front()), !c.closesIt);
        }
        // Closes what receive left open, such as the other end of a pipe. The check skips
        // descriptors that are closed already.
        for (int fd : opened) {
            if (isOpen(fd))
                close(fd);
        }
    }
}
