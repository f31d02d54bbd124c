#include "editor/code/highlighter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>

#include "editor/code/code_language.hpp"
#include "editor/code/grammar_table.hpp"
#include "editor/code/own_lexers.hpp"
#include "utf8/utf8.hpp"

namespace dovu::code {

// ---------------------------------------------------------------------------
// Points and edits

namespace {

// The point at `to` of a text, counted on from the point at `from` (from <= to).
TextPoint advance_point(TextPoint point, std::string_view text, size_t from, size_t to) {
    const char* p = text.data() + from;
    const char* end = text.data() + to;
    const char* line_start = nullptr;
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        ++point.row;
        p = static_cast<const char*>(nl) + 1;
        line_start = p;
    }
    if (line_start) {
        point.column = static_cast<uint32_t>(end - line_start);
    } else {
        point.column += static_cast<uint32_t>(to - from);
    }
    return point;
}

}  // namespace

TextPoint text_point_at(std::string_view text, size_t offset) {
    return advance_point({}, text, 0, std::min(offset, text.size()));
}

TextEdit whole_text_edit(std::string_view old_text, std::string_view new_text) {
    TextEdit edit;
    edit.start_byte = 0;
    edit.old_end_byte = old_text.size();
    edit.new_end_byte = new_text.size();
    edit.old_end_point = text_point_at(old_text, old_text.size());
    edit.new_end_point = text_point_at(new_text, new_text.size());
    return edit;
}

// ---------------------------------------------------------------------------
// Syntax themes

namespace {

constexpr uint32_t plain = 0xFFFFFFFFu;  // the capture is known and keeps the default colour

struct ThemeEntry {
    std::string_view name;
    uint32_t light;
    uint32_t dark;
};

// Light colours after a GitHub-like palette, dark ones after a One Dark-like one.
constexpr ThemeEntry theme_entries[] = {
    {"attribute", 0x0550AE, 0xD19A66},
    {"boolean", 0x0550AE, 0xD19A66},
    {"character", 0x0A3069, 0x98C379},
    {"comment", 0x6E7781, 0x7F848E},
    {"conditional", 0xCF222E, 0xC678DD},
    {"constant", 0x0550AE, 0xD19A66},
    {"constant.builtin", 0x0550AE, 0xD19A66},
    {"constructor", 0x8250DF, 0xE5C07B},
    {"delimiter", 0x57606A, 0xABB2BF},
    {"diff.delta", 0x8250DF, 0x61AFEF},
    {"diff.minus", 0xCF222E, 0xE06C75},
    {"diff.plus", 0x116329, 0x98C379},
    {"embedded", plain, plain},
    {"error", 0xCF222E, 0xE06C75},
    {"escape", 0x116329, 0x56B6C2},
    {"exception", 0xCF222E, 0xC678DD},
    {"field", 0x0550AE, 0xE06C75},
    {"float", 0x0550AE, 0xD19A66},
    {"function", 0x8250DF, 0x61AFEF},
    {"function.builtin", 0x8250DF, 0x56B6C2},
    {"function.macro", 0x8250DF, 0x56B6C2},
    {"import", 0xCF222E, 0xC678DD},
    {"include", 0xCF222E, 0xC678DD},
    {"keyword", 0xCF222E, 0xC678DD},
    {"label", 0x953800, 0xE06C75},
    {"markup.bold", 0x953800, 0xD19A66},
    {"markup.heading", 0x0550AE, 0xE06C75},
    {"markup.italic", 0x6639BA, 0xC678DD},
    {"markup.link", 0x0A3069, 0x61AFEF},
    {"markup.raw", 0x0A3069, 0x98C379},
    {"method", 0x8250DF, 0x61AFEF},
    {"module", 0x953800, 0xE5C07B},
    {"namespace", 0x953800, 0xE5C07B},
    {"none", plain, plain},
    {"number", 0x0550AE, 0xD19A66},
    {"operator", 0xCF222E, 0x56B6C2},
    {"parameter", 0x953800, 0xE06C75},
    {"property", 0x0550AE, 0xE06C75},
    {"punctuation", 0x57606A, 0xABB2BF},
    {"punctuation.special", 0xCF222E, 0x56B6C2},
    {"repeat", 0xCF222E, 0xC678DD},
    {"storageclass", 0xCF222E, 0xC678DD},
    {"string", 0x0A3069, 0x98C379},
    {"string.escape", 0x116329, 0x56B6C2},
    {"string.regex", 0x116329, 0x56B6C2},
    {"string.regexp", 0x116329, 0x56B6C2},
    {"string.special", 0x0550AE, 0x56B6C2},
    {"tag", 0x116329, 0xE06C75},
    {"text.emphasis", 0x6639BA, 0xC678DD},
    {"text.literal", 0x0A3069, 0x98C379},
    {"text.reference", 0x8250DF, 0x61AFEF},
    {"text.strong", 0x953800, 0xD19A66},
    {"text.title", 0x0550AE, 0xE06C75},
    {"text.uri", 0x0A3069, 0x61AFEF},
    {"type", 0x953800, 0xE5C07B},
    {"type.builtin", 0xCF222E, 0xE5C07B},
    {"variable", plain, plain},
    {"variable.builtin", 0x0550AE, 0xE5C07B},
    {"variable.member", 0x0550AE, 0xE06C75},
    {"variable.parameter", 0x953800, 0xE06C75},
};

// The theme entry of a capture name: the longest dot-separated prefix in the table.
int theme_entry_index(std::string_view name) {
    while (!name.empty()) {
        for (size_t i = 0; i < std::size(theme_entries); ++i) {
            if (theme_entries[i].name == name) return static_cast<int>(i);
        }
        size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) break;
        name = name.substr(0, dot);
    }
    return -1;
}

