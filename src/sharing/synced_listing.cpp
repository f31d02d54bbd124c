#include "sharing/synced_listing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <utility>

#include "json/json.hpp"
#include "platform/random.hpp"
#include "records/messages.hpp"

namespace dovu::sharing {

namespace {

// The hash's key, nonce and algorithm, made once for the process.
struct ListingHasher {
    EVP_MAC* mac = nullptr;
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 12> nonce{};

    ListingHasher() {
        mac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
        platform::fill_random(key);
        platform::fill_random(nonce);
    }
    ~ListingHasher() { EVP_MAC_free(mac); }
    ListingHasher(const ListingHasher&) = delete;
    ListingHasher& operator=(const ListingHasher&) = delete;
};

const ListingHasher& hasher() {
    static const ListingHasher made;
    return made;
}

struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Where a reply's parts lie in its bytes, as a first look found them.
struct SnapshotParts {
    bool snapshot = false;
    bool listing_held = false;                  // the directory was passed over by its hash
    std::optional<std::string_view> directory;  // its bytes, when it was looked through
    std::optional<std::string_view> note;
};

// A look through the reply that reads no record: the members of the
// `Snapshot` object are found, the directory passed over by the length of
// the held listing when its bytes hash to it, anything else skipped. False
// when the bytes are not such a reply (or not JSON).
bool find_snapshot_parts(std::string_view bytes, const std::optional<ListingHash>& held, SnapshotParts& parts) {
    json::Reader r(bytes, json::Input::bytes);
    const auto span_from = [&](std::size_t start) { return bytes.substr(start, r.offset() - start); };
    const auto in_snapshot = [&](json::ObjectAccess& members) {
        for (;;) {
            std::string_view key;
            bool more = false;
            if (!members.next_key(key, more)) return false;
            if (!more) return true;
            const bool is_directory = key == "directory";
            const bool is_note = key == "note";
            if (!members.value_follows() || r.peek() < 0) return false;
            const std::size_t start = r.offset();
            if (is_directory && held && bytes.size() - start >= held->size) {
                auto hash = listing_hash(bytes.substr(start, held->size));
                if (hash && *hash == *held) {
                    r.pass(held->size);
                    parts.listing_held = true;
                    continue;
                }
            }
            if (!r.skip_value()) return false;
            if (is_directory) parts.directory = span_from(start);
            if (is_note) parts.note = span_from(start);
        }
    };
    const bool read = r.read_object("a reply", [&](json::ObjectAccess& variants) {
        std::string_view key;
        bool more = false;
        if (!variants.next_key(key, more) || !more) return false;
        if (key != "Snapshot") return false;
        if (!variants.value_follows()) return false;
        parts.snapshot = true;
        if (!r.read_object("a snapshot", in_snapshot)) return false;
        return variants.next_key(key, more) && !more;
    });
    return r.finish(read).has_value() && parts.snapshot;
}

}  // namespace

Result<ListingHash> listing_hash(std::string_view bytes) {
    const ListingHasher& made = hasher();
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(made.mac != nullptr ? EVP_MAC_CTX_new(made.mac) : nullptr);
    if (!context) return fail("the listing's hash could not be made");
    char cipher[] = "AES-128-GCM";
    std::array<std::uint8_t, 12> nonce = made.nonce;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, nonce.data(), nonce.size()),
                                 OSSL_PARAM_construct_end()};
    ListingHash hash;
    hash.size = bytes.size();
    std::size_t written = 0;
    if (EVP_MAC_init(context.get(), made.key.data(), made.key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        EVP_MAC_final(context.get(), hash.digest.data(), &written, hash.digest.size()) != 1 ||
        written != hash.digest.size()) {
        return fail("the listing's hash could not be made");
    }
    return hash;
}

Result<std::optional<SyncedSnapshot>> read_synced_snapshot(std::string_view bytes,
                                                           const std::optional<ListingHash>& held,
                                                           const ListingReadHook& listing_read) {
    SnapshotParts parts;
    const bool found = find_snapshot_parts(bytes, held, parts);
    if (found && parts.listing_held) {
        // A note left out is none, as the reply's reader takes it.
        std::optional<SharedNote> note;
        if (parts.note) {
            auto read = json::from_json_bytes<std::optional<SharedNote>>(*parts.note);
            DOVU_TRY(read);
            note = std::move(*read);
        }
        return std::optional<SyncedSnapshot>(SyncedSnapshot{std::nullopt, *held, std::move(note)});
    }
    // Anything else is read whole, as any reply is: its errors are the
    // reader's own.
    auto reply = read_reply(bytes);
    DOVU_TRY(reply);
    auto* snapshot = std::get_if<reply::Snapshot>(&*reply);
    if (snapshot == nullptr) return std::optional<SyncedSnapshot>();
    if (listing_read) listing_read();
    SyncedSnapshot synced;
    // The hash of the bytes as they came; a reply the look could not take
    // apart is hashed as this guest would write its listing.
    auto hash = parts.directory ? listing_hash(*parts.directory)
                                : listing_hash(write_directory(snapshot->snapshot.directory));
    DOVU_TRY(hash);
    synced.listing = *hash;
    synced.directory = std::move(snapshot->snapshot.directory);
    synced.note = std::move(snapshot->snapshot.note);
    return std::optional<SyncedSnapshot>(std::move(synced));
}

}  // namespace dovu::sharing
