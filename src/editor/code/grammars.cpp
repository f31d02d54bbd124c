/*
 * Loads the tree-sitter grammars on demand and decides whether a query match counts for a given
 * text. A lookup resolves the name to a table entry, compiles its highlight and injection queries,
 * and turns their predicate steps into predicates and properties stored per pattern. The result,
 * or null after a failure, stays in a map under a lock, so later lookups return the same pointer.
 * Matches are then tested against the stored predicates and the source text, since the tree-sitter
 * runtime does not evaluate text predicates itself. Load problems collect in a separate locked
 * list until a caller takes them. Without DOVU_HAVE_GRAMMARS only that list is built.
 */
#include "editor/code/grammars.hpp"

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
#include "editor/code/highlighter.hpp"
#include "editor/code/highlighter_shared.hpp"

namespace dovu::code {

namespace {

// Grammars and queries that did not load, kept for whoever owns the program's
// output (the window prints them); each grammar is loaded once, so each failure
// is told once.
std::mutex load_failures_mutex;
std::vector<std::string> load_failures;

// The callers are all inside the DOVU_HAVE_GRAMMARS part, so a build without it would otherwise
// warn about an unused function.
[[maybe_unused]] void keep_load_failure(std::string line) {
    std::lock_guard lock(load_failures_mutex);
    load_failures.push_back(std::move(line));
}

}  // namespace

// Swapping with an empty vector hands over the lines and clears the list in one step under the
// lock, so a line is returned to one caller only and a second call sees just what was added since.
std::vector<std::string> take_highlighting_failures() {
    std::lock_guard lock(load_failures_mutex);
    std::vector<std::string> taken;
    taken.swap(load_failures);
    return taken;
}

#ifdef DOVU_HAVE_GRAMMARS

namespace {

// Lua patterns (#lua-match?) read as ECMAScript regular expressions: the %-classes
// are spelled out, inside and outside brackets; the rest is written alike.
std::string lua_pattern_to_regex(std::string_view pattern) {
    // Inside brackets a class must be spelled without brackets of its own: "[%a_]" becomes
    // "[A-Za-z_]", while "%a" alone becomes "[A-Za-z]". What is not a listed class letter keeps
    // its meaning as an escaped character, so "%." becomes "\.".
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
        // A lone % at the very end has nothing to escape and is copied as it is.
        if (c == '%' && i + 1 < pattern.size()) {
            // The character after % is consumed here, so an escaped bracket never reaches the
            // in_class tracking below: "%[" neither opens a class nor changes how later classes
            // are spelled.
            out += spell(pattern[++i], in_class);
            continue;
        }
        if (c == '[' && !in_class) in_class = true;
        else if (c == ']' && in_class) in_class = false;
        out += c;
    }
    return out;
}

// Null stands for a pattern that does not compile; load_predicates then disables the query pattern
// instead of letting the exception out. The optimize flag favours matching speed over
// construction, which suits an expression built once and run on many nodes.
std::shared_ptr<std::regex> compile_regex(const std::string& pattern) {
    try {
        return std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error&) {
        return nullptr;
    }
}

// The steps of a pattern come as one flat list in which a Done step ends each predicate. For (#eq?
// @a "x") they are String, Capture, String, Done: begin is 0, end is 3, and i moves on to 4, where
// the next predicate starts.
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
            // A property without a value is stored with an empty string, so property() still finds
            // the key; a bare (#set! injection.combined) is therefore seen as present. Properties
            // never affect whether a match holds.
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
            // The name, the tested capture and at least one argument make three steps. A malformed
            // predicate disables the whole pattern, because dropping just the condition would let
            // the pattern match nodes it was meant to exclude.
            if (end - begin < 3 || steps[begin + 1].type != TSQueryPredicateStepTypeCapture) {
                grammar.pattern_disabled[p] = true;
                continue;
            }
            Predicate predicate;
            predicate.kind = *kind;
            predicate.capture = steps[begin + 1].value_id;
            for (uint32_t s = begin + 2; s < end; ++s) {
                if (steps[s].type == TSQueryPredicateStepTypeCapture) {
                    // With a capture as argument the comparison is against another node's text,
                    // which predicate_holds looks up for each match.
                    predicate.other_capture = steps[s].value_id;
                } else {
                    uint32_t n = 0;
                    const char* value = ts_query_string_value_for_id(grammar.query, steps[s].value_id, &n);
                    predicate.values.emplace_back(value, n);
                }
            }
            // Only predicates with exactly one compiled expression get past this block, which is
            // why predicate_holds can dereference regex without a check.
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

// The caller owns the returned query; load_grammar stores it in the Grammar, whose destructor
// deletes it. On failure the line kept for the user carries the error code and the byte offset
// inside the query text.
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

// An empty range counts as blank too, so a grammar with no injection query skips compilation and
// reports no failure.
bool only_space(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c) {
        if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') return false;
    }
    return true;
}

