// simdjson's on-demand reader of the benchmark's entries. This file alone is
// built with the instructions of simdjson's "haswell" kernel, which makes
// that kernel the one its on-demand code is compiled for (otherwise the
// portable fallback would walk the values, slower than simdjson can).

#include "json_codec/entry.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <simdjson.h>

namespace dovu::bench {

namespace {

template <class T>
T checked(simdjson::simdjson_result<T> r) {
    T v{};
    if (std::move(r).get(v)) std::abort();
    return v;
}

// The ids are parsed by the codec's own helper: the same UUID code on both
// sides, so that it is no part of the difference.
Uuid parse_uuid(simdjson::ondemand::value v) {
    Uuid id;
    if (!Uuid::parse_hyphenated(checked(v.get_string()), id)) std::abort();
    return id;
}

}  // namespace

struct OnDemandEntries::State {
    explicit State(const std::string& bytes) : padded(bytes) {}
    simdjson::padded_string padded;
    mutable simdjson::ondemand::parser parser;
};

OnDemandEntries::OnDemandEntries(const std::string& bytes) : state_(std::make_unique<State>(bytes)) {}
OnDemandEntries::~OnDemandEntries() = default;

bool OnDemandEntries::usable() {
    const std::string_view active = simdjson::get_active_implementation()->name();
    return active == "haswell" || active == "icelake";
}

std::vector<Entry> OnDemandEntries::read() const {
    std::vector<Entry> out;
    simdjson::ondemand::document doc;
    if (state_->parser.iterate(state_->padded).get(doc)) std::abort();
    simdjson::ondemand::array list = checked(doc.get_array());
    // Room for all the entries at once, as the codec's list makes room for
    // about as many as the input holds.
    out.reserve(checked(list.count_elements()));
    for (auto element : list) {
        Entry e;
        for (auto field : checked(element.get_object())) {
            // Member names compared as they are written (no unescaping).
            const simdjson::ondemand::raw_json_string key = checked(field.key());
            simdjson::ondemand::value v = checked(field.value());
            if (key == "id") {
                e.id = parse_uuid(v);
            } else if (key == "note_id") {
                e.note_id = parse_uuid(v);
            } else if (key == "path") {
                e.path.reserve(4);  // the codec's first room for a list
                for (auto part : checked(v.get_array())) e.path.emplace_back(checked(part.get_string()));
            } else if (key == "block_index") {
                if (!checked(v.is_null())) e.block_index = checked(v.get_uint64());
            } else if (key == "author_name") {
                e.author_name = checked(v.get_string());
            } else if (key == "body") {
                e.body = checked(v.get_string());
            } else if (key == "read") {
                e.read = checked(v.get_bool());
            } else if (key == "created_at") {
                if (!checked(v.is_null())) e.created_at = checked(v.get_int64());
            } else if (key == "width") {
                e.width = static_cast<float>(checked(v.get_double()));
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace dovu::bench