std::optional<SyntaxColor> entry_color(int index, SyntaxTheme theme) {
    if (index < 0) return std::nullopt;
    const ThemeEntry& entry = theme_entries[index];
    uint32_t value = theme == SyntaxTheme::Dark ? entry.dark : entry.light;
    if (value == plain) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SyntaxColor> syntax_theme_color(SyntaxTheme theme, std::string_view capture_name) {
    return entry_color(theme_entry_index(capture_name), theme);
}

// ---------------------------------------------------------------------------
// Scanner states
//
// Between tokens, a grammar's external scanner serialises its state into a buffer of
// the runtime. Most scanners keep a few bytes or bound themselves; the markdown
// scanner writes its whole stack of open blocks (5 bytes and 4 per block quote or list
// item) with no bound. Each open block is opened or continued by at least one column
// of a line's container prefix (">", list markers, their digits and the indentation),
// so the prefix of the widest line bounds the stack.

namespace {

struct StateBoundScan {
    size_t widest = 0;
    size_t width = 0;
    bool in_prefix = true;

    void feed(std::string_view piece) {
        for (char c : piece) {
            switch (c) {
                case '\n':
                case '\r':
                    width = 0;
                    in_prefix = true;
                    continue;
                case '\t':
                    // A tab reaches the next tab stop: up to 4 columns of indentation.
                    if (in_prefix) width += 4;
                    break;
                case ' ': case '\v': case '\f': case '>': case '-': case '+': case '*': case '.': case ')':
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                    if (in_prefix) ++width;
                    break;
                default:
                    in_prefix = false;
                    break;
            }
            widest = std::max(widest, width);
        }
    }

    size_t markdown_bound() const { return 5 + 4 * (widest + 1); }
};

}  // namespace

std::optional<size_t> scanner_state_bound(std::string_view grammar, std::string_view text) {
    if (grammar != "markdown") return std::nullopt;
    StateBoundScan scan;
    scan.feed(text);
    return scan.markdown_bound();
}

namespace {

// Grammars and queries that did not load, kept for whoever owns the program's
// output (the window prints them); each grammar is loaded once, so each failure
// is told once.
std::mutex load_failures_mutex;
std::vector<std::string> load_failures;

[[maybe_unused]] void keep_load_failure(std::string line) {
    std::lock_guard lock(load_failures_mutex);
    load_failures.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> take_highlighting_failures() {
    std::lock_guard lock(load_failures_mutex);
    std::vector<std::string> taken;
    taken.swap(load_failures);
    return taken;
}

#ifdef DOVU_HAVE_GRAMMARS

// ---------------------------------------------------------------------------
// Grammars with their compiled queries, loaded once per process

namespace {

enum class PredicateKind { Eq, NotEq, Match, NotMatch, AnyOf, NotAnyOf };

struct Predicate {
    PredicateKind kind = PredicateKind::Eq;
    uint32_t capture = 0;
    std::optional<uint32_t> other_capture;  // #eq? of two captures
    std::vector<std::string> values;
    std::shared_ptr<std::regex> regex;  // null when the pattern did not compile
};

// A compiled query with what its patterns say beyond the tree: the text predicates
// and the #set! properties.
struct Query {
    TSQuery* query = nullptr;
    std::vector<std::vector<Predicate>> predicates;  // per pattern
    std::vector<bool> pattern_disabled;              // a predicate we cannot evaluate
    std::vector<std::vector<std::pair<std::string, std::string>>> properties;  // per pattern

    std::optional<std::string_view> property(uint32_t pattern, std::string_view key) const {
        for (const auto& [k, v] : properties[pattern]) {
            if (k == key) return std::string_view(v);
        }
        return std::nullopt;
    }
};

struct Grammar {
    std::string name;
    const TSLanguage* language = nullptr;
    Query highlights;
    std::vector<int> capture_entry;  // theme entry per capture id, -1 ignored
    // Languages embedded in this one (script in HTML, inline Markdown, fenced code).
    std::optional<Query> injections;
    std::optional<uint32_t> content_capture;   // @injection.content
    std::optional<uint32_t> language_capture;  // @injection.language
    bool combined_injections = false;  // some pattern joins all its matches into one text
    // The scanner's state grows with the text without a bound of its own: texts whose
    // scanner_state_bound passes scanner_state_limit are left plain.
    bool unbounded_scanner_state = false;
    // Edits reparse incrementally, reusing the old tree. Not for markdown_inline: its
    // scanner decides emphasis and strike-through delimiters on text past the reused
    // part, so a reused tree can differ from a fresh parse without any error in it.
    bool incremental = true;

    Grammar() = default;
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;
    ~Grammar() {
        if (highlights.query) ts_query_delete(highlights.query);
        if (injections && injections->query) ts_query_delete(injections->query);
    }
};

// Lua patterns (#lua-match?) read as ECMAScript regular expressions: the %-classes
// are spelled out, inside and outside brackets; the rest is written alike.
std::string lua_pattern_to_regex(std::string_view pattern) {
    auto spell = [](char k, bool in_class) -> std::string {
        switch (k) {
            case 'd': return in_class ? "0-9" : "[0-9]";
            case 'a': return in_class ? "A-Za-z" : "[A-Za-z]";
            case 'w': return in_class ? "A-Za-z0-9" : "[A-Za-z0-9]";
            case 'l': return in_class ? "a-z" : "[a-z]";
            case 'u': return in_class ? "A-Z" : "[A-Z]";
            case 'x': return in_class ? "0-9A-Fa-f" : "[0-9A-Fa-f]";
            case 's': return "\\s";
            case 'D': return "\\D";
            case 'S': return "\\S";
            case 'W': return "\\W";
            default: return std::string("\\") + k;
        }
    };
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            out += spell(pattern[++i], in_class);
            continue;
        }
        if (c == '[' && !in_class) in_class = true;
        else if (c == ']' && in_class) in_class = false;
        out += c;
    }
    return out;
}

std::shared_ptr<std::regex> compile_regex(const std::string& pattern) {
    try {
        return std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error&) {
        return nullptr;
    }
}

void load_predicates(Query& grammar) {
    uint32_t patterns = ts_query_pattern_count(grammar.query);
    grammar.predicates.resize(patterns);
    grammar.pattern_disabled.assign(patterns, false);
    grammar.properties.resize(patterns);
    for (uint32_t p = 0; p < patterns; ++p) {
        uint32_t count = 0;
        const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(grammar.query, p, &count);
        uint32_t i = 0;
        while (i < count) {
            uint32_t begin = i;
            while (i < count && steps[i].type != TSQueryPredicateStepTypeDone) ++i;
            uint32_t end = i;
            ++i;  // past Done
            if (end == begin || steps[begin].type != TSQueryPredicateStepTypeString) continue;
            uint32_t length = 0;
            const char* name_text = ts_query_string_value_for_id(grammar.query, steps[begin].value_id, &length);
            std::string name(name_text, length);

            std::optional<PredicateKind> kind;
            bool lua = false;
            if (name == "eq?") kind = PredicateKind::Eq;
            else if (name == "not-eq?") kind = PredicateKind::NotEq;
            else if (name == "match?") kind = PredicateKind::Match;
            else if (name == "not-match?") kind = PredicateKind::NotMatch;
            else if (name == "lua-match?") kind = PredicateKind::Match, lua = true;
            else if (name == "not-lua-match?") kind = PredicateKind::NotMatch, lua = true;
            else if (name == "any-of?") kind = PredicateKind::AnyOf;
            else if (name == "not-any-of?") kind = PredicateKind::NotAnyOf;
            if (name == "set!") {
                std::vector<std::string> args;
                for (uint32_t s = begin + 1; s < end; ++s) {
                    if (steps[s].type != TSQueryPredicateStepTypeString) continue;
                    uint32_t n = 0;
                    const char* value = ts_query_string_value_for_id(grammar.query, steps[s].value_id, &n);
                    args.emplace_back(value, n);
                }
                if (!args.empty()) grammar.properties[p].emplace_back(args[0], args.size() > 1 ? args[1] : "");
                continue;
            }
            // Other predicates (#is-not? local, #offset!, ...) do not change which
            // nodes are coloured here.
            if (!kind) continue;
            if (end - begin < 3 || steps[begin + 1].type != TSQueryPredicateStepTypeCapture) {
                grammar.pattern_disabled[p] = true;
                continue;
            }
            Predicate predicate;
            predicate.kind = *kind;
            predicate.capture = steps[begin + 1].value_id;
            for (uint32_t s = begin + 2; s < end; ++s) {
                if (steps[s].type == TSQueryPredicateStepTypeCapture) {
                    predicate.other_capture = steps[s].value_id;
                } else {
                    uint32_t n = 0;
                    const char* value = ts_query_string_value_for_id(grammar.query, steps[s].value_id, &n);
                    predicate.values.emplace_back(value, n);
                }
            }
            if (predicate.kind == PredicateKind::Match || predicate.kind == PredicateKind::NotMatch) {
                if (predicate.values.size() != 1) {
                    grammar.pattern_disabled[p] = true;
                    continue;
                }
                std::string pattern = lua ? lua_pattern_to_regex(predicate.values[0]) : predicate.values[0];
                predicate.regex = compile_regex(pattern);
                if (!predicate.regex) {
                    grammar.pattern_disabled[p] = true;
                    continue;
                }
            }
            grammar.predicates[p].push_back(std::move(predicate));
        }
    }
}

TSQuery* compile_query(const TSLanguage* language, const char* begin, const char* end, const char* name,
                       const char* kind) {
    uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    auto length = static_cast<uint32_t>(end - begin);
    TSQuery* query = ts_query_new(language, begin, length, &error_offset, &error);
    if (!query) {
        keep_load_failure(std::string("highlighting: the ") + name + " " + kind + " query does not load (error " +
                          std::to_string(static_cast<int>(error)) + " at byte " + std::to_string(error_offset) + ")");
    }
    return query;
}

bool only_space(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c) {
        if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') return false;
    }
    return true;
}

std::unique_ptr<Grammar> load_grammar(const DovuGrammar& entry) {
    auto grammar = std::make_unique<Grammar>();
    grammar->name = entry.name;
    grammar->language = entry.language();
    grammar->unbounded_scanner_state = scanner_state_bound(grammar->name, {}).has_value();
    grammar->incremental = grammar->name != "markdown_inline";
    uint32_t version = ts_language_abi_version(grammar->language);
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION) {
        keep_load_failure(std::string("highlighting: the ") + entry.name + " grammar has an unsupported version " +
                          std::to_string(version));
        return nullptr;
    }
    grammar->highlights.query =
        compile_query(grammar->language, entry.query_begin, entry.query_end, entry.name, "highlight");
    if (!grammar->highlights.query) return nullptr;
    TSQuery* query = grammar->highlights.query;
    uint32_t captures = ts_query_capture_count(query);
    grammar->capture_entry.resize(captures);
    for (uint32_t c = 0; c < captures; ++c) {
        uint32_t n = 0;
        const char* name_text = ts_query_capture_name_for_id(query, c, &n);
        std::string_view name(name_text, n);
        // Names starting with "_" only serve predicates.
        grammar->capture_entry[c] = (!name.empty() && name[0] == '_') ? -1 : theme_entry_index(name);
    }
    load_predicates(grammar->highlights);

    // Injections are an extra: a query that does not load leaves them out.
    if (!only_space(entry.injections_begin, entry.injections_end)) {
        TSQuery* injections =
            compile_query(grammar->language, entry.injections_begin, entry.injections_end, entry.name, "injection");
        if (injections) {
            grammar->injections.emplace();
            grammar->injections->query = injections;
            load_predicates(*grammar->injections);
            for (uint32_t c = 0; c < ts_query_capture_count(injections); ++c) {
                uint32_t n = 0;
                const char* name_text = ts_query_capture_name_for_id(injections, c, &n);
                std::string_view name(name_text, n);
                if (name == "injection.content") grammar->content_capture = c;
                if (name == "injection.language") grammar->language_capture = c;
            }
            for (uint32_t p = 0; p < ts_query_pattern_count(injections); ++p) {
                if (grammar->injections->property(p, "injection.combined")) grammar->combined_injections = true;
            }
        }
    }
    return grammar;
}

