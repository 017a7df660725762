/*
 * Carries either a value or an error out of a function. fail() wraps the error in a Failure, which
 * converts implicitly to a Result of whatever value type the function returns, so returning
 * fail(...) and returning a plain value both work. Callers must test ok() before reading value()
 * or error().
 */
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A value or an error, for functions that can fail. Errors never cross our API as exceptions.
struct Error
{
    QString message;
    int code = 0;
};

template <typename E> struct Failure
{
    E error;
};

template <typename E> Failure<std::decay_t<E>> fail(E&& error)
{
    return { std::forward<E>(error) };
}

// A temporary QString passed without a code binds to the template above instead; Result then
// builds the Error from it with code 0.
inline Failure<Error> fail(const QString& message, int code = 0)
{
    return { Error { message, code } };
}

template <typename T, typename E = Error> class [[nodiscard]] Result
{
public:
    // The state is chosen by index, not by type, so T and E may be the same type.
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    template <typename F>
    requires std::is_constructible_v<E, F> Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, E(std::move(failure.error)))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

template <typename E> class [[nodiscard]] Result<void, E>
{
public:
    Result() = default;
    template <typename F>
    requires std::is_constructible_v<E, F> Result(Failure<F> failure)
        : m_error(E(std::move(failure.error)))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *m_error; }

private:
    // Empty means success, so a default-constructed Result is ok; error() may be read only after a
    // failure.
    std::optional<E> m_error;
};

using Status = Result<void>;
