// Failures are values: every operation that can fail returns Result<T>, whose
// error carries the display text that log lines and reports quote.
//
// A small value-or-error type of our own rather than std::expected, so the same
// code builds with every compiler the project uses (the fuzzing build's clang
// has no std::expected). It follows std::expected's interface for the part the
// project needs: has_value, operator bool, *, ->, value, value_or, error.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velquinor {

struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

// The error side of a Result, as std::unexpected is for std::expected.
template <class E = Error>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & noexcept { return error_; }
    const E& error() const& noexcept { return error_; }
    E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

inline Unexpected<Error> fail(std::string text) { return Unexpected<Error>(Error{std::move(text)}); }

template <class T = void>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<Error>>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(const Unexpected<Error>& error) : state_(std::in_place_index<1>, error.error()) {}
    Result(Unexpected<Error>&& error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    T* operator->() noexcept { return std::get_if<0>(&state_); }
    const T* operator->() const noexcept { return std::get_if<0>(&state_); }

    T& value() & { return checked(), **this; }
    const T& value() const& { return checked(), **this; }
    T&& value() && { return checked(), std::move(**this); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    Error& error() & noexcept { return *std::get_if<1>(&state_); }
    const Error& error() const& noexcept { return *std::get_if<1>(&state_); }
    Error&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

    friend bool operator==(const Result& a, const Result& b) { return a.state_ == b.state_; }

private:
    void checked() const {
        // Reading the value of a failure is a programming error, not a failure.
        if (!has_value()) throw std::logic_error("Result has no value: " + error().text);
    }

    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(const Unexpected<Error>& error) : error_(error.error()), failed_(true) {}
    Result(Unexpected<Error>&& error) : error_(std::move(error).error()), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    void operator*() const noexcept {}
    void value() const {
        if (failed_) throw std::logic_error("Result has no value: " + error_.text);
    }

    Error& error() & noexcept { return error_; }
    const Error& error() const& noexcept { return error_; }
    Error&& error() && noexcept { return std::move(error_); }

    friend bool operator==(const Result& a, const Result& b) {
        return a.failed_ == b.failed_ && (!a.failed_ || a.error_ == b.error_);
    }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace velquinor
