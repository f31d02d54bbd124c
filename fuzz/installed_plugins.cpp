// The installed plug-in records the store holds as text.
#include "fuzz/fuzz.hpp"
#include "records/plugin_records.hpp"

// Runs one text through six pairs of reader and writer, each on its own, so input that one reader
// refuses still reaches the rest. Approved folders and the settings of an installed plug-in get
// steps of their own afterwards, because writing a folder can fail and setting values are looked
// up from a record already read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view text = fuzz::bytes_of(data, size);
    if (!utf8::is_valid(text)) return 0;  // stored records are text

    fuzz::check_round_trip(text, [](std::string_view t) { return read_installed_plugins(t); },
                           [](const InstalledPlugins& v) { return write_installed_plugins(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_installed(t); },
                           [](const Installed& v) { return write_installed(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_manifest_json(t); },
                           [](const Manifest& v) { return write_manifest(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_setting(t); },
                           [](const Setting& v) { return write_setting(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_catalogs(t); },
                           [](const Catalogs& v) { return write_catalogs(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_command(t); },
                           [](const Command& v) { return write_command(v); });
    // The round trip starts from the written text, not the input. Its writer dereferences the
    // result unchecked, so the check on the first write has to come before it.
    if (auto folder = read_approved_folder(text)) {
        auto written = write_approved_folder(*folder);
        FUZZ_CHECK(written.has_value(), "a folder read from text writes");
        fuzz::check_round_trip(*written, [](std::string_view t) { return read_approved_folder(t); },
                               [](const ApprovedFolder& v) { return *write_approved_folder(v); });
    }
    if (auto installed = read_installed(text)) {
        for (const Setting& setting : installed->manifest.settings) {
            // A setting may have no value: the UTF-8 check then passes, and both calls below still
            // receive the absent value. Their results are dropped; they only have to return
            // normally.
            auto value = setting_text(*installed, setting);
            FUZZ_CHECK(!value || utf8::is_valid(*value), "a setting's text is valid UTF-8");
            (void)toggle_is_on(value);
            (void)approved_folder_of(value);
        }
    }
    return 0;
}
