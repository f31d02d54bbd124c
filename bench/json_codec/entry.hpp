#pragma once
// The record the codec benchmark reads and writes, and simdjson's on-demand
// reader of a list of them (the reference that builds the same records).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.hpp"

namespace dovu::bench {

struct Entry {
    Uuid id;
    Uuid note_id;
    std::vector<std::string> path;
    std::optional<std::uint64_t> block_index;
    std::string author_name;
    std::string body;
    bool read = false;
    std::optional<std::int64_t> created_at;
    float width = 0;

    bool operator==(const Entry&) const = default;
};

// simdjson's on-demand parser over a copy of `bytes` (padded as it needs),
// reading them as a list of entries: members in any order, unknown ones
// skipped. Its walking code is built for the instruction set simdjson's
// runtime choice uses on this machine (see json_codec.cmake), so that the
// reference runs at its best.
class OnDemandEntries {
public:
    explicit OnDemandEntries(const std::string& bytes);
    ~OnDemandEntries();
    // Whether this machine runs the instruction set the walker was built for.
    static bool usable();
    // The entries; ends the program when the bytes are no such list.
    std::vector<Entry> read() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dovu::bench
