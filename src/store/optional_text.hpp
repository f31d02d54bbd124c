#pragma once
// A text that may be absent, as std::optional<std::string> is, in the room
// of one pointer. A note's alias and icon are absent for most notes, and a
// store of 100,000 notes keeps every note in memory: an empty optional
// string costs 40 bytes, this 8. Reads and writes like the optional it
// stands for; it converts to one wherever one is asked for.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace dovu {

class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}                                               // NOLINT: implicit on purpose
    OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
    OptionalText(std::string_view text) : text_(std::make_unique<std::string>(text)) {}        // NOLINT
    OptionalText(const char* text) : text_(std::make_unique<std::string>(text)) {}             // NOLINT
    OptionalText(const std::optional<std::string>& text)                                       // NOLINT
        : text_(text ? std::make_unique<std::string>(*text) : nullptr) {}
    OptionalText(std::optional<std::string>&& text)  // NOLINT
        : text_(text ? std::make_unique<std::string>(std::move(*text)) : nullptr) {}

    OptionalText(const OptionalText& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    ~OptionalText() = default;

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }

    // As with std::optional, only when there is a text.
    const std::string& operator*() const { return *text_; }
    std::string& operator*() { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::string* operator->() { return text_.get(); }
    const std::string& value() const {
        if (!text_) throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string_view fallback) const { return text_ ? *text_ : std::string(fallback); }

    void reset() { text_.reset(); }
    std::string& emplace(std::string text = {}) {
        text_ = std::make_unique<std::string>(std::move(text));
        return *text_;
    }

    std::optional<std::string> optional() const { return text_ ? std::optional<std::string>(*text_) : std::nullopt; }
    operator std::optional<std::string>() const { return optional(); }  // NOLINT: implicit on purpose

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a.text_ == *b.text_);
    }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a.text_ == *b);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a.text_ == b; }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a.has_value() && *a.text_ == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a.has_value() && *a.text_ == b; }

    // For test failures: the text, or "(none)".
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
        return text ? out << '"' << *text << '"' : out << "(none)";
    }

private:
    std::unique_ptr<std::string> text_;
};

}  // namespace dovu
