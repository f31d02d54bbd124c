#pragma once
// Small text forms the hand-over needs: a path as one JSON string and a fresh
// UUID in its 36-character lower-case hyphenated form.

#include <string>
#include <string_view>

namespace dovu::launch {

std::string json_string(std::string_view text);
std::string new_uuid_text();

}  // namespace dovu::launch
