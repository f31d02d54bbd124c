/*
 * Builds errors as a message with a list of causes, outermost first, and renders them as one line
 * or as a report of several lines. The constructors that take a message capture a backtrace when
 * these are switched on. with_context then hands that trace on, so it keeps pointing at the place
 * where the chain began.
 */
#include "error/error.hpp"

#include <cstring>

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace dovu {

Error::Error(std::string message) : message_(std::move(message)) { capture_backtrace(); }

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) { capture_backtrace(); }

Error::Error(std::string message, std::vector<std::string> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {
    capture_backtrace();
}

bool Error::backtraces_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("DOVU_BACKTRACE");
        // Unset, empty and "0" all mean off; any other text, even "false", means on.
        return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
    }();
    return enabled;
}

void Error::capture_backtrace() {
    if (!backtraces_enabled()) return;
    void* frames[64];
    int n = ::backtrace(frames, 64);
    // backtrace_symbols returns the array and its strings in one allocated block, so a single free
    // releases both. On failure it returns null, and each frame is then shown as "?".
    std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (!text.empty()) text += '\n';
        text += "  " + std::to_string(i) + ": " + (names ? names.get()[i] : "?");
    }
    backtrace_ = std::move(text);
}

Error Error::with_context(std::string context) && {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    // The old message goes ahead of the old causes: message "b" with cause "c", given the context
    // "a", becomes message "a" with causes "b" and "c".
    causes.push_back(std::move(message_));
    for (auto& c : causes_) causes.push_back(std::move(c));
    // The default constructor captures nothing, which leaves the choice between the inherited
    // trace and a new one to the check below.
    Error e;
    e.message_ = std::move(context);
    e.causes_ = std::move(causes);
    e.backtrace_ = std::move(backtrace_);
    e.kind_ = kind_;
    if (!e.backtrace_) e.capture_backtrace();
    return e;
}

bool ends_a_sentence(std::string_view text) {
    // ".", "?", "!" and the full-width "。", "？", "！".
    for (std::string_view end : {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"}) {
        if (text.ends_with(end)) return true;
    }
    return false;
}

// A message that is a whole sentence is followed by its cause as the next
// sentence ("Could not open the hosting port. bind: Address already in
// use"); any other message leads into its cause with ": ".
std::string Error::one_line() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        // The test looks at the end of everything joined so far, that is, the text added last:
        // "Failed." with causes "x" and "y" gives "Failed. x: y".
        out += ends_a_sentence(out) ? " " : ": ";
        out += c;
    }
    return out;
}

namespace {
// Appends `text` with its further lines indented by `indent` spaces.
void append_indented(std::string& out, std::string_view text, size_t indent) {
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // The first line continues whatever the caller has already written, so only later lines
        // are indented.
        if (!first) {
            out += '\n';
            out.append(indent, ' ');
        }
        out += line;
        first = false;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}
}  // namespace

std::string Error::report() const {
    std::string out = message_;
    if (!causes_.empty()) {
        out += "\n\nCaused by:";
        if (causes_.size() == 1) {
            out += "\n    ";
            append_indented(out, causes_[0], 4);
        } else {
            // Numbers are right-aligned to the widest index. With 11 causes the width is 2: index
            // 3 gets 5 spaces, index 10 gets 4, and further lines are indented by 8, just under
            // the text after ": ".
            const size_t width = std::to_string(causes_.size() - 1).size();
            for (size_t i = 0; i < causes_.size(); ++i) {
                std::string num = std::to_string(i);
                out += '\n';
                out.append(4 + width - num.size(), ' ');
                out += num;
                out += ": ";
                append_indented(out, causes_[i], 4 + width + 2);
            }
        }
    }
    if (backtrace_) {
        out += "\n\nStack backtrace:\n";
        out += *backtrace_;
    }
    return out;
}

std::string system_error_text(int err) {
    char buffer[256];
    // The GNU form may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(err);
}

}  // namespace dovu
