// An optional value that most records lack (a link's target, a second spelling of a name), kept on
// the heap: a record without it pays one pointer instead of the value's whole size. A listing of a
// hundred thousand entries is written into fresh memory, and every byte of a record counts there.
// Used as std::optional is: tested as a bool, read with * and ->, assigned a value or nullopt, and
// compared with another, with a value or with an optional.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <utility>

namespace ravelbox {

template <class T>
class Rare {
public:
    Rare() = default;
    Rare(std::nullopt_t) {}
    Rare(T value) : value_(std::make_unique<T>(std::move(value))) {}
    // Only from an optional of this very type: text that could become either a value or an
    // optional becomes the value.
    template <std::same_as<std::optional<T>> Optional>
    Rare(Optional value) : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    Rare(const Rare& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Rare(Rare&&) noexcept = default;
    ~Rare() = default;

    Rare& operator=(const Rare& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Rare& operator=(Rare&&) noexcept = default;
    Rare& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    Rare& operator=(T value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    template <std::same_as<std::optional<T>> Optional>
    Rare& operator=(Optional value) {
        value_ = value ? std::make_unique<T>(std::move(*value)) : nullptr;
        return *this;
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    // The value as a std::optional, for code that keeps one.
    std::optional<T> optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Rare& a, const Rare& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }
    friend bool operator==(const Rare& a, std::nullopt_t) { return !a; }
    friend bool operator==(const Rare& a, const T& b) { return a && *a == b; }
    template <std::same_as<std::optional<T>> Optional>
    friend bool operator==(const Rare& a, const Optional& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }

private:
    std::unique_ptr<T> value_;
};

}  // namespace ravelbox