// The grammar of a grammar or language name, loaded on first use; null when absent.
const Grammar* find_grammar(std::string_view language_name) {
    std::string name(language_name);
    bool known = false;
    for (size_t i = 0; i < dovu_grammar_table_size; ++i) {
        if (name == dovu_grammar_table[i].name) known = true;
    }
    if (!known) {
        name = std::string(code_language_grammar(code_language_from_name(language_name)));
        if (name.empty()) return nullptr;
    }

    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<Grammar>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(name); it != loaded.end()) return it->second.get();
    for (size_t i = 0; i < dovu_grammar_table_size; ++i) {
        if (name == dovu_grammar_table[i].name) {
            auto grammar = load_grammar(dovu_grammar_table[i]);
            const Grammar* result = grammar.get();
            loaded.emplace(name, std::move(grammar));
            return result;
        }
    }
    loaded.emplace(name, nullptr);
    return nullptr;
}

std::string_view node_text(std::string_view text, TSNode node) {
    uint32_t start = ts_node_start_byte(node);
    uint32_t end = ts_node_end_byte(node);
    if (start > end || end > text.size()) return {};
    return text.substr(start, end - start);
}

constexpr size_t max_regex_subject = 1024;

bool predicate_holds(const Predicate& predicate, const TSQueryMatch& match, std::string_view text) {
    std::optional<std::string_view> other;
    if (predicate.other_capture) {
        for (uint16_t i = 0; i < match.capture_count; ++i) {
            if (match.captures[i].index == *predicate.other_capture) {
                other = node_text(text, match.captures[i].node);
                break;
            }
        }
    }
    for (uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index != predicate.capture) continue;
        std::string_view value = node_text(text, match.captures[i].node);
        bool ok = true;
        switch (predicate.kind) {
            case PredicateKind::Eq:
            case PredicateKind::NotEq: {
                bool equal = other ? value == *other : (!predicate.values.empty() && value == predicate.values[0]);
                ok = (predicate.kind == PredicateKind::Eq) == equal;
                break;
            }
            case PredicateKind::Match:
            case PredicateKind::NotMatch: {
                // The regular-expression engine recurses per character: a long node
                // (a huge comment) could exhaust the stack. Such a node does not take
                // the pattern; other patterns still colour it.
                if (value.size() > max_regex_subject) return false;
                bool found = std::regex_search(value.begin(), value.end(), *predicate.regex);
                ok = (predicate.kind == PredicateKind::Match) == found;
                break;
            }
            case PredicateKind::AnyOf:
            case PredicateKind::NotAnyOf: {
                bool found = std::find(predicate.values.begin(), predicate.values.end(), value) !=
                             predicate.values.end();
                ok = (predicate.kind == PredicateKind::AnyOf) == found;
                break;
            }
        }
        if (!ok) return false;
    }
    return true;
}

