// docsift::Expected and docsift::Unexpected: a value or the reason there is
// none, the result type of every extractor.
//
// Where the standard library has std::expected (g++ 12 with C++23) these are
// aliases of std::expected and std::unexpected, so results interoperate with
// standard code. clang 14, which builds the libFuzzer harnesses, cannot compile
// libstdc++'s <expected> (it lacks the concepts support that header requires);
// for that case alone this header defines the subset the project uses, with
// the standard's semantics, in namespace docsift. Nothing is ever declared in
// namespace std.
//
// The two are different types under one name, so a program must use the one
// its copy of the library was built with: the check below turns a mismatch
// into a compile error instead of a crash.
#pragma once

#include <version>

#include "docsift/config.h"

#if DOCSIFT_USES_STD_EXPECTED && !defined(__cpp_lib_expected)
#error "this docsift library was built with std::expected: compile with C++23 and a standard library that has <expected>"
#elif !DOCSIFT_USES_STD_EXPECTED && defined(__cpp_lib_expected)
#error "this docsift library was built without std::expected: compile with the standard library it was built with"
#endif

#if DOCSIFT_USES_STD_EXPECTED
#include <expected>

namespace docsift {

template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;

}  // namespace docsift

#else

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace docsift {

template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(const E& e) : error_(e) {}
    constexpr explicit Unexpected(E&& e) : error_(std::move(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class E>
class BadExpectedAccess : public std::exception {
public:
    explicit BadExpectedAccess(E e) : error_(std::move(e)) {}
    const char* what() const noexcept override { return "bad access to docsift::Expected"; }
    const E& error() const& noexcept { return error_; }

private:
    E error_;
};

template <class T, class E>
class Expected {
public:
    using value_type = T;
    using error_type = E;

    constexpr Expected() : v_(std::in_place_index<0>) {}
    template <class U = T,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
                                       std::is_constructible_v<T, U&&>>>
    constexpr Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    constexpr Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    template <class... Args>
    constexpr explicit Expected(std::in_place_t, Args&&... args)
        : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

    constexpr T& value() & {
        if (!has_value()) throw BadExpectedAccess<E>(error());
        return **this;
    }
    constexpr const T& value() const& {
        if (!has_value()) throw BadExpectedAccess<E>(error());
        return **this;
    }
    constexpr T&& value() && {
        if (!has_value()) throw BadExpectedAccess<E>(error());
        return std::move(**this);
    }
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() noexcept = default;
    template <class G>
    constexpr Expected(const Unexpected<G>& u) : error_(u.error()), has_error_(true) {}
    template <class G>
    constexpr Expected(Unexpected<G>&& u) : error_(std::move(u).error()), has_error_(true) {}

    constexpr bool has_value() const noexcept { return !has_error_; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void operator*() const noexcept {}
    constexpr void value() const {
        if (has_error_) throw BadExpectedAccess<E>(error_);
    }
    constexpr E& error() & noexcept { return error_; }
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_{};
    bool has_error_ = false;
};

}  // namespace docsift

#endif
