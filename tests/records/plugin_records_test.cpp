/*
 * Checks how installed plugin records turn into JSON text and back, and how a setting's value is
 * looked up in such a record. One hand-built record and one literal JSON text describe the same
 * plugin; the tests compare the two in both directions, then edit copies of them to get missing,
 * unknown or wrong members. Failures are compared as whole messages, line and column included, so
 * a change in how far the reader gets before it gives up shows up here too. The last test leaves
 * JSON aside and follows a setting from the stored value to the manifest's default to no value.
 */
#include "records/plugin_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/plugin_manifest.hpp"

namespace dovu {
namespace plugin_records_test {
namespace {

// Has to agree member for member with sample_json below: a change to one needs the same change in
// the other. Each call builds a new record, so a test may alter its copy freely.
Installed sample_installed() {
    Installed installed;
    installed.manifest.id = "daily-memo";
    installed.manifest.name = "Daily memo";
    installed.manifest.version = "1.2.0";
    installed.manifest.api_version = 2;
    // SettingValues picks these by position, inbox at index 0 and open at index 1, so their order
    // matters beyond the JSON text.
    installed.manifest.settings = {Setting{"inbox", "Inbox", std::nullopt, "", SettingKind::folder},
                                   Setting{"open", "Open", "daily-memo.open", "true", SettingKind::toggle}};
    // The same permission twice on purpose: the list is written and read back as it stands,
    // without dropping repeats.
    installed.manifest.permissions = {Permission::memo_create, Permission::memo_create};
    installed.digest = std::string(64, 'a');
    installed.enabled = true;
    installed.catalogs.en = {{"daily-memo.open", "Open"}};
    installed.catalogs.ko = {};
    installed.commands = {Command{"say hi", {CommandDescription::Kind::Key, "daily-memo.hi"}, true},
                          Command{"other", {CommandDescription::Kind::Text, "Other"}, false}};
    installed.events = {PluginEvent::ready, PluginEvent::date_changed};
    // A folder setting is stored as a string that itself holds JSON, so its backslashes are
    // escaped twice in sample_json: one in the path becomes two in the inner text and four in the
    // outer. "open" is stored as "false" against a default of "true", which lets a test tell which
    // of the two it was given.
    installed.settings = {{"inbox", *write_approved_folder({"D:\\Notes\\Inbox", std::nullopt})}, {"open", "false"}};
    return installed;
}

// Compared byte for byte, so member order and the absence of spaces count. "settings" occurs
// twice, first inside the manifest and then as the record's last member; ReaderFailures depends on
// that last place.
const std::string sample_json =
    R"({"manifest":{"id":"daily-memo","name":"Daily memo","version":"1.2.0","api_version":2,"entry":"init.lua",)"
    R"("settings":[{"key":"inbox","label":"Inbox","label_key":null,"default":"","kind":"folder"},)"
    R"({"key":"open","label":"Open","label_key":"daily-memo.open","default":"true","kind":"toggle"}],)"
    R"("permissions":["memo.create","memo.create"]},"digest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("enabled":true,"catalogs":{"en":{"daily-memo.open":"Open"},"ko":{}},)"
    R"("commands":[{"name":"say hi","description":{"Key":"daily-memo.hi"},"runnable":true},)"
    R"({"name":"other","description":{"Text":"Other"},"runnable":false}],"events":["ready","date_changed"],)"
    R"("settings":{"inbox":"{\"path\":\"D:\\\\Notes\\\\Inbox\",\"identity\":null}","open":"false"}})";

TEST(InstalledPluginRecords, ByteFormsAndReadBack) {
    EXPECT_EQ(write_installed(sample_installed()), sample_json);
    auto back = read_installed(sample_json);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, sample_installed());