// Error recovery of some grammars grows much faster than the text on hostile input
// (tens of thousands of unmatched brackets take minutes), and so can the queries over
// such a tree. Each request (a parse of the text, or one call for runs with the embedded
// languages it parses and every query it runs) has one deadline, highlight_budget from
// its start; work still going on then is abandoned and the text shown without
// highlighting. Parsers and query cursors keep a pointer to their options while they
// run: the deadline holds them and outlives every parse and cursor of its request.
struct Deadline {
    const Clock& clock;
    Clock::time_point at;
    bool passed = false;
    TSParseOptions parse_options{this, [](TSParseState* state) { return static_cast<Deadline*>(state->payload)->check(); }};
    TSQueryCursorOptions query_options{
        this, [](TSQueryCursorState* state) { return static_cast<Deadline*>(state->payload)->check(); }};

    explicit Deadline(const Clock& c) : clock(c), at(c.now() + highlight_budget) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool check() {
        if (!passed && clock.now() > at) passed = true;
        return passed;
    }
};

const char* read_text(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
    const auto* text = static_cast<const std::string_view*>(payload);
    if (byte >= text->size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<uint32_t>(text->size() - byte);
    return text->data() + byte;
}

// Parses before the deadline; null when the text is too long or the deadline passed.
TSTree* parse_within_budget(TSParser* parser, const TSTree* old_tree, std::string_view text, Deadline& deadline) {
    if (text.size() > std::numeric_limits<uint32_t>::max() || deadline.check()) return nullptr;
    TSInput source{&text, read_text, TSInputEncodingUTF8, nullptr};
    TSTree* tree = ts_parser_parse_with_options(parser, old_tree, source, deadline.parse_options);
    if (!tree) ts_parser_reset(parser);
    return tree;
}

// At most this many matches in progress at once, as highlighters usually allow.
constexpr uint32_t query_match_limit = 256;

TSQueryCursor* start_query(const TSQuery* query, TSNode root, Deadline& deadline,
                           std::optional<std::pair<size_t, size_t>> within) {
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_set_match_limit(cursor, query_match_limit);
    if (within) {
        ts_query_cursor_set_byte_range(cursor, static_cast<uint32_t>(within->first),
                                       static_cast<uint32_t>(within->second));
    }
    ts_query_cursor_exec_with_options(cursor, query, root, &deadline.query_options);
    return cursor;
}

// A language embedded in the text, parsed over its own ranges of it.
struct Layer {
    const Grammar* grammar = nullptr;
    TSTree* tree = nullptr;
    std::vector<TSRange> ranges;
    int depth = 1;
};

constexpr int max_injection_depth = 3;
constexpr size_t max_layers = 4096;

TSRange node_range(TSNode node) {
    return {ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node), ts_node_end_byte(node)};
}

// The node's range, without its named children unless they belong to the embedded
// text. Anonymous children are tokens of the embedded text itself (the "*" and "`" of
// inline Markdown) and stay in.
void add_content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out) {
    TSRange whole = node_range(node);
    if (include_children) {
        out.push_back(whole);
        return;
    }
    TSRange piece = whole;
    uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (!ts_node_is_named(child)) continue;
        TSRange c = node_range(child);
        if (c.start_byte > piece.start_byte) {
            TSRange before = piece;
            before.end_byte = c.start_byte;
            before.end_point = c.start_point;
            out.push_back(before);
        }
        if (c.end_byte > piece.start_byte) {
            piece.start_byte = c.end_byte;
            piece.start_point = c.end_point;
        }
    }
    if (piece.start_byte < whole.end_byte) out.push_back(piece);
}

// Sorted, non-overlapping, non-empty: what the parser accepts as included ranges.
void normalise_ranges(std::vector<TSRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const TSRange& a, const TSRange& b) { return a.start_byte < b.start_byte; });
    std::vector<TSRange> out;
    for (const TSRange& r : ranges) {
        if (r.end_byte <= r.start_byte) continue;
        if (!out.empty() && r.start_byte < out.back().end_byte) continue;
        out.push_back(r);
    }
    ranges.swap(out);
}

// True when parsing the text (within the ranges, when given) keeps the grammar's
// scanner state within scanner_state_limit.
bool scanner_state_fits(const Grammar& grammar, std::string_view text, const std::vector<TSRange>* ranges) {
    if (!grammar.unbounded_scanner_state) return true;
    StateBoundScan scan;
    if (!ranges) {
        scan.feed(text);
    } else {
        for (const TSRange& r : *ranges) {
            size_t a = std::min<size_t>(r.start_byte, text.size()), b = std::min<size_t>(r.end_byte, text.size());
            if (a < b) scan.feed(text.substr(a, b - a));
        }
    }
    return scan.markdown_bound() <= scanner_state_limit;
}

struct Capture {
    size_t start, end;
    size_t length;  // of the whole node, before clipping
    int depth;
    uint32_t pattern;
    int entry;
};

bool match_holds(const Query& query, const TSQueryMatch& match, std::string_view text) {
    if (query.pattern_disabled[match.pattern_index]) return false;
    for (const Predicate& predicate : query.predicates[match.pattern_index]) {
        if (!predicate_holds(predicate, match, text)) return false;
    }
    return true;
}

