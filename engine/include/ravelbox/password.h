// A password held in memory that is overwritten with zeros whenever a copy is dropped.
// It has no stream operator on purpose: a password is never logged.
#pragma once

#include <string>
#include <string_view>

namespace ravelbox {

class Password {
public:
    Password() = default;
    explicit Password(std::string_view text) : text_(text) {}
    Password(const Password& other) : text_(other.text_) {}
    Password(Password&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    Password& operator=(const Password& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    Password& operator=(Password&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    ~Password() { wipe(); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

private:
    // Zeros the whole buffer, spare capacity included, then empties it.
    void wipe() noexcept;
    std::string text_;
};

}  // namespace ravelbox