    EXPECT_EQ(write_installed_plugins({}), "{}");
    EXPECT_TRUE(read_installed_plugins("{}")->empty());
    Installed b = sample_installed();
    b.manifest.id = "b-plugin";
    Installed a = sample_installed();
    a.manifest.id = "a-plugin";
    // Listed with b first, while the text must start with a: the written order follows the id, not
    // the order of insertion.
    const InstalledPlugins two = {{"b-plugin", b}, {"a-plugin", a}};
    const std::string written = write_installed_plugins(two);
    EXPECT_TRUE(written.starts_with(R"({"a-plugin":{"manifest":{"id":"a-plugin")")) << written;
    EXPECT_NE(written.find(R"(},"b-plugin":{"manifest":{"id":"b-plugin")"), std::string::npos);
    EXPECT_EQ(*read_installed_plugins(written), two);

    // A missing label_key is written as null rather than left out.
    EXPECT_EQ(write_setting(Setting{"inbox", "Inbox", std::nullopt, "", SettingKind::text}),
              R"({"key":"inbox","label":"Inbox","label_key":null,"default":"","kind":"text"})");
    EXPECT_EQ(write_catalogs({}), R"({"en":{},"ko":{}})");
    EXPECT_EQ(write_command(Command{"x", {CommandDescription::Kind::Text, "X"}, false}),
              R"({"name":"x","description":{"Text":"X"},"runnable":false})");
    EXPECT_EQ(*write_approved_folder({"/home/me/Notes", std::nullopt}), R"({"path":"/home/me/Notes","identity":null})");

    // The manifest read from plugin.toml is stored with its defaults applied.
    auto manifest = read_plugin_manifest("id='x'\nname='X'\nversion='1'\napi_version=1\n");
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(write_manifest(*manifest),
              R"({"id":"x","name":"X","version":"1","api_version":1,"entry":"init.lua","settings":[],"permissions":[]})");
}

TEST(InstalledPluginRecords, ReaderDefaultsAndForms) {
    auto setting = read_setting(R"({"key":"inbox","label":"Inbox"})");
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(*setting, (Setting{"inbox", "Inbox", std::nullopt, "", SettingKind::text}));
    // In array form the values stand in field order and trailing ones may be missing. Three are
    // enough here, but the label_key slot has to be there even if null: ReaderFailures shows two
    // elements refused.
    EXPECT_EQ(*read_setting(R"(["k","L",null])"), (Setting{"k", "L", std::nullopt, "", SettingKind::text}));
    // A variant without content may be given as its bare name or as an object that maps the name
    // to null.
    EXPECT_EQ(read_setting(R"({"key":"k","label":"L","kind":{"toggle":null}})")->kind, SettingKind::toggle);

    auto manifest = read_manifest_json(R"({"id":"a","name":"A","version":"1","api_version":3})");
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->entry, "init.lua");
    EXPECT_TRUE(manifest->settings.empty());
    EXPECT_TRUE(manifest->permissions.empty());
    // Four elements cover id, name, version and api_version; entry and the two lists after it fall
    // back to their defaults.
    EXPECT_EQ(read_manifest_json(R"(["a","A","1",3])")->entry, "init.lua");

    auto command = read_command(R"({"name":"say hi","description":{"Text":"Say hi"}})");
    ASSERT_TRUE(command.has_value());
    EXPECT_FALSE(command->runnable);
    EXPECT_EQ(read_command(R"(["n",{"Key":"hello.greeting"}])")->description,
              (CommandDescription{CommandDescription::Kind::Key, "hello.greeting"}));

    // Without events; an unknown member; the same id twice keeps the later record.
    std::string without_events = sample_json;
    const std::string events_member = R"("events":["ready","date_changed"],)";
    // Both the needle and its replacement end in a comma, so the text stays valid JSON. The nested
    // value makes the reader skip a whole structure, not just a single token.
    without_events.replace(without_events.find(events_member), events_member.size(), R"("extra":[1,{"x":null}],)");
    auto installed = read_installed(without_events);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_TRUE(installed->events.empty());
    // The first "p" has two events and the second has none, so an empty list below proves that the
    // second one won.
    auto twice = read_installed_plugins(R"({"p":)" + sample_json + R"(,"p":)" + without_events + "}");
    ASSERT_TRUE(twice.has_value()) << twice.error().message();
    ASSERT_EQ(twice->size(), 1u);
    EXPECT_TRUE(twice->at("p").events.empty());

    auto events = json::from_json_text<std::vector<PluginEvent>>(R"(["ready",{"settings_changed":null}])");
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(*events, (std::vector<PluginEvent>{PluginEvent::ready, PluginEvent::settings_changed}));

    auto folder = read_approved_folder(R"({"path":"D:\\Notes"})");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, (ApprovedFolder{"D:\\Notes", std::nullopt}));
}