// Returns null when the version or the highlight query is unusable. An injection query that fails
// only leaves injections unset, and highlighting goes on without it.
std::unique_ptr<Grammar> load_grammar(const DovuGrammar& entry) {
    auto grammar = std::make_unique<Grammar>();
    grammar->name = entry.name;
    grammar->language = entry.language();
    // Only whether a bound exists for this grammar matters here, so the text argument is empty and
    // the value is ignored.
    grammar->unbounded_scanner_state = scanner_state_bound(grammar->name, {}).has_value();
    grammar->incremental = grammar->name != "markdown_inline";
    uint32_t version = ts_language_abi_version(grammar->language);
    // The version is checked before any query is compiled against the language.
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
    // Indexed by capture id, so colouring a captured node needs no name lookup.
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
            // From here the grammar owns the injection query, and its destructor frees it together
            // with the highlight query.
            grammar->injections.emplace();
            grammar->injections->query = injections;
            load_predicates(*grammar->injections);
            for (uint32_t c = 0; c < ts_query_capture_count(injections); ++c) {
                uint32_t n = 0;
                const char* name_text = ts_query_capture_name_for_id(injections, c, &n);
                std::string_view name(name_text, n);
                // Capture ids are numbered separately in each query, so these two are valid only
                // for matches of the injection query, not for capture_entry.
                if (name == "injection.content") grammar->content_capture = c;
                if (name == "injection.language") grammar->language_capture = c;
            }
            // This reads the properties that load_predicates filled in above, so it has to come
            // after that call.
            for (uint32_t p = 0; p < ts_query_pattern_count(injections); ++p) {
                if (grammar->injections->property(p, "injection.combined")) grammar->combined_injections = true;
            }
        }
    }
    return grammar;
}

}  // namespace

// The grammar of a grammar or language name, loaded on first use; null when absent.
const Grammar* find_grammar(std::string_view language_name) {
    std::string name(language_name);
    // A name in the grammar table is taken as it stands; anything else goes through the language
    // aliases. For example "csharp", if not itself in the table, becomes "c_sharp". Unknown names
    // map to Text, which has no grammar, and return null without being stored in the map.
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
    // The lock is held during loading as well, so two threads asking for the same grammar cannot
    // both load it; the second waits and finds the entry.
    std::lock_guard lock(mutex);
    // A stored null is a hit too: a grammar that failed is not tried again and its failure is not
    // reported twice. Entries are never erased and each Grammar lives on the heap, so returned
    // pointers stay valid while the map grows.
    if (auto it = loaded.find(name); it != loaded.end()) return it->second.get();
    for (size_t i = 0; i < dovu_grammar_table_size; ++i) {
        if (name == dovu_grammar_table[i].name) {
            auto grammar = load_grammar(dovu_grammar_table[i]);
            // The raw pointer is taken before the move, which leaves grammar empty.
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
    // Keeps substr within range when the node's offsets do not fit this text, as with a text
    // shorter than the one parsed.
    if (start > end || end > text.size()) return {};
    return text.substr(start, end - start);
}

namespace {

// In bytes; a node of exactly 1024 is still searched.
constexpr size_t max_regex_subject = 1024;

// A capture can hold several nodes in one match, and every one of them has to pass. When the match
// has no node for the capture, the predicate holds.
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
                // If the other capture has no node in this match, the comparison falls back to the
                // literal values. With none of those either, equal is false, so Eq fails and NotEq
                // holds.
                bool equal = other ? value == *other : (!predicate.values.empty() && value == predicate.values[0]);
                // The positive and negative kinds share one test: for NotEq with different texts
                // both sides are false, so ok is true.
                ok = (predicate.kind == PredicateKind::Eq) == equal;
                break;
            }
            case PredicateKind::Match:
            case PredicateKind::NotMatch: {
                // The regular-expression engine recurses per character: a long node
                // (a huge comment) could exhaust the stack. Such a node does not take
                // the pattern; other patterns still colour it.
                if (value.size() > max_regex_subject) return false;
                // This searches anywhere in the text rather than matching it whole, so a query
                // pattern has to carry its own anchors: "[A-Z]" is found in "fooBar", "^[A-Z]" is
                // not.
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

bool match_holds(const Query& query, const TSQueryMatch& match, std::string_view text) {
    // Checked first because a disabled pattern may hold only some of its predicates, and passing
    // those alone would prove nothing.
    if (query.pattern_disabled[match.pattern_index]) return false;
    for (const Predicate& predicate : query.predicates[match.pattern_index]) {
        if (!predicate_holds(predicate, match, text)) return false;
    }
    return true;
}

#endif

}  // namespace dovu::code