// The coloured captures of one layer inside [start, end), clipped to the layer's ranges.
void collect_captures(const Grammar& grammar, TSNode root, std::string_view text, size_t start, size_t end,
                      int depth, const std::vector<TSRange>* ranges, Deadline& deadline, std::vector<Capture>& out) {
    TSQueryCursor* cursor = start_query(grammar.highlights.query, root, deadline, std::pair{start, end});
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
        if (!match_holds(grammar.highlights, match, text)) continue;
        for (uint16_t i = 0; i < match.capture_count; ++i) {
            int e = grammar.capture_entry[match.captures[i].index];
            if (e < 0) continue;
            size_t node_start = ts_node_start_byte(match.captures[i].node);
            size_t node_end = ts_node_end_byte(match.captures[i].node);
            size_t s = std::max(node_start, start);
            size_t t = std::min(node_end, end);
            if (s >= t) continue;
            size_t length = node_end - node_start;
            if (!ranges) {
                out.push_back({s, t, length, depth, match.pattern_index, e});
                continue;
            }
            for (const TSRange& r : *ranges) {
                size_t a = std::max<size_t>(s, r.start_byte), b = std::min<size_t>(t, r.end_byte);
                if (a < b) out.push_back({a, b, length, depth, match.pattern_index, e});
            }
        }
    }
    ts_query_cursor_delete(cursor);
}

}  // namespace

struct SyntaxHighlighter::State {
    const Grammar* grammar = nullptr;
    // Without a grammar: the language of our own lexer ("cmake", "diff", ...) and the
    // tokens of the current text.
    std::string_view own_language;
    std::vector<LexedToken> tokens;
    Clock clock;
    TSParser* parser = nullptr;
    TSTree* tree = nullptr;
    std::string text;
    // Embedded languages of the current text, found on the first request after a parse.
    std::vector<Layer> layers;
    bool layers_ready = false;                           // the whole text was searched
    std::vector<std::pair<size_t, size_t>> searched;     // byte ranges searched so far
    std::unordered_map<const Grammar*, TSParser*> layer_parsers;
    // After an abandoned parse, texts at least this long are not parsed again.
    size_t abandoned_length = std::numeric_limits<size_t>::max();
    // After an abandoned query, texts at least this long are left plain.
    size_t abandoned_query_length = std::numeric_limits<size_t>::max();

    ~State() {
        clear_layers();
        for (auto& [grammar, p] : layer_parsers) ts_parser_delete(p);
        if (tree) ts_tree_delete(tree);
        if (parser) ts_parser_delete(parser);
    }

    void clear_layers() {
        for (Layer& layer : layers) ts_tree_delete(layer.tree);
        layers.clear();
        layers_ready = false;
        searched.clear();
    }

    // A byte of the current text whose point is known (where the last edit started),
    // so that a keystroke near the last one counts rows over a few bytes, not from
    // the text's start.
    size_t known_byte = 0;
    TextPoint known_point;

    // The point at `offset` of `current` (this text, before an edit), counted from
    // the known point forwards or backwards.
    TextPoint point_near(std::string_view current, size_t offset) const {
        if (known_byte > current.size()) return text_point_at(current, offset);
        if (offset >= known_byte) return advance_point(known_point, current, known_byte, offset);
        const char* from = current.data() + offset;
        const char* to = current.data() + known_byte;
        auto rows = static_cast<uint32_t>(std::count(from, to, '\n'));
        if (rows == 0 && known_point.column >= known_byte - offset) {
            return {known_point.row, known_point.column - static_cast<uint32_t>(known_byte - offset)};
        }
        if (rows == 0 || rows > known_point.row) return text_point_at(current, offset);
        size_t line_start = offset == 0 ? std::string_view::npos : current.rfind('\n', offset - 1);
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        return {known_point.row - rows, static_cast<uint32_t>(offset - line_start)};
    }

    void follow_edit(size_t start, size_t old_end, size_t new_end, std::string_view new_text);

    // The theme entry of each byte of [cache_start, cache_start + cache.size()) as
    // requests for runs found it (-1 where no capture colours), so that after an edit
    // only the bytes whose syntax changed are queried again: those are marked stale.
    // Kept where colours depend on nearby syntax only: not for grammars with combined
    // injections (one embedded text across the whole host) or parsed afresh on edits.
    static constexpr int16_t stale = -2;
    static constexpr size_t cache_limit = size_t{4} << 20;  // bytes of text
    size_t cache_start = 0;
    std::vector<int16_t> cache;

    bool caches_entries() const { return grammar->incremental && !grammar->combined_injections; }

    // Moves the cache over an edit of [start, old_end) into [start, new_end): the new
    // bytes are stale, the bytes after the edit move with it. An edit across the
    // cache's ends drops it.
    void splice_cache(size_t start, size_t old_end, size_t new_end) {
        if (cache.empty()) return;
        const size_t cache_end = cache_start + cache.size();
        if (start >= cache_start && old_end <= cache_end) {
            auto at = cache.begin() + static_cast<ptrdiff_t>(start - cache_start);
            at = cache.erase(at, at + static_cast<ptrdiff_t>(old_end - start));
            cache.insert(at, new_end - start, stale);
        } else if (old_end <= cache_start) {
            cache_start = cache_start - old_end + new_end;
        } else if (start < cache_end) {
            cache.clear();
        }
    }

    // Marks [a, b) of the current text stale, widened to whole lines.
    void mark_stale(size_t a, size_t b) {
        if (cache.empty()) return;
        b = std::min(b, text.size());
        a = std::min(a, b);
        size_t line_start = a == 0 ? std::string::npos : text.rfind('\n', a - 1);
        a = line_start == std::string::npos ? 0 : line_start + 1;
        size_t line_end = text.find('\n', b);
        b = line_end == std::string::npos ? text.size() : line_end + 1;
        const size_t cache_end = cache_start + cache.size();
        a = std::max(a, cache_start);
        b = std::min(b, cache_end);
        if (a < b) {
            std::fill(cache.begin() + static_cast<ptrdiff_t>(a - cache_start),
                      cache.begin() + static_cast<ptrdiff_t>(b - cache_start), stale);
        }
    }

    // Queries the theme entries of [start, end) into out[0, end - start); false when
    // the request's deadline passed.
    bool query_entries(size_t start, size_t end, Deadline& deadline, int16_t* out);

    // The theme entries of [start, end) of the text, through the cache where it is
    // kept; null when the deadline passed.
    const int16_t* entries(size_t start, size_t end, Deadline& deadline, std::vector<int16_t>& scratch);

    void reparse(const TSTree* old_tree) {
        clear_layers();
        if (!grammar) {
            tokens = lex_own(own_language, text);
            return;
        }
        Deadline deadline(clock);
        TSTree* next = nullptr;
        // A text nested too deeply for the scanner stays plain, without giving up on
        // texts of its length.
        if (text.size() < abandoned_length && scanner_state_fits(*grammar, text, nullptr)) {
            // Also a text with syntax errors reparses from the edited tree: while code
            // is typed most texts are unfinished, and a fresh parse of each would cost
            // a keystroke the whole file's parse. Error recovery may then mark a few
            // tokens around the error differently than a fresh parse would. The
            // parser never reuses error nodes, so once the text is valid again it
            // colours like a fresh parse.
            next = parse_within_budget(parser, grammar->incremental ? old_tree : nullptr, text, deadline);
            if (!next) abandoned_length = text.size();
        }
        if (tree) ts_tree_delete(tree);
        tree = next;
        if (!tree || !old_tree) cache.clear();
    }