// One refused input. The reader runs while the table is being built, because the cases call
// different readers; the loop then has only two strings to compare.
struct Refusal {
    std::string name;
    std::string message;  // what the reader gives, position included
    std::string actual;
};

// " at line 1 column N": N is the byte position of the end of `token`'s
// first occurrence (the last byte the reader took).
std::string after(const std::string& input, std::string_view token) {
    const std::size_t at = input.find(token);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // With a token that isn't found the column below is meaningless, but the test has already
    // failed.
    EXPECT_NE(at, std::string::npos) << token;
    // Adding the length to the zero-based start gives the one-based column of the last byte. For
    // "Toggle" in the setting kind case, the start is 30 and the length with quotes is 8, so the
    // column is 38.
    return " at line 1 column " + std::to_string(at + token.size());
}
std::string at_end(const std::string& input) { return " at line 1 column " + std::to_string(input.size()); }

// Input that is accepted against expectation yields "(read)", so the case fails on a plain text
// mismatch instead of asking a successful result for its error.
template <class T>
std::string failure(const Result<T>& result) {
    return result ? std::string("(read)") : result.error().message();
}

TEST(InstalledPluginRecords, ReaderFailures) {
    std::string without_settings = sample_json;
    // rfind is needed: the first match lies in the manifest, and cutting there would break a
    // different record. Everything from the last match on goes, and the added brace closes the
    // outer object.
    without_settings.replace(without_settings.rfind(R"(,"settings":)"), std::string::npos, "}");
    const std::string six = R"([{"id":"a","name":"A","version":"1","api_version":1},"d",true,{"en":{},"ko":{}},[],[]])";
    const std::string bare = R"({"name":"say hi","description":"Text"})";
    const std::string lower = R"({"name":"n","description":{"key":"x"}})";
    const std::string negative = R"({"id":"a","name":"A","version":"1","api_version":-1})";
    const std::string capitals = R"({"id":"a","name":"A","version":"1","api_version":1,"permissions":["Memo.Create"]})";
    const std::string toggle = R"({"key":"k","label":"L","kind":"Toggle"})";
    // A missing field is noticed at the closing brace, so `{"en":{}}` fails at column 9, its full
    // length. A bad name fails where its string ends: in `["Ready"]` that is column 8, one before
    // the bracket.
    const std::vector<Refusal> cases = {
        {"installed without settings", "missing field `settings` at line 1 column " + std::to_string(without_settings.size()),
         failure(read_installed(without_settings))},
        {"installed as an array of 6",
         "invalid length 6, expected struct Installed with 7 elements" + at_end(six), failure(read_installed(six))},
        {"catalogs without ko", "missing field `ko` at line 1 column 9", failure(read_catalogs(R"({"en":{}})"))},
        // Positioned where the enclosing record ends.
        {"command description bare", "invalid type: unit variant, expected newtype variant" + at_end(bare),
         failure(read_command(bare))},
        {"command description lower case", "unknown variant `key`, expected `Text` or `Key`" + after(lower, R"({"key")"),
         failure(read_command(lower))},
        {"event in capitals", "unknown variant `Ready`, expected one of `ready`, `date_changed`, `settings_changed` at line 1 column 8",
         failure(json::from_json_text<std::vector<PluginEvent>>(R"(["Ready"])"))},
        {"event object holding 1", "invalid type: integer `1`, expected unit at line 1 column 10",
         failure(json::from_json_text<PluginEvent>(R"({"ready":1})"))},
        {"setting kind in capitals",
         "unknown variant `Toggle`, expected one of `text`, `folder`, `toggle`" + after(toggle, R"("Toggle")"),
         failure(read_setting(toggle))},
        {"setting without label", "missing field `label` at line 1 column 11", failure(read_setting(R"({"key":"k"})"))},
        {"setting array of 2", "invalid length 2, expected struct Setting with 5 elements at line 1 column 9",
         failure(read_setting(R"(["k","L"])"))},
        {"permission in capitals", "unknown variant `Memo.Create`, expected `memo.create`" + after(capitals, R"("Memo.Create")"),
         failure(read_manifest_json(capitals))},
        {"negative api version", "invalid value: integer `-1`, expected u32" + after(negative, "-1"),
         failure(read_manifest_json(negative))},
        {"approved folder array of 1", "invalid length 1, expected struct ApprovedFolder with 2 elements at line 1 column 13",
         failure(read_approved_folder(R"(["D:\\Notes"])"))},
        {"approved folder path a number", "invalid type: integer `5`, expected path string at line 1 column 9",
         failure(read_approved_folder(R"({"path":5,"identity":null})"))},
        {"installed set with trailing text", "trailing characters at line 1 column 4",
         failure(read_installed_plugins("{} }"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.message);
    }
    // Writing can fail too: the byte 0xff never occurs in valid UTF-8, so this path has no JSON
    // form and the writer returns an error instead of text.
    auto bad_path = write_approved_folder({std::filesystem::path(std::string("/tmp/\xff")), std::nullopt});
    ASSERT_FALSE(bad_path.has_value());
    EXPECT_EQ(bad_path.error().message(), "path contains invalid UTF-8 characters");
}

TEST(InstalledPluginRecords, SettingValues) {
    const Installed installed = sample_installed();
    const Setting& inbox = installed.manifest.settings[0];
    const Setting& open = installed.manifest.settings[1];
    EXPECT_EQ(setting_text(installed, open), "false");
    EXPECT_FALSE(toggle_is_on(setting_text(installed, open)));
    auto folder = approved_folder_of(setting_text(installed, inbox));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->path, "D:\\Notes\\Inbox");

    Installed fresh = installed;
    fresh.settings.clear();
    EXPECT_EQ(setting_text(fresh, open), "true");  // the manifest's default
    EXPECT_TRUE(toggle_is_on(setting_text(fresh, open)));
    // The altered setting also replaces the one in the manifest. Otherwise the lookup could come
    // back empty because the declaration has no such default, and the check would say nothing
    // about the folder kind.
    Setting folder_with_default = inbox;
    folder_with_default.default_value = R"({"path":"/x","identity":null})";
    fresh.manifest.settings[0] = folder_with_default;
    EXPECT_EQ(setting_text(fresh, folder_with_default), std::nullopt);  // never the default
    // Only the manifest's own declaration gives a default: a setting it does
    // not declare has no value, whatever default the caller's copy holds.
    const Setting undeclared{"elsewhere", "Elsewhere", std::nullopt, "from the caller", SettingKind::text};
    EXPECT_EQ(setting_text(fresh, undeclared), std::nullopt);
    Setting stored = undeclared;
    // A stored value is returned even though the manifest doesn't declare the setting; the
    // declaration matters just for the default.
    fresh.settings[stored.key] = "kept";
    EXPECT_EQ(setting_text(fresh, stored), "kept");

    // Nothing but the exact text "true" turns a toggle on: other letter case, digits, an empty
    // string and a trailing space all count as off.
    for (const char* off : {"TRUE", "1", "", "true "}) EXPECT_FALSE(toggle_is_on(std::string(off))) << off;
    // A plain path isn't the stored JSON form, so it yields no folder. An absent value is accepted
    // as an argument and gives none either, so the result of setting_text can be passed straight
    // in.
    EXPECT_FALSE(approved_folder_of(std::string("D:\\Notes")).has_value());
    EXPECT_FALSE(approved_folder_of(std::nullopt).has_value());
}

}  // namespace
}  // namespace plugin_records_test
}  // namespace dovu
