#pragma once

#include <QDebug>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Waits for what happens through the event loop or on another thread, failing the test when it does not.
// Do not use Qt's QTRY_* macros under GoogleTest: they report a timeout only to QTest's own log and return, so
// the test passes silently with the rest of its body skipped.
//
//   ASSERT_EVENTUALLY(center.jobs().isEmpty(), 5000);
//   ASSERT_EQ_EVENTUALLY(center.libraryRevision(), 1, 30000) << "more context";
//
// Events are processed while waiting. A failure names the expression and, for a comparison, the last value seen.
// As with ASSERT_*, the fatal forms return only from the enclosing function, which must return void.
#define ASSERT_EVENTUALLY(condition, timeoutMs)                                                                        \
    ASSERT_PRED_FORMAT1(::TestSupport::EventuallyTrue(#condition, (timeoutMs)), [&] { return bool(condition); })
#define EXPECT_EVENTUALLY(condition, timeoutMs)                                                                        \
    EXPECT_PRED_FORMAT1(::TestSupport::EventuallyTrue(#condition, (timeoutMs)), [&] { return bool(condition); })
#define ASSERT_EQ_EVENTUALLY(actual, expected, timeoutMs)                                                              \
    ASSERT_PRED_FORMAT2(                                                                                               \
        ::TestSupport::EventuallyEqual(#actual, #expected, (timeoutMs)), [&] { return (actual); }, (expected))
#define EXPECT_EQ_EVENTUALLY(actual, expected, timeoutMs)                                                              \
    EXPECT_PRED_FORMAT2(                                                                                               \
        ::TestSupport::EventuallyEqual(#actual, #expected, (timeoutMs)), [&] { return (actual); }, (expected))

namespace TestSupport {

template <typename T> std::string describeValue(const T& value)
{
    if constexpr (requires(QDebug debug) { debug << value; }) {
        QString text;
        QDebug(&text).nospace() << value;
        return text.toStdString();
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else {
        return ::testing::PrintToString(value);
    }
}

template <typename A, typename E> bool equalValues(const A& actual, const E& expected)
{
    // A size (signed or not) against a plain literal compares by value, without a sign-compare warning.
    if constexpr (std::is_integral_v<
                      A> && std::is_integral_v<E> && !std::is_same_v<A, bool> && !std::is_same_v<E, bool>)
        return std::cmp_equal(actual, expected);
    else
        return actual == expected;
}

class EventuallyTrue
{
public:
    EventuallyTrue(const char* expression, int timeoutMs)
        : m_expression(expression)
        , m_timeoutMs(timeoutMs)
    {
    }

    template <typename Condition>::testing::AssertionResult operator()(const char*, Condition condition) const
    {
        if (QTest::qWaitFor(condition, m_timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Still false after " << m_timeoutMs << " ms: " << m_expression;
    }

private:
    const char* m_expression;
    int m_timeoutMs;
};

class EventuallyEqual
{
public:
    EventuallyEqual(const char* actual, const char* expected, int timeoutMs)
        : m_actual(actual)
        , m_expected(expected)
        , m_timeoutMs(timeoutMs)
    {
    }

    template <typename Actual, typename Expected>
    ::testing::AssertionResult operator()(const char*, const char*, Actual actual, const Expected& expected) const
    {
        std::optional<decltype(actual())> last;
        const bool equal = QTest::qWaitFor(
            [&] {
                last.emplace(actual());
                return equalValues(*last, expected);
            },
            m_timeoutMs);
        if (equal)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "Not equal after " << m_timeoutMs << " ms: " << m_actual << " == " << m_expected
            << "\n  last seen: " << describeValue(*last) << "\n   expected: " << describeValue(expected);
    }

private:
    const char* m_actual;
    const char* m_expected;
    int m_timeoutMs;
};

} // namespace TestSupport