    // Marks stale every top-level node of the tree that the edited tree before the
    // reparse does not hold, unedited, at the same place with the same kind and
    // extent. The edit marks every node whose text or lookahead it touched, and the
    // parser reads an untouched text from the same state the same way, so such a node
    // has the syntax, and the colours, it had. (The runtime's changed ranges say the
    // same in more detail, but cost a keystroke more than the reparse itself.)
    void mark_changed_nodes(const TSTree* before) {
        if (cache.empty() || !tree) return;
        // Both walks start at the first node reaching into the cache: the cursor skips
        // whole runs of nodes before it by their length. A node of either tree without
        // its match is stale, and so is the text between a stale new node and the node
        // before it (what the old tree coloured there).
        TSTreeCursor old_cursor = ts_tree_cursor_new(ts_tree_root_node(before));
        TSTreeCursor new_cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
        const auto first_byte = static_cast<uint32_t>(cache_start);
        bool old_more = ts_tree_cursor_goto_first_child_for_byte(&old_cursor, first_byte) >= 0;
        bool new_more = ts_tree_cursor_goto_first_child_for_byte(&new_cursor, first_byte) >= 0;
        const size_t cache_end = cache_start + cache.size();
        auto skip_old_before = [&](size_t at) {
            while (old_more) {
                TSNode old = ts_tree_cursor_current_node(&old_cursor);
                if (ts_node_start_byte(old) >= at) break;
                mark_stale(ts_node_start_byte(old), ts_node_end_byte(old));
                old_more = ts_tree_cursor_goto_next_sibling(&old_cursor);
            }
        };
        size_t previous_end = cache_start;
        for (; new_more; new_more = ts_tree_cursor_goto_next_sibling(&new_cursor)) {
            TSNode node = ts_tree_cursor_current_node(&new_cursor);
            const size_t node_start = ts_node_start_byte(node), node_end = ts_node_end_byte(node);
            if (node_start >= cache_end) break;
            skip_old_before(node_start);
            bool same = false;
            if (old_more) {
                TSNode old = ts_tree_cursor_current_node(&old_cursor);
                same = !ts_node_has_changes(old) && ts_node_start_byte(old) == node_start &&
                       ts_node_end_byte(old) == node_end && ts_node_symbol(old) == ts_node_symbol(node) &&
                       ts_node_child_count(old) == ts_node_child_count(node);
                if (same) old_more = ts_tree_cursor_goto_next_sibling(&old_cursor);
            }
            if (!same) mark_stale(std::min(previous_end, node_start), node_end);
            previous_end = node_end;
        }
        skip_old_before(cache_end);
        ts_tree_cursor_delete(&old_cursor);
        ts_tree_cursor_delete(&new_cursor);
    }

    TSParser* parser_for(const Grammar* target) {
        auto it = layer_parsers.find(target);
        if (it != layer_parsers.end()) return it->second;
        TSParser* p = ts_parser_new();
        if (p && !ts_parser_set_language(p, target->language)) {
            ts_parser_delete(p);
            p = nullptr;
        }
        layer_parsers.emplace(target, p);
        return p;
    }

    void add_layer(const Grammar* target, std::vector<TSRange> ranges, int depth, Deadline& deadline) {
        normalise_ranges(ranges);
        if (ranges.empty() || layers.size() >= max_layers || !scanner_state_fits(*target, text, &ranges)) return;
        for (const Layer& layer : layers) {
            if (layer.grammar == target && layer.ranges.front().start_byte == ranges.front().start_byte &&
                layer.ranges.back().end_byte == ranges.back().end_byte) {
                return;  // found again by a later search
            }
        }
        TSParser* p = parser_for(target);
        if (!p || !ts_parser_set_included_ranges(p, ranges.data(), static_cast<uint32_t>(ranges.size()))) return;
        TSTree* injected = parse_within_budget(p, nullptr, text, deadline);
        ts_parser_set_included_ranges(p, nullptr, 0);
        if (!injected) return;
        layers.push_back({target, injected, ranges, depth});
        find_injections(*target, injected, depth + 1, deadline);
    }

    // Runs the grammar's injection query over a tree (within [start, end) when given)
    // and parses every embedded text it finds.
    void find_injections(const Grammar& host, const TSTree* host_tree, int depth, Deadline& deadline,
                         std::optional<std::pair<size_t, size_t>> within = std::nullopt) {
        if (!host.injections || !host.content_capture || depth > max_injection_depth) return;
        const Query& query = *host.injections;
        struct Combined {
            uint32_t pattern;
            const Grammar* target;
            std::vector<TSRange> ranges;
        };
        std::vector<Combined> combined;
        std::vector<std::pair<const Grammar*, std::vector<TSRange>>> single;

        TSQueryCursor* cursor = start_query(query.query, ts_tree_root_node(host_tree), deadline, within);
        TSQueryMatch match;
        while (ts_query_cursor_next_match(cursor, &match)) {
            if (!match_holds(query, match, text)) continue;
            std::optional<std::string_view> language = query.property(match.pattern_index, "injection.language");
            std::vector<TSNode> content;
            for (uint16_t i = 0; i < match.capture_count; ++i) {
                uint32_t id = match.captures[i].index;
                if (id == *host.content_capture) content.push_back(match.captures[i].node);
                if (host.language_capture && id == *host.language_capture && !language) {
                    language = node_text(text, match.captures[i].node);
                }
            }
            if (!language || content.empty()) continue;
            const Grammar* target = find_grammar(*language);
            if (!target) continue;
            bool include_children = query.property(match.pattern_index, "injection.include-children").has_value();
            std::vector<TSRange> ranges;
            for (TSNode node : content) add_content_ranges(node, include_children, ranges);
            if (query.property(match.pattern_index, "injection.combined")) {
                auto it = std::find_if(combined.begin(), combined.end(), [&](const Combined& c) {
                    return c.pattern == match.pattern_index && c.target == target;
                });
                if (it == combined.end()) {
                    combined.push_back({match.pattern_index, target, std::move(ranges)});
                } else {
                    it->ranges.insert(it->ranges.end(), ranges.begin(), ranges.end());
                }
            } else {
                single.emplace_back(target, std::move(ranges));
            }
        }
        ts_query_cursor_delete(cursor);
        for (auto& [target, ranges] : single) add_layer(target, std::move(ranges), depth, deadline);
        for (Combined& c : combined) add_layer(c.target, std::move(c.ranges), depth, deadline);
    }

