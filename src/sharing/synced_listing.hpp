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
// hash of them, 128 bits under a random key of this process, so no host can
// aim at a collision. The hash is GMAC (AES-128): the polynomial hash of
// AES-GCM, which the processor's carry-less multiply runs about three times
// as fast as SipHash, and a listing of megabytes is hashed at every sync.
// Its key and nonce are made once and the values never leave the process
// (nothing else needs them), so the one nonce serves every listing: what
// holds then is that two different byte strings of n 16-byte blocks get
// the same value with a chance of at most (n + 1) / 2^128.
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
