#include "ui/workspace/messages.hpp"

namespace dovu::ui {

bool Messages::show_error_once(const Error& error) {
    std::string text = error.one_line();
    if (static_cast<const std::optional<std::string>&>(status_line_) == text) return false;
    status_line_ = std::move(text);
    return true;
}

void Messages::show_plugin_error(std::string text) {
    status_line_ = text;
    plugin_error_line_ = std::move(text);
}

void Messages::clear_plugin_error() {
    if (plugin_error_line_ && static_cast<const std::optional<std::string>&>(status_line_) == plugin_error_line_)
        status_line_.reset();
    plugin_error_line_.reset();
}

// Out of line: g++ 12, inlining this with a literal argument, warns of a
// copy past the literal's end that never happens.
void Messages::tell(std::string line) { diagnostics_.push_back(std::move(line)); }

std::vector<std::string> Messages::take_told() {
    std::vector<std::string> lines = std::move(diagnostics_);
    diagnostics_.clear();
    return lines;
}

}  // namespace dovu::ui
