// A plug-in package (the ZIP file a user chose) read and checked in memory.
#include "digest/sha256.hpp"
#include "fuzz/fuzz.hpp"
#include "plugins/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string bytes(fuzz::bytes_of(data, size));
    auto package = plugins::read_plugin_package(bytes);
    if (!package) {
        FUZZ_CHECK(utf8::is_valid(package.error().one_line()), "error text is valid UTF-8");
        return 0;
    }
    FUZZ_CHECK(package->bytes == bytes, "the package keeps its bytes");
    auto digest = sha256_hex(bytes);
    FUZZ_CHECK(digest && *digest == package->digest, "the digest is the SHA-256 of the bytes");
    const Registration& registration = package->registration;
    FUZZ_CHECK(registration.scripts.contains(registration.entry), "the entry script is in the package");
    FUZZ_CHECK(!registration.invoke.has_value(), "a package's registration invokes nothing");
    for (const auto& [path, text] : registration.scripts) {
        FUZZ_CHECK(plugins::check_zip_entry_path(path), "a script's path is a valid package path");
        FUZZ_CHECK(utf8::is_valid(text), "a script is valid UTF-8");
    }
    // The store keeps only UTF-8 text: what the package puts into its
    // installed record must be, or the whole stored list becomes unreadable.
    FUZZ_CHECK(utf8::is_valid(write_manifest(package->manifest)) && utf8::is_valid(write_catalogs(package->catalogs)),
               "the stored manifest and catalogs are UTF-8");
    // What is sent to the host and stored with the installed plug-in reads back.
    fuzz::check_round_trip(write_registration(registration), [](std::string_view b) { return read_registration(b); },
                           [](const Registration& v) { return write_registration(v); });
    auto manifest = read_manifest_json(write_manifest(package->manifest));
    FUZZ_CHECK(manifest && *manifest == package->manifest, "the manifest reads back equal");
    auto catalogs = read_catalogs(write_catalogs(package->catalogs));
    FUZZ_CHECK(catalogs && *catalogs == package->catalogs, "the catalogs read back equal");
    // A package read again by the same rules is read the same.
    auto again = plugins::read_plugin_package(bytes);
    FUZZ_CHECK(again && again->digest == package->digest && again->registration == registration,
               "a package reads the same every time");
    return 0;
}
