#include "editor/code/highlighter.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>

#include "editor/code/code_language.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include <tree_sitter/api.h>

extern "C" {
struct DovuGrammar {
    const char* name;
    const TSLanguage* (*language)(void);
    const char* query_begin;
    const char* query_end;
};
extern const struct DovuGrammar dovu_grammar_table[];
extern const size_t dovu_grammar_table_size;
}
#endif

namespace dovu::code {

// ---------------------------------------------------------------------------
// Points and edits

TextPoint text_point_at(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    TextPoint point;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++point.row;
            line_start = i + 1;
        }
    }
    point.column = static_cast<uint32_t>(offset - line_start);
    return point;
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
    {"markup.bold", 0x24292F, 0xD19A66},
    {"markup.heading", 0x0550AE, 0xE06C75},
    {"markup.italic", 0x24292F, 0xC678DD},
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
    {"text.emphasis", 0x24292F, 0xC678DD},
    {"text.literal", 0x0A3069, 0x98C379},
    {"text.reference", 0x8250DF, 0x61AFEF},
    {"text.strong", 0x24292F, 0xD19A66},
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

struct Grammar {
    std::string name;
    const TSLanguage* language = nullptr;
    TSQuery* query = nullptr;
    std::vector<int> capture_entry;                  // theme entry per capture id, -1 ignored
    std::vector<std::vector<Predicate>> predicates;  // per pattern
    std::vector<bool> pattern_disabled;              // a predicate we cannot evaluate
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

void load_predicates(Grammar& grammar) {
    uint32_t patterns = ts_query_pattern_count(grammar.query);
    grammar.predicates.resize(patterns);
    grammar.pattern_disabled.assign(patterns, false);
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
            // Other predicates and directives (#set!, #is-not? local, ...) do not
            // change which nodes are coloured here.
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

std::unique_ptr<Grammar> load_grammar(const DovuGrammar& entry) {
    auto grammar = std::make_unique<Grammar>();
    grammar->name = entry.name;
    grammar->language = entry.language();
    uint32_t version = ts_language_abi_version(grammar->language);
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION) {
        std::fprintf(stderr, "highlighting: the %s grammar has an unsupported version %u\n", entry.name,
                     version);
        return nullptr;
    }
    uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    auto length = static_cast<uint32_t>(entry.query_end - entry.query_begin);
    grammar->query = ts_query_new(grammar->language, entry.query_begin, length, &error_offset, &error);
    if (!grammar->query) {
        std::fprintf(stderr, "highlighting: the %s query does not load (error %d at byte %u)\n", entry.name,
                     static_cast<int>(error), error_offset);
        return nullptr;
    }
    uint32_t captures = ts_query_capture_count(grammar->query);
    grammar->capture_entry.resize(captures);
    for (uint32_t c = 0; c < captures; ++c) {
        uint32_t n = 0;
        const char* name_text = ts_query_capture_name_for_id(grammar->query, c, &n);
        std::string_view name(name_text, n);
        // Names starting with "_" only serve predicates.
        grammar->capture_entry[c] = (!name.empty() && name[0] == '_') ? -1 : theme_entry_index(name);
    }
    load_predicates(*grammar);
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

}  // namespace

struct SyntaxHighlighter::State {
    const Grammar* grammar = nullptr;
    TSParser* parser = nullptr;
    TSTree* tree = nullptr;
    std::string text;

    ~State() {
        if (tree) ts_tree_delete(tree);
        if (parser) ts_parser_delete(parser);
    }

    void reparse(const TSTree* old_tree) {
        TSTree* next = nullptr;
        if (text.size() <= std::numeric_limits<uint32_t>::max()) {
            next = ts_parser_parse_string(parser, old_tree, text.data(), static_cast<uint32_t>(text.size()));
        }
        if (tree) ts_tree_delete(tree);
        tree = next;
    }
};

bool highlighting_available(std::string_view language_name) {
    return find_grammar(language_name) != nullptr;
}

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view language_name) {
    const Grammar* grammar = find_grammar(language_name);
    if (!grammar) return nullptr;
    auto state = std::make_unique<State>();
    state->grammar = grammar;
    state->parser = ts_parser_new();
    if (!state->parser || !ts_parser_set_language(state->parser, grammar->language)) return nullptr;
    state->reparse(nullptr);
    return std::unique_ptr<SyntaxHighlighter>(new SyntaxHighlighter(std::move(state)));
}

std::string_view SyntaxHighlighter::grammar() const { return state_->grammar->name; }

