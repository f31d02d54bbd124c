#include "editor/code/highlight_deadline.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include <limits>

namespace dovu::code {

namespace {

const char* read_text(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
    const auto* text = static_cast<const std::string_view*>(payload);
    if (byte >= text->size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<uint32_t>(text->size() - byte);
    return text->data() + byte;
}

}  // namespace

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

}  // namespace dovu::code
#endif
