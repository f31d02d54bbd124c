// A plug-in package's "plugin.toml".
#include "fuzz/fuzz.hpp"
#include "records/plugin_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    auto manifest = read_plugin_manifest(input);
    // Exactly one of the two must hold: a fault is reported or the input is valid. This runs
    // before the manifest's result is looked at, so refused input is covered too.
    FUZZ_CHECK(utf8_decode_error(input).has_value() != utf8::is_valid(input), "the decoder's fault agrees with validation");
    if (!manifest) {
        FUZZ_CHECK(utf8::is_valid(manifest.error().one_line()), "error text is valid UTF-8");
        return 0;
    }
    FUZZ_CHECK(utf8::is_valid(input), "only UTF-8 is read");
    // The manifest is stored as JSON with the installed plug-in.
    fuzz::check_round_trip(write_manifest(*manifest), [](std::string_view t) { return read_manifest_json(t); },
                           [](const Manifest& v) { return write_manifest(v); });
    // Compares with the manifest first read from the input, so a field that writing drops or
    // alters shows up here.
    auto stored = read_manifest_json(write_manifest(*manifest));
    FUZZ_CHECK(stored && *stored == *manifest, "the stored manifest reads back equal");
    return 0;
}