    // Finds the embedded texts that reach into [start, end). Without combined
    // injections only the asked range is searched, so a one-line edit costs a search
    // of the rows on screen, not of the whole text.
    void ensure_layers(size_t start, size_t end, Deadline& deadline) {
        if (layers_ready || !tree || !grammar->injections) return;
        if (grammar->combined_injections || searched.size() >= 64) {
            find_injections(*grammar, tree, 1, deadline);
            layers_ready = true;
            return;
        }
        for (const auto& [a, b] : searched) {
            if (a <= start && end <= b) return;
        }
        find_injections(*grammar, tree, 1, deadline, std::pair{start, end});
        searched.emplace_back(start, end);
    }
};

// The table name of a language coloured by our own lexer; empty for the others.
std::string_view own_lexer_language(std::string_view language_name) {
    std::string_view name = code_language_name(code_language_from_name(language_name));
    return has_own_lexer(name) ? name : std::string_view{};
}

bool highlighting_available(std::string_view language_name) {
    return find_grammar(language_name) != nullptr || !own_lexer_language(language_name).empty();
}

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view language_name, Clock clock) {
    const Grammar* grammar = find_grammar(language_name);
    if (!grammar) {
        std::string_view own = own_lexer_language(language_name);
        if (own.empty()) return nullptr;
        auto state = std::make_unique<State>();
        state->own_language = own;
        state->clock = std::move(clock);
        return std::unique_ptr<SyntaxHighlighter>(new SyntaxHighlighter(std::move(state)));
    }
    auto state = std::make_unique<State>();
    state->grammar = grammar;
    state->clock = std::move(clock);
    state->parser = ts_parser_new();
    if (!state->parser || !ts_parser_set_language(state->parser, grammar->language)) return nullptr;
    state->reparse(nullptr);
    return std::unique_ptr<SyntaxHighlighter>(new SyntaxHighlighter(std::move(state)));
}

std::string_view SyntaxHighlighter::grammar() const {
    return state_->grammar ? std::string_view(state_->grammar->name) : state_->own_language;
}

void SyntaxHighlighter::set_text(std::string_view text) {
    state_->text.assign(text);
    state_->known_byte = 0;
    state_->known_point = {};
    state_->reparse(nullptr);
}

namespace {

// The first index in [from, limit) where the texts differ (limit when none), compared
// a block at a time.
size_t first_difference(std::string_view a, std::string_view b, size_t from, size_t limit) {
    constexpr size_t block = 64;
    while (from + block <= limit && std::memcmp(a.data() + from, b.data() + from, block) == 0) from += block;
    while (from < limit && a[from] == b[from]) ++from;
    return from;
}

// How many bytes before a_end and b_end are the same in both texts, at most `limit`.
size_t common_suffix(std::string_view a, size_t a_end, std::string_view b, size_t b_end, size_t limit) {
    constexpr size_t block = 64;
    size_t n = 0;
    while (n + block <= limit && std::memcmp(a.data() + a_end - n - block, b.data() + b_end - n - block, block) == 0) {
        n += block;
    }
    while (n < limit && a[a_end - n - 1] == b[b_end - n - 1]) ++n;
    return n;
}

}  // namespace

// Follows [start, old_end) of the current text becoming [start, new_end) of new_text,
// the bytes outside being the same: narrowed to the bytes that really differ, widened
// to whole characters of both texts (the parser reads characters, and an edit inside
// one, or inside a malformed sequence it reads as one, can leave a token before it
// wrongly reused), then given to the parser.
void SyntaxHighlighter::State::follow_edit(size_t start, size_t old_end, size_t new_end, std::string_view new_text) {
    std::string_view old_text = text;
    start = first_difference(old_text, new_text, start, std::min(old_end, new_end));
    size_t same = common_suffix(old_text, old_end, new_text, new_end, std::min(old_end, new_end) - start);
    old_end -= same;
    new_end -= same;
    while (start > 0 && !(utf8::is_char_boundary(old_text, start) && utf8::is_char_boundary(new_text, start))) {
        --start;
    }
    while (old_end < old_text.size() &&
           !(utf8::is_char_boundary(old_text, old_end) && utf8::is_char_boundary(new_text, new_end))) {
        ++old_end;
        ++new_end;
    }
    if (start == old_end && start == new_end) return;  // same bytes: text and tree stay valid
    TextPoint start_point = point_near(old_text, start);
    TextPoint old_end_point = advance_point(start_point, old_text, start, old_end);
    TextPoint new_end_point = advance_point(start_point, new_text, start, new_end);
    TSInputEdit input_edit{};
    input_edit.start_byte = static_cast<uint32_t>(start);
    input_edit.old_end_byte = static_cast<uint32_t>(old_end);
    input_edit.new_end_byte = static_cast<uint32_t>(new_end);
    input_edit.start_point = {start_point.row, start_point.column};
    input_edit.old_end_point = {old_end_point.row, old_end_point.column};
    input_edit.new_end_point = {new_end_point.row, new_end_point.column};
    ts_tree_edit(tree, &input_edit);
    // Only the changed bytes are written; the rest of the text is the caller's
    // promise (when new_text is this text itself, replace copies what it overwrites).
    text.replace(start, old_end - start, new_text.data() + start, new_end - start);
    known_byte = start;  // the bytes before the edit kept their points
    known_point = start_point;
    splice_cache(start, old_end, new_end);
    TSTree* before = cache.empty() ? nullptr : ts_tree_copy(tree);  // a reference, not a copy of the nodes
    reparse(tree);
    if (before) {
        mark_changed_nodes(before);
        ts_tree_delete(before);
    }
    mark_stale(start, new_end);
}

void SyntaxHighlighter::edit(const TextEdit& edit, std::string_view new_text) {
    std::string_view old_text = state_->text;
    size_t start = edit.start_byte;
    size_t old_end = edit.old_end_byte;
    size_t new_end = edit.new_end_byte;
    // The edit must describe these two texts: the same bytes before its start and
    // after its ends. Anything else is parsed afresh.
    bool fits = state_->tree && start <= old_end && old_end <= old_text.size() && start <= new_end &&
                new_end <= new_text.size() && old_text.size() - old_end == new_text.size() - new_end &&
                new_text.size() <= std::numeric_limits<uint32_t>::max() &&
                old_text.substr(0, start) == new_text.substr(0, start) &&
                old_text.substr(old_end) == new_text.substr(new_end);
    if (!fits) {
        set_text(new_text);
        return;
    }
    state_->follow_edit(start, old_end, new_end, new_text);
}

