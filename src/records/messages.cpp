#include "records/messages.hpp"

#include "records/connection.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

namespace request {

namespace {

// The byte length of the first `count` characters of `text` (all of it when
// it has no more).
std::size_t first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (; count > 0 && at < text.size(); --count) at += utf8::decode_at(text, at).length;
    return at;
}

}  // namespace

bool read_search_text(json::Reader& r, std::string& text) {
    std::string_view sent;
    if (!r.read_string_view(sent)) return false;
    const std::string_view trimmed = trim_unicode_white_space(sent);
    const std::size_t kept = first_characters(trimmed, kMaxSearchCharacters);
    if (kept == trimmed.size()) {
        text.assign(trimmed);
        return true;
    }
    // Still more than the bound once trimmed again: it ends as it began,
    // with a character that is no white space.
    const std::size_t last = trimmed.size() - utf8::decode_before(trimmed, trimmed.size()).length;
    text.assign(trimmed.substr(0, kept));
    text.append(trimmed.substr(last));
    return true;
}

bool read_path(json::Reader& r, std::vector<std::string>& path) {
    path.clear();
    return r.read_array("a sequence", [&](json::ArrayAccess& a) -> bool {
        for (;;) {
            bool more = false;
            if (!a.next(more)) return false;
            if (!more) return true;
            std::string_view segment;
            if (!r.read_string_view(segment)) return false;
            if (path.size() > kMaxPathSegments) continue;
            std::size_t kept = 0;
            while (kept < segment.size() && kept <= kMaxSegmentBytes) kept += utf8::decode_at(segment, kept).length;
            path.emplace_back(segment.substr(0, kept));
        }
    });
}

}  // namespace request

void write_request(const Request& value, std::string& out) {
    json::Writer w(out);
    w.value(value);
}
void write_reply(const Reply& value, std::string& out) {
    json::Writer w(out);
    w.value(value);
}
std::string write_request(const Request& value) { return json::to_json_string(value); }
std::string write_reply(const Reply& value) { return json::to_json_string(value); }

Result<Request> read_request(std::string_view bytes) { return json::from_json_bytes<Request>(bytes); }
Result<Reply> read_reply(std::string_view bytes) { return json::from_json_bytes<Reply>(bytes); }

}  // namespace dovu
