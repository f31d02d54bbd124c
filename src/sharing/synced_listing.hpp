#pragma once
// The guest's side of the host's kept listing: every `Synchronize` reply
// carries the whole `Directory`, mostly the same bytes as the last one. The
// guest hashes the reply's directory part and reads it only when the hash
// differs from that of the listing it holds; an unchanged listing costs the
// hash, not a parse.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "records/sharing_records.hpp"

namespace dovu::sharing {

// A listing's bytes as a guest tells them apart: their length and a keyed
// hash of them (SipHash-2-4 with 128 bits out, under a random key of this
// process, so no host can aim at a collision; nothing else needs the value).
struct ListingHash {
    std::array<std::uint8_t, 16> digest{};
    std::size_t size = 0;

    friend bool operator==(const ListingHash&, const ListingHash&) = default;
};

Result<ListingHash> listing_hash(std::string_view bytes);

// A `Synchronize` reply as the guest takes it in.
struct SyncedSnapshot {
    // The host's listing; none when its bytes were those of the listing
    // held (whose hash was given), so it was not read.
    std::optional<Directory> directory;
    std::optional<ListingHash> listing;  // the hash of the reply's directory bytes
    std::optional<SharedNote> note;
};

// Called each time a reply's listing is read (tests count the reads).
using ListingReadHook = std::function<void()>;

// Reads the bytes of a reply frame that should be a `Snapshot`: none when
// it is another kind of reply (the caller reads that one itself). A listing
// whose bytes hash to `held` is passed over; any other is read with the rest
// of the reply, and the hook is called.
Result<std::optional<SyncedSnapshot>> read_synced_snapshot(std::string_view bytes,
                                                           const std::optional<ListingHash>& held,
                                                           const ListingReadHook& listing_read = {});

}  // namespace dovu::sharing
