#pragma once
// The window's status line as the Workspace and its models keep it.

#include <optional>
#include <string>
#include <utility>

#include "i18n/i18n.hpp"

namespace dovu::ui {

// The status line: the text shown, read like an optional text, and, when it
// came from the catalog, its key and values, so that a language switch reads
// it again in the new language. A plain text (a system's or a peer's, an
// error made before) stays as it is.
class StatusLine : public std::optional<std::string> {
public:
    StatusLine() = default;
    StatusLine& operator=(std::string text) {
        shown_.reset();
        std::optional<std::string>::operator=(std::move(text));
        return *this;
    }
    StatusLine& operator=(const char* text) { return *this = std::string(text); }
    StatusLine& operator=(std::optional<std::string> text) {
        shown_.reset();
        std::optional<std::string>::operator=(std::move(text));
        return *this;
    }
    StatusLine& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    StatusLine& operator=(ShownText text) {
        std::optional<std::string>::operator=(text.render());
        shown_ = std::move(text);
        return *this;
    }
    void reset() noexcept {
        shown_.reset();
        std::optional<std::string>::reset();
    }
    // Reads a catalog text again in the language of the moment.
    void retranslate() {
        if (shown_ && has_value()) std::optional<std::string>::operator=(shown_->render());
    }

private:
    std::optional<ShownText> shown_;
};

}  // namespace dovu::ui
