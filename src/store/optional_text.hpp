#pragma once
// A text that may be absent, as std::optional<std::string> is, in 16 bytes
// and without an allocation for texts of up to 14 bytes. A note's alias
// (most often a file's name) and icon (one emoji, or none) are such texts,
// and a store of 100,000 notes keeps every note in memory: two optional
// strings cost 80 bytes a note, these 32. Reads like the optional it
// stands for, as a std::string_view; it converts to a
// std::optional<std::string> wherever one is asked for.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dovu {

class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}                                // NOLINT: implicit on purpose
    OptionalText(std::string_view text) { set(text); }             // NOLINT
    OptionalText(const std::string& text) { set(text); }           // NOLINT
    OptionalText(const char* text) { set(text); }                  // NOLINT
    OptionalText(const std::optional<std::string>& text) {         // NOLINT
        if (text) set(*text);
    }
    OptionalText(const OptionalText& other) {
        if (other) set(*other);
    }
    OptionalText(OptionalText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.mark_absent();
    }
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) {
            OptionalText copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    OptionalText& operator=(OptionalText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.mark_absent();
        }
        return *this;
    }
    ~OptionalText() { release(); }

    bool has_value() const { return tag() != kAbsent; }
    explicit operator bool() const { return has_value(); }

    // As with std::optional, only when there is a text.
    std::string_view operator*() const {
        if (tag() == kOnHeap) return std::string_view(heap_data(), heap_size());
        return std::string_view(bytes_, tag());
    }
    // For `text->size()` and the like: the view, kept for the expression.
    struct Arrow {
        std::string_view view;
        const std::string_view* operator->() const { return &view; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    std::string_view value() const {
        if (!has_value()) throw std::bad_optional_access();
        return **this;
    }
    std::string value_or(std::string_view fallback) const { return std::string(has_value() ? **this : fallback); }

    void reset() {
        release();
        mark_absent();
    }
    void emplace(std::string_view text = {}) {
        OptionalText made(text);
        *this = std::move(made);
    }

    std::optional<std::string_view> view() const {
        return has_value() ? std::optional<std::string_view>(**this) : std::nullopt;
    }
    std::optional<std::string> optional() const {
        return has_value() ? std::optional<std::string>(std::string(**this)) : std::nullopt;
    }
    operator std::optional<std::string>() const { return optional(); }  // NOLINT: implicit on purpose

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a.has_value() && *a == b; }

    // For test failures: the text, or "(none)".
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
        return text ? out << '"' << *text << '"' : out << "(none)";
    }

private:
    // The last byte tells the form: 0–14 a text of that many bytes kept in
    // the bytes before it; kOnHeap a pointer to the text and its size;
    // kAbsent no text.
    static constexpr std::size_t kInline = 14;
    static constexpr unsigned char kOnHeap = 0xFE;
    static constexpr unsigned char kAbsent = 0xFF;

    unsigned char tag() const { return static_cast<unsigned char>(bytes_[15]); }
    void mark_absent() { bytes_[15] = static_cast<char>(kAbsent); }
    const char* heap_data() const {
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t heap_size() const {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    // On an absent text only.
    void set(std::string_view text) {
        if (text.size() <= kInline) {
            std::memcpy(bytes_, text.data(), text.size());
            bytes_[15] = static_cast<char>(text.size());
            return;
        }
        // SQLite keeps no text of more than 1 GB.
        if (text.size() > UINT32_MAX) throw std::length_error("a text of more than 4 GB");
        const auto size = static_cast<std::uint32_t>(text.size());
        char* data = new char[size];
        std::memcpy(data, text.data(), size);
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof(char*), &size, sizeof size);
        bytes_[15] = static_cast<char>(kOnHeap);
    }
    void release() {
        if (tag() == kOnHeap) delete[] heap_data();
    }

    char bytes_[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(kAbsent)};
};

}  // namespace dovu
