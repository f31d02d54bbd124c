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

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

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
    const std::vector<std::string_view> lines = split_lines(text);
    const std::size_t n = lines.size();

    std::vector<FenceLine> fences;
    fences.reserve(n);
    for (std::string_view line : lines) fences.push_back(fence_line(line));

    // Longest closing run of each fence character on the lines from j on, so
    // that an opening line without a closing fence is told apart in constant
    // time (a search only runs when it is sure to succeed, which keeps the
    // whole conversion linear even for many unclosed fences).
    std::vector<std::size_t> backtick_close(n + 1, 0);
    std::vector<std::size_t> tilde_close(n + 1, 0);
    for (std::size_t j = n; j-- > 0;) {
        backtick_close[j] = backtick_close[j + 1];
        tilde_close[j] = tilde_close[j + 1];
        const FenceLine& f = fences[j];
        if (f.ch != 0 && f.closes) {
            std::size_t& best = f.ch == '`' ? backtick_close[j] : tilde_close[j];
            best = std::max(best, f.run);
        }
    }

    Document document;
    document.blocks.reserve(n);
    std::size_t j = 0;
    while (j < n) {
        const FenceLine& open = fences[j];
        const bool opens = open.ch != 0 && !(open.ch == '`' && open.info.find('`') != std::string_view::npos);
        if (opens) {
            const std::vector<std::size_t>& closing = open.ch == '`' ? backtick_close : tilde_close;
            if (closing[j + 1] >= open.run) {
                std::size_t p = j + 1;
                while (!(fences[p].ch == open.ch && fences[p].closes && fences[p].run >= open.run)) ++p;
                TextBlock code;
                code.style = TextStyle::Kind::Code;
                std::size_t size = 0;
                for (std::size_t k = j + 1; k < p; ++k) size += lines[k].size() + 1;
                code.text.reserve(size);
                for (std::size_t k = j + 1; k < p; ++k) {
                    if (k > j + 1) code.text += '\n';
                    code.text += next_fence_line(lines[k], open.indent);
                }
                code.code_language = info_language(open.info);
                document.blocks.emplace_back(std::move(code));
                j = p + 1;
                continue;
            }
        }
        const ClassifiedLine classified = classify_markdown_line(lines[j]);
        TextBlock block;
        block.style = classified.style;
        block.text = std::string(classified.text);
        document.blocks.emplace_back(std::move(block));
        ++j;
    }
    return document;
}

}  // namespace dovu
