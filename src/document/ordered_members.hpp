#pragma once
// Reads of the codec's containers for a reader that takes only the form the
// writer gives: an object's members in their declared order, and an array's
// items one after another. Both give up (false) on anything else, leaving
// the rest to the codec.

#include <array>
#include <cstddef>
#include <string_view>

#include "json/reader.hpp"

namespace dovu::document_json_detail {

// An object's members in the order of `names`, any of them left out, each
// given to `member` by its index; false for a member out of that order,
// repeated or unknown, a value that is not an object, an error of the input,
// or when `member` fails.
template <std::size_t n, class F>
bool read_members_in_order(json::Reader& r, const json::Expected& expected, const std::array<std::string_view, n>& names,
                           F&& member) {
    if (r.peek() != '{') return false;
    return r.read_object(expected, [&](json::ObjectAccess& o) -> bool {
        std::size_t next = 0;
        for (;;) {
            std::string_view key;
            bool more = false;
            bool was_next = false;
            if (!(next < n ? o.next_key(names[next], key, more, was_next) : o.next_key(key, more))) return false;
            if (!more) return true;
            std::size_t index = n;
            if (was_next) {
                index = next;
            } else {
                for (std::size_t k = next; k < n; ++k) {
                    if (json::same_name(names[k], key)) {
                        index = k;
                        break;
                    }
                }
            }
            if (index == n) return false;
            next = index + 1;
            if (!o.value_follows()) return false;
            if (!member(index)) return false;
        }
    });
}

// Each item of an array given to `item`; false on an error of the input or
// when `item` fails.
template <class F>
bool read_items(json::Reader& r, F&& item) {
    return r.read_array("a sequence", [&](json::ArrayAccess& a) -> bool {
        for (;;) {
            bool more = false;
            if (!a.next(more)) return false;
            if (!more) return true;
            if (!item()) return false;
        }
    });
}

}  // namespace dovu::document_json_detail
