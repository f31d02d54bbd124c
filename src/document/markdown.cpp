#include "document/markdown.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t leading_spaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// What a line could be as a fence: its character, run length, indentation,
// the text after the run, and whether it may close a fence.
struct FenceLine {
    char ch = 0;          // 0: no fence line at all
    std::size_t run = 0;
    std::size_t indent = 0;
    std::string_view info;
    bool closes = false;  // nothing but white space after the run
};

FenceLine fence_line(std::string_view line) {
    FenceLine f;
    const std::size_t spaces = leading_spaces(line);
    if (spaces > 3 || spaces >= line.size()) return f;  // too deep, or only spaces / empty
    const char ch = line[spaces];
    if (ch != '`' && ch != '~') return f;
    std::size_t end = spaces;
    while (end < line.size() && line[end] == ch) ++end;
    if (end - spaces < 3) return f;
    f.ch = ch;
    f.run = end - spaces;
    f.indent = spaces;
    f.info = line.substr(end);
    f.closes = is_blank(f.info);
    return f;
}

// The first word of an info string, or none when it is blank.
std::optional<std::string> info_language(std::string_view info) {
    const auto white_at = [&](std::size_t pos, std::size_t& length) {
        const utf8::Decoded d = utf8::decode_at(info, pos);
        length = d.length;
        return d.valid && unicode::is_white_space(d.code_point);
    };
    std::size_t pos = 0;
    std::size_t length = 1;
    while (pos < info.size() && white_at(pos, length)) pos += length;
    const std::size_t start = pos;
    while (pos < info.size() && !white_at(pos, length)) pos += length;
    if (pos == start) return std::nullopt;
    return std::string(info.substr(start, pos - start));
}

// One line of the text from `pos` on: without its line feed and one carriage
// return before it, and where the next line starts (npos after the last line:
// the piece after the last line feed is a line too).
struct LineAt {
    std::string_view text;
    std::size_t next;
};

LineAt line_at(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, nl == std::string_view::npos ? std::string_view::npos : nl + 1};
}

// A line that could open or close a fence, where it is in the text.
struct FenceCandidate {
    std::size_t line = 0;   // its number
    std::size_t start = 0;  // its first byte
    std::size_t next = 0;   // the first byte of the line after it (npos for the last)
    FenceLine fence;
};

}  // namespace

ClassifiedLine classify_markdown_line(std::string_view line) {
    using K = TextStyle::Kind;
    if (line.size() > 5 && starts_with(line, "- [ ] ")) return {TextStyle::task(false), line.substr(6)};
    if (line.size() > 5 && (starts_with(line, "- [x] ") || starts_with(line, "- [X] "))) {
        return {TextStyle::task(true), line.substr(6)};
    }
    if (starts_with(line, "# ")) return {K::Heading1, line.substr(2)};
    if (starts_with(line, "## ")) return {K::Heading2, line.substr(3)};
    if (starts_with(line, "### ")) return {K::Heading3, line.substr(4)};
    if (starts_with(line, "- ") || starts_with(line, "* ")) return {K::Bullet, line.substr(2)};
    if (starts_with(line, "> ")) return {K::Quote, line.substr(2)};
    if (const std::size_t dot = line.find(". "); dot != std::string_view::npos && all_ascii_digits(line.substr(0, dot))) {
        return {K::Numbered, line.substr(dot + 2)};
    }
    return {K::Paragraph, line};
}

std::string_view next_fence_line(std::string_view line, std::size_t fence_indent) {
    const std::size_t strip = std::min(leading_spaces(line), fence_indent);
    return line.substr(strip);
}

Document markdown_to_document(std::string_view text) {
    // First pass: the number of lines, and the few lines that look like
    // fences; most notes have none or a handful.
    std::size_t n = 0;
    std::vector<FenceCandidate> candidates;
    for (std::size_t pos = 0;; ++n) {
        const LineAt line = line_at(text, pos);
        if (FenceLine f = fence_line(line.text); f.ch != 0) candidates.push_back({n, pos, line.next, f});
        if (line.next == std::string_view::npos) break;
        pos = line.next;
    }
    ++n;

    // Longest closing run of each fence character among the candidates from
    // k on, so that an opening line without a closing fence is told apart in
    // constant time (a search only runs when it is sure to succeed, which
    // keeps the whole conversion linear even for many unclosed fences).
    const std::size_t c = candidates.size();
    std::vector<std::size_t> backtick_close;
    std::vector<std::size_t> tilde_close;
    if (c > 0) {
        backtick_close.assign(c + 1, 0);
        tilde_close.assign(c + 1, 0);
        for (std::size_t k = c; k-- > 0;) {
            backtick_close[k] = backtick_close[k + 1];
            tilde_close[k] = tilde_close[k + 1];
            const FenceLine& f = candidates[k].fence;
            if (f.closes) {
                std::size_t& best = f.ch == '`' ? backtick_close[k] : tilde_close[k];
                best = std::max(best, f.run);
            }
        }
    }

    Document document;
    document.blocks.reserve(n);
    std::size_t k = 0;  // the first candidate at or after the current line
    std::size_t j = 0;
    for (std::size_t pos = 0;;) {
        if (k < c && candidates[k].line == j) {
            const FenceLine& open = candidates[k].fence;
            const bool opens = !(open.ch == '`' && open.info.find('`') != std::string_view::npos);
            const std::vector<std::size_t>& closing = open.ch == '`' ? backtick_close : tilde_close;
            if (opens && closing[k + 1] >= open.run) {
                std::size_t q = k + 1;
                while (!(candidates[q].fence.ch == open.ch && candidates[q].fence.closes &&
                         candidates[q].fence.run >= open.run)) {
                    ++q;
                }
                // The body: the lines between the two fences, each ending
                // with a line feed since the closing fence follows.
                TextBlock code;
                code.style = TextStyle::Kind::Code;
                const std::size_t body_start = candidates[k].next;
                const std::size_t body_end = candidates[q].start;
                code.text.reserve(body_end - body_start);
                for (std::size_t at = body_start; at < body_end;) {
                    const LineAt line = line_at(text, at);
                    if (at > body_start) code.text += '\n';
                    code.text += next_fence_line(line.text, open.indent);
                    at = line.next;
                }
                code.code_language = info_language(open.info);
                document.blocks.emplace_back(std::move(code));
                j = candidates[q].line + 1;
                pos = candidates[q].next;
                k = q + 1;
                if (pos == std::string_view::npos) break;
                continue;
            }
            ++k;
        }
        const LineAt line = line_at(text, pos);
        const ClassifiedLine classified = classify_markdown_line(line.text);
        TextBlock block;
        block.style = classified.style;
        block.text = std::string(classified.text);
        document.blocks.emplace_back(std::move(block));
        ++j;
        if (line.next == std::string_view::npos) break;
        pos = line.next;
    }
    return document;
}

}  // namespace dovu
