/*
 * Splits CMake, GraphQL, Protocol Buffers and diff text into coloured tokens in a single forward
 * pass. lex_own picks the lexer by table name, and that lexer drives a shared Lexer cursor: it
 * notes the start, moves pos over a piece and calls emit, which appends the stretch between the
 * two. Text without a colour is stepped over without a token. Each round of a lexer's loop must
 * move pos forward, or it would not end, and pos must not pass the end of the text, since starts
 * calls substr with it.
 */
#include "editor/code/own_lexers.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>

namespace dovu::code {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word(char c) { return is_word_start(c) || is_digit(c); }

bool one_of(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// A cursor over the text that appends tokens.
struct Lexer {
    std::string_view text;
    std::vector<LexedToken>& out;
    size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    // Past the end this gives '\0', which matches no test in the lexers, so looking ahead needs no
    // check of its own.
    char peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
    bool starts(std::string_view s) const { return text.substr(pos, s.size()) == s; }

    void emit(size_t start, std::string_view capture) {
        if (pos > start) out.push_back({start, pos, capture});
    }
    void to_line_end() {
        size_t nl = text.find('\n', pos);
        pos = nl == std::string_view::npos ? text.size() : nl;
    }
    // Past `close` (or to the end when it never comes).
    void past(std::string_view close) {
        size_t at = text.find(close, pos);
        pos = at == std::string_view::npos ? text.size() : at + close.size();
    }
    // A string opened by `quote` at pos: backslash escapes; ends at the closing quote,
    // or at the line's end when `one_line` (an unterminated string stops there).
    void quoted(char quote, bool one_line) {
        ++pos;
        while (!at_end()) {
            char c = text[pos];
            if (c == '\\') {
                // The escaped character is skipped unread, so \" does not close the string and an
                // escaped newline does not end a one-line one. The min is for a backslash at the
                // very end of the text.
                pos = std::min(pos + 2, text.size());
            } else if (c == quote) {
                ++pos;
                return;
            } else if (c == '\n' && one_line) {
                return;
            } else {
                ++pos;
            }
        }
    }
    std::string_view word() {
        size_t start = pos;
        while (!at_end() && is_word(text[pos])) ++pos;
        return text.substr(start, pos - start);
    }
    // A number from `start`: digits with letters and dots (0x1F, 10u, 1.5), and a sign
    // after the exponent of a decimal one (1.5e-3).
    void number(size_t start) {
        // In hex, e is a digit, so a sign after it is not part of the number: 1.5e-3 is taken
        // whole, while 0x1e-3 stops after 0x1e.
        bool hex = text.substr(start, 2) == "0x" || text.substr(start, 2) == "0X";
        while (!at_end()) {
            char c = text[pos];
            // The byte before pos is read only when a sign stands at pos, so a caller must not
            // come here with pos on a sign at the start of the text.
            bool exponent_sign = (c == '+' || c == '-') && !hex && (text[pos - 1] == 'e' || text[pos - 1] == 'E');
            if (!is_word(c) && c != '.' && !exponent_sign) break;
            ++pos;
        }
    }
    // Keeps a sign or dot right after a word out of a number: in a-1, the GraphQL token is just
    // the 1.
    bool after_word() const { return pos > 0 && is_word(text[pos - 1]); }
};

// --- CMake ----------------------------------------------------------------

// The length of "[", "=" * n, "[" at pos (0 when there is none), with n.
size_t bracket_open(std::string_view text, size_t pos, size_t& level) {
    if (pos >= text.size() || text[pos] != '[') return 0;
    size_t i = pos + 1;
    while (i < text.size() && text[i] == '=') ++i;
    if (i >= text.size() || text[i] != '[') return 0;
    // For "[==[" at 0, i stops at 3, so level is 2 and the length returned is 4. level is left
    // untouched when there is no bracket.
    level = i - pos - 1;
    return i + 1 - pos;
}

void lex_cmake(Lexer& lx) {
    while (!lx.at_end()) {
        size_t start = lx.pos;
        char c = lx.peek();
        size_t level = 0;
        if (c == '#') {
            // A comment opened by a bracket runs until the bracket with as many equals signs:
            // after #[=[ a plain ]] does not end it, only ]=] does.
            size_t open = bracket_open(lx.text, lx.pos + 1, level);
            if (open) {
                lx.pos += 1 + open;
                lx.past("]" + std::string(level, '=') + "]");
            } else {
                lx.to_line_end();
            }
            lx.emit(start, "comment");
        } else if (size_t open = bracket_open(lx.text, lx.pos, level)) {
            lx.pos += open;
            lx.past("]" + std::string(level, '=') + "]");
            lx.emit(start, "string");
        } else if (c == '"') {
            // Strings may run over several lines here, unlike the ones in single quotation marks
            // of the GraphQL and proto lexers below.
            lx.quoted('"', false);
            lx.emit(start, "string");
        } else if (c == '$' && lx.peek(1) == '{') {
            lx.past("}");
            lx.emit(start, "variable.builtin");
        } else if (is_word_start(c)) {
            std::string_view w = lx.word();
            std::string lower(w);
            // Command names are matched without regard to case, so IF( is a keyword as well; the
            // operators and booleans below are compared as written.
            for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            // Looks past blanks with a separate index, so that pos stays at the word's end and the
            // token does not take them in.
            size_t next = lx.pos;
            while (next < lx.text.size() && (lx.text[next] == ' ' || lx.text[next] == '\t')) ++next;
            bool call = next < lx.text.size() && lx.text[next] == '(';
            if (call && one_of(lower, {"if", "elseif", "else", "endif", "foreach", "endforeach", "while", "endwhile",
                                       "function", "endfunction", "macro", "endmacro", "return", "break", "continue",
                                       "block", "endblock"})) {
                lx.emit(start, "keyword");
            } else if (call) {
                lx.emit(start, "function");
            } else if (one_of(w, {"AND", "OR", "NOT", "STREQUAL", "EQUAL", "LESS", "GREATER", "MATCHES", "DEFINED",
                                  "EXISTS", "IN_LIST", "VERSION_LESS", "VERSION_GREATER", "VERSION_EQUAL"})) {
                lx.emit(start, "keyword");
            } else if (one_of(w, {"ON", "OFF", "TRUE", "FALSE", "YES", "NO"})) {
                lx.emit(start, "boolean");
            }
        } else if (is_digit(c) && !lx.after_word()) {
            lx.number(start);
            lx.emit(start, "number");
        } else {
            ++lx.pos;
        }
    }
}

// --- GraphQL --------------------------------------------------------------

void lex_graphql(Lexer& lx) {
    while (!lx.at_end()) {
        size_t start = lx.pos;
        char c = lx.peek();
        if (c == '#') {
            lx.to_line_end();
            lx.emit(start, "comment");
        } else if (lx.starts("\"\"\"")) {
            // The triple quote has to be tested before the single one, or its first two quotes
            // would pass for an empty string.
            lx.pos += 3;
            // A block string ends at the first """ not escaped as \""".
            while (!lx.at_end() && !lx.starts("\"\"\"")) lx.pos += lx.starts("\\\"\"\"") ? 4 : 1;
            lx.pos = std::min(lx.pos + 3, lx.text.size());
            lx.emit(start, "string");
        } else if (c == '"') {
            lx.quoted('"', true);
            lx.emit(start, "string");
        } else if ((c == '$' || c == '@') && is_word_start(lx.peek(1))) {
            ++lx.pos;
            lx.word();
            lx.emit(start, c == '$' ? "variable.parameter" : "attribute");
        } else if (is_word_start(c)) {
            std::string_view w = lx.word();
            if (one_of(w, {"query", "mutation", "subscription", "fragment", "on", "type", "interface", "union", "enum",
                           "input", "scalar", "schema", "extend", "directive", "implements", "repeatable"})) {
                lx.emit(start, "keyword");
            } else if (one_of(w, {"true", "false"})) {
                lx.emit(start, "boolean");
            } else if (w == "null") {
                lx.emit(start, "constant.builtin");
            }
        } else if ((is_digit(c) || (c == '-' && is_digit(lx.peek(1)))) && !lx.after_word()) {
            // The first character may be a minus, at which number would stop at once, so it is
            // passed here; start still brings it into the token.
            ++lx.pos;
            lx.number(start);
            lx.emit(start, "number");
        } else {
            ++lx.pos;
        }
    }
}

// --- Protocol Buffers -----------------------------------------------------

void lex_proto(Lexer& lx) {
    while (!lx.at_end()) {
        size_t start = lx.pos;
        char c = lx.peek();
        if (lx.starts("//")) {
            lx.to_line_end();
            lx.emit(start, "comment");
        } else if (lx.starts("/*")) {
            lx.pos += 2;
            lx.past("*/");
            lx.emit(start, "comment");
        } else if (c == '"' || c == '\'') {
            lx.quoted(c, true);
            lx.emit(start, "string");
        } else if (is_word_start(c)) {
            std::string_view w = lx.word();
            if (one_of(w, {"syntax", "edition", "import", "weak", "public", "package", "option", "message", "enum",
                           "service", "rpc", "returns", "stream", "oneof", "map", "reserved", "extensions", "extend",
                           "to", "max", "optional", "repeated", "required", "group"})) {
                lx.emit(start, "keyword");
            } else if (one_of(w, {"double", "float", "int32", "int64", "uint32", "uint64", "sint32", "sint64",
                                  "fixed32", "fixed64", "sfixed32", "sfixed64", "bool", "string", "bytes"})) {
                lx.emit(start, "type.builtin");
            } else if (one_of(w, {"true", "false"})) {
                lx.emit(start, "boolean");
            } else if (one_of(w, {"inf", "nan"})) {
                lx.emit(start, "number");
            }
        } else if ((is_digit(c) || (c == '.' && is_digit(lx.peek(1)))) && !lx.after_word()) {
            lx.number(start);
            lx.emit(start, "number");
        } else {
            ++lx.pos;
        }
    }
}

// --- Unified diffs --------------------------------------------------------

// The line counts of a hunk header "@@ -a[,b] +c[,d] @@": b and d (1 when left out).
bool hunk_counts(std::string_view line, size_t& old_count, size_t& new_count) {
    auto count_after = [&](char sign, size_t& count) {
        // The search starts behind the leading @@. For "@@ -3,4 +5 @@" the old count is 4 and the
        // new one 1, as no comma follows the 5; the line numbers are parsed just to get past them.
        size_t at = line.find(sign, 2);
        if (at == std::string_view::npos) return false;
        const char* p = line.data() + at + 1;
        const char* end = line.data() + line.size();
        size_t first = 0;
        auto r = std::from_chars(p, end, first);
        if (r.ec != std::errc()) return false;
        count = 1;
        if (r.ptr < end && *r.ptr == ',') {
            auto r2 = std::from_chars(r.ptr + 1, end, count);
            if (r2.ec != std::errc()) return false;
        }
        return true;
    };
    return count_after('-', old_count) && count_after('+', new_count);
}

// The counts tell content from headers: while a hunk has lines left, "--- x" is a removed line
// whose text is "-- x", and outside a hunk it is a file header.
void lex_diff(Lexer& lx) {
    // Lines left in the current hunk, old and new side.
    size_t old_left = 0, new_left = 0;
    while (!lx.at_end()) {
        size_t start = lx.pos;
        lx.to_line_end();
        std::string_view line = lx.text.substr(start, lx.pos - start);
        // A carriage return stays out of the token, and a line with nothing else counts as empty.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool in_hunk = old_left > 0 || new_left > 0;
        char first = line.empty() ? '\0' : line[0];
        std::string_view capture;
        if (line.starts_with("@@")) {
            // hunk_counts may have set the old count before failing on the new one, so both are
            // cleared.
            if (!hunk_counts(line, old_left, new_left)) old_left = new_left = 0;
            capture = "diff.delta";
        } else if (in_hunk && first == '-') {
            --old_left;
            capture = "diff.minus";
        } else if (in_hunk && first == '+') {
            --new_left;
            capture = "diff.plus";
        } else if (in_hunk && (first == ' ' || line.empty())) {
            // A context line uses up one line on each side. An empty line counts as one too, which
            // covers diffs whose trailing blanks were stripped.
            if (old_left > 0) --old_left;
            if (new_left > 0) --new_left;
        } else if (first == '\\') {
            capture = "comment";  // "\ No newline at end of file"
        } else if (line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("diff ") ||
                   line.starts_with("index ") || line.starts_with("new file mode") ||
                   line.starts_with("deleted file mode") || line.starts_with("similarity index") ||
                   line.starts_with("rename from") || line.starts_with("rename to") ||
                   line.starts_with("old mode") || line.starts_with("new mode") || line.starts_with("Binary files")) {
            old_left = new_left = 0;
            capture = "markup.heading";
        } else if (first == '-') {
            capture = "diff.minus";  // a diff without hunk headers
        } else if (first == '+') {
            capture = "diff.plus";
        } else {
            old_left = new_left = 0;
        }
        // emit ends a token at pos, so pos is moved back to the line's trimmed end for it and then
        // on past the newline. For "+a\r\n" at 0, the token is [0, 2) and the next line starts at
        // 4.
        size_t end = lx.pos;
        lx.pos = start + line.size();
        if (!capture.empty()) lx.emit(start, capture);
        lx.pos = end < lx.text.size() ? end + 1 : end;  // past the newline
    }
}

}  // namespace

bool has_own_lexer(std::string_view table_name) {
    // The names must match the ones lex_own tests; the comparison is exact, so "CMake" is not
    // found.
    return one_of(table_name, {"cmake", "diff", "graphql", "proto"});
}

std::vector<LexedToken> lex_own(std::string_view table_name, std::string_view text) {
    std::vector<LexedToken> out;
    Lexer lx{text, out};
    if (table_name == "cmake") lex_cmake(lx);
    else if (table_name == "diff") lex_diff(lx);
    else if (table_name == "graphql") lex_graphql(lx);
    else if (table_name == "proto") lex_proto(lx);
    // Tokens hold offsets and views of string literals, so they stay valid after the text is gone.
    return out;
}

}  // namespace dovu::code
