#pragma once
// A bare tree-sitter C++ parser and its tree, as the highlighting benchmarks'
// reference: an edit costs the tree edit and one incremental parse, nothing
// else.

#include <tree_sitter/api.h>

#include <cstdint>
#include <string>

extern "C" const TSLanguage* tree_sitter_cpp(void);

namespace dovu::bench {

class BareParser {
public:
    explicit BareParser(const std::string& text) {
        ts_parser_set_language(parser_, tree_sitter_cpp());
        tree_ = ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    }
    ~BareParser() {
        ts_tree_delete(tree_);
        ts_parser_delete(parser_);
    }
    BareParser(const BareParser&) = delete;
    BareParser& operator=(const BareParser&) = delete;

    // Applies `edit` to the tree, then parses `text` (the text after the
    // edit) again with the old tree.
    void reparse(const TSInputEdit& edit, const std::string& text) {
        ts_tree_edit(tree_, &edit);
        TSTree* next = ts_parser_parse_string(parser_, tree_, text.data(), static_cast<std::uint32_t>(text.size()));
        ts_tree_delete(tree_);
        tree_ = next;
    }

    // Whether the current tree holds a syntax error.
    bool has_error() const { return ts_node_has_error(ts_tree_root_node(tree_)); }

private:
    TSParser* parser_ = ts_parser_new();
    TSTree* tree_ = nullptr;
};

}  // namespace dovu::bench
