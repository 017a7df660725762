#include "App/TerminationSignals.h"

#include "Support/Eventually.h"

#include <QList>

#include <csignal>

#include <gtest/gtest.h>

namespace {

bool hasDefaultAction(int signalNumber)
{
    struct sigaction current
    {
    };
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

} // namespace

// The signal arrives on the main thread as a call; after the first one the default actions are back, so a second
// signal ends a quit that hangs; with the object gone nothing is caught any more.
TEST(TerminationSignals, TheFirstSignalComesBackOnTheMainThreadThenTheDefaultsReturn)
{
    QList<int> received;
    {
        TerminationSignals terminations;
        ASSERT_TRUE(terminations.isInstalled());
        QObject::connect(&terminations, &TerminationSignals::received, [&](int number) { received.append(number); });
        EXPECT_FALSE(hasDefaultAction(SIGTERM));
        EXPECT_FALSE(hasDefaultAction(SIGINT));
        ASSERT_EQ(std::raise(SIGINT), 0) << "caught, not fatal";
        ASSERT_EQ_EVENTUALLY(received, QList<int> { SIGINT }, 30000);
        EXPECT_TRUE(hasDefaultAction(SIGTERM));
        EXPECT_TRUE(hasDefaultAction(SIGINT));
        EXPECT_EQ(TerminationSignals::name(SIGTERM), QStringLiteral("SIGTERM"));
    }
    {
        TerminationSignals again;
        EXPECT_TRUE(again.isInstalled()) << "a new object after the last one went";
    }
    EXPECT_TRUE(hasDefaultAction(SIGTERM));
}
