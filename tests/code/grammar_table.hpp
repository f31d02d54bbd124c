#pragma once
// The table of compiled grammars, for tests that look at a grammar's own parser.

#ifdef DOVU_HAVE_GRAMMARS
#include <string_view>

#include "editor/code/grammar_table.hpp"

namespace dovu::code::test_support {

// The language of a grammar name ("cpp", "c_sharp"); null when it is not compiled in.
inline const TSLanguage* grammar_language(std::string_view grammar) {
    for (size_t i = 0; i < dovu_grammar_table_size; ++i) {
        if (grammar == dovu_grammar_table[i].name) return dovu_grammar_table[i].language();
    }
    return nullptr;
}

// True when a fresh parse of `text` with the grammar finds no syntax error.
inline bool parses_without_errors(std::string_view grammar, std::string_view text) {
    const TSLanguage* language = grammar_language(grammar);
    if (language == nullptr) return false;
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, language);
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    bool clean = tree != nullptr && !ts_node_has_error(ts_tree_root_node(tree));
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return clean;
}

}  // namespace dovu::code::test_support
#endif