void SyntaxHighlighter::edit_range(size_t start, size_t old_end, size_t new_end, std::string_view new_text) {
    std::string_view old_text = state_->text;
    // Only the lengths are checked: the bytes outside the range are taken as the caller
    // says (a caller that is wrong gets wrong colours, never a fault).
    bool fits = state_->tree && start <= old_end && old_end <= old_text.size() && start <= new_end &&
                new_end <= new_text.size() && old_text.size() - old_end == new_text.size() - new_end &&
                new_text.size() <= std::numeric_limits<uint32_t>::max();
    if (!fits) {
        set_text(new_text);
        return;
    }
    state_->follow_edit(start, old_end, new_end, new_text);
}

void SyntaxHighlighter::update(std::string_view new_text) {
    edit(whole_text_edit(state_->text, new_text), new_text);
}

const std::string& SyntaxHighlighter::text() const { return state_->text; }

std::vector<HighlightRun> SyntaxHighlighter::runs(size_t start, size_t end, SyntaxTheme theme) const {
    std::vector<HighlightRun> out;
    const std::string& text = state_->text;
    end = std::min(end, text.size());
    if (start >= end) return out;

    // The theme entry of every byte of the range; -1 for bytes no capture colours.
    std::vector<int16_t> entry(end - start, -1);
    if (!state_->grammar) {
        const auto& tokens = state_->tokens;
        auto it = std::upper_bound(tokens.begin(), tokens.end(), start,
                                   [](size_t at, const LexedToken& t) { return at < t.end; });
        for (; it != tokens.end() && it->start < end; ++it) {
            size_t a = std::max(it->start, start), b = std::min(it->end, end);
            std::fill(entry.begin() + static_cast<ptrdiff_t>(a - start), entry.begin() + static_cast<ptrdiff_t>(b - start),
                      static_cast<int16_t>(theme_entry_index(it->capture)));
        }
    } else if (state_->tree && text.size() < state_->abandoned_query_length) {
        Deadline deadline(state_->clock);
        std::vector<int16_t> queried;
        if (const int16_t* found = state_->entries(start, end, deadline, queried)) {
            std::copy(found, found + (end - start), entry.begin());
        } else {
            state_->abandoned_query_length = text.size();
            state_->cache.clear();
        }
    }

    size_t run_start = start;
    std::optional<SyntaxColor> color = entry_color(entry[0], theme);
    for (size_t i = 1; i <= entry.size(); ++i) {
        std::optional<SyntaxColor> next;
        if (i < entry.size()) {
            next = entry_color(entry[i], theme);
            if (next == color) continue;
        }
        out.push_back({run_start, start + i, color});
        run_start = start + i;
        color = next;
    }
    return out;
}

bool SyntaxHighlighter::State::query_entries(size_t start, size_t end, Deadline& deadline, int16_t* out) {
    std::vector<Capture> captures;
    collect_captures(*grammar, ts_tree_root_node(tree), text, start, end, 0, nullptr, deadline, captures);
    ensure_layers(start, end, deadline);
    for (const Layer& layer : layers) {
        if (deadline.passed) break;
        if (layer.ranges.back().end_byte <= start || layer.ranges.front().start_byte >= end) continue;
        collect_captures(*layer.grammar, ts_tree_root_node(layer.tree), text, start, end, layer.depth, &layer.ranges,
                         deadline, captures);
    }
    if (deadline.passed) return false;
    // Embedded languages paint over their host; within a layer outer captures come
    // first so inner ones paint over them, and on the same node the later pattern
    // paints last and wins.
    std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.length != b.length) return a.length > b.length;
        if (a.start != b.start) return a.start < b.start;
        return a.pattern < b.pattern;
    });
    std::fill(out, out + (end - start), int16_t{-1});
    for (const Capture& c : captures) {
        std::fill(out + (c.start - start), out + (c.end - start), static_cast<int16_t>(c.entry));
    }
    return true;
}

const int16_t* SyntaxHighlighter::State::entries(size_t start, size_t end, Deadline& deadline,
                                                 std::vector<int16_t>& scratch) {
    if (!caches_entries()) {
        scratch.resize(end - start);
        return query_entries(start, end, deadline, scratch.data()) ? scratch.data() : nullptr;
    }
    // The cache grows to take in a request next to or over it, and starts again for
    // one elsewhere; the bytes it did not hold are stale.
    const size_t cache_end = cache_start + cache.size();
    if (cache.empty() || end < cache_start || start > cache_end ||
        std::max(end, cache_end) - std::min(start, cache_start) > cache_limit) {
        cache_start = start;
        cache.assign(end - start, stale);
    } else if (start < cache_start || end > cache_end) {
        const size_t from = std::min(start, cache_start), to = std::max(end, cache_end);
        std::vector<int16_t> grown(to - from, stale);
        std::copy(cache.begin(), cache.end(), grown.begin() + static_cast<ptrdiff_t>(cache_start - from));
        cache.swap(grown);
        cache_start = from;
    }
    // One query per stretch of stale bytes; stretches a short gap apart are one.
    constexpr size_t joined_gap = 256;
    int16_t* base = cache.data() + (start - cache_start);
    const size_t length = end - start;
    size_t i = 0;
    while (i < length) {
        while (i < length && base[i] != stale) ++i;
        if (i == length) break;
        size_t j = i, last = i;
        while (j < length && j - last <= joined_gap) {
            if (base[j] == stale) last = j;
            ++j;
        }
        if (!query_entries(start + i, start + last + 1, deadline, base + i)) return nullptr;
        i = last + 1;
    }
    return base;
}

#else  // no grammars compiled in: nothing is highlighted

struct SyntaxHighlighter::State {
    std::string text;
};

bool highlighting_available(std::string_view) { return false; }

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view, Clock) { return nullptr; }

std::string_view SyntaxHighlighter::grammar() const { return {}; }
void SyntaxHighlighter::set_text(std::string_view text) { state_->text.assign(text); }
void SyntaxHighlighter::edit(const TextEdit&, std::string_view new_text) { state_->text.assign(new_text); }
void SyntaxHighlighter::edit_range(size_t, size_t, size_t, std::string_view new_text) { state_->text.assign(new_text); }
void SyntaxHighlighter::update(std::string_view new_text) { state_->text.assign(new_text); }
const std::string& SyntaxHighlighter::text() const { return state_->text; }
std::vector<HighlightRun> SyntaxHighlighter::runs(size_t, size_t, SyntaxTheme) const { return {}; }

#endif

SyntaxHighlighter::SyntaxHighlighter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SyntaxHighlighter::~SyntaxHighlighter() = default;

}  // namespace dovu::code