void SyntaxHighlighter::set_text(std::string_view text) {
    state_->text.assign(text);
    state_->reparse(nullptr);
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
                old_text.substr(0, start) == new_text.substr(0, start) &&
                old_text.substr(old_end) == new_text.substr(new_end);
    if (!fits) {
        set_text(new_text);
        return;
    }
    // Narrow the edit to the bytes that really differ.
    while (start < old_end && start < new_end && old_text[start] == new_text[start]) ++start;
    while (old_end > start && new_end > start && old_text[old_end - 1] == new_text[new_end - 1]) {
        --old_end;
        --new_end;
    }
    if (start == old_end && start == new_end) {
        state_->text.assign(new_text);  // same bytes: the tree stays valid
        return;
    }
    if (new_text.size() > std::numeric_limits<uint32_t>::max()) {
        set_text(new_text);
        return;
    }
    TextPoint start_point = text_point_at(old_text, start);
    TextPoint old_end_point = text_point_at(old_text, old_end);
    TextPoint new_end_point = text_point_at(new_text, new_end);
    TSInputEdit input_edit{};
    input_edit.start_byte = static_cast<uint32_t>(start);
    input_edit.old_end_byte = static_cast<uint32_t>(old_end);
    input_edit.new_end_byte = static_cast<uint32_t>(new_end);
    input_edit.start_point = {start_point.row, start_point.column};
    input_edit.old_end_point = {old_end_point.row, old_end_point.column};
    input_edit.new_end_point = {new_end_point.row, new_end_point.column};
    ts_tree_edit(state_->tree, &input_edit);
    std::string next(new_text);
    state_->text.swap(next);
    state_->reparse(state_->tree);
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
    if (state_->tree) {
        const Grammar& grammar = *state_->grammar;
        struct Capture {
            size_t start, end;
            uint32_t pattern;
            int entry;
        };
        std::vector<Capture> captures;
        TSQueryCursor* cursor = ts_query_cursor_new();
        ts_query_cursor_set_byte_range(cursor, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
        ts_query_cursor_exec(cursor, grammar.query, ts_tree_root_node(state_->tree));
        TSQueryMatch match;
        while (ts_query_cursor_next_match(cursor, &match)) {
            if (grammar.pattern_disabled[match.pattern_index]) continue;
            bool holds = true;
            for (const Predicate& predicate : grammar.predicates[match.pattern_index]) {
                if (!predicate_holds(predicate, match, text)) {
                    holds = false;
                    break;
                }
            }
            if (!holds) continue;
            for (uint16_t i = 0; i < match.capture_count; ++i) {
                int e = grammar.capture_entry[match.captures[i].index];
                if (e < 0) continue;
                size_t s = ts_node_start_byte(match.captures[i].node);
                size_t t = ts_node_end_byte(match.captures[i].node);
                if (t <= start || s >= end || s >= t) continue;
                captures.push_back({s, t, match.pattern_index, e});
            }
        }
        ts_query_cursor_delete(cursor);
        // Outer captures first so inner ones paint over them; on the same node the
        // later pattern paints last and wins.
        std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
            size_t la = a.end - a.start, lb = b.end - b.start;
            if (la != lb) return la > lb;
            if (a.start != b.start) return a.start < b.start;
            return a.pattern < b.pattern;
        });
        for (const Capture& c : captures) {
            size_t s = std::max(c.start, start) - start;
            size_t t = std::min(c.end, end) - start;
            std::fill(entry.begin() + static_cast<ptrdiff_t>(s), entry.begin() + static_cast<ptrdiff_t>(t),
                      static_cast<int16_t>(c.entry));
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

#else  // no grammars compiled in: nothing is highlighted

struct SyntaxHighlighter::State {
    std::string text;
};

bool highlighting_available(std::string_view) { return false; }

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view) { return nullptr; }

std::string_view SyntaxHighlighter::grammar() const { return {}; }
void SyntaxHighlighter::set_text(std::string_view text) { state_->text.assign(text); }
void SyntaxHighlighter::edit(const TextEdit&, std::string_view new_text) { state_->text.assign(new_text); }
void SyntaxHighlighter::update(std::string_view new_text) { state_->text.assign(new_text); }
const std::string& SyntaxHighlighter::text() const { return state_->text; }
std::vector<HighlightRun> SyntaxHighlighter::runs(size_t, size_t, SyntaxTheme) const { return {}; }

#endif

SyntaxHighlighter::SyntaxHighlighter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SyntaxHighlighter::~SyntaxHighlighter() = default;

}  // namespace dovu::code
