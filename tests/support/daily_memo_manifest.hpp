#pragma once
// The manifest of the sample plug-in "Daily memo", as its package carries it
// and as it reads: every kind of setting, a permission, a catalog key, and
// a table the program does not know (with nesting inside) that is passed over.

#include "records/plugin_manifest.hpp"

namespace dovu::test {

inline constexpr const char* daily_memo_manifest = R"toml(id = "daily-memo"
name = "Daily memo"
version = "1.2.0"
api_version = 2
permissions = ["memo.create"]

[[settings]]
key = "memo-folder"
label = "Memo folder"
kind = "folder"

[[settings]]
key = "open-memo"
label = "Open the memo"
label_key = "daily-memo.open_memo"
default = "true"
kind = "toggle"

[homepage]
url = "https://example.invalid"
nested = { deeper = [1, 2, { x = 3 }] }
)toml";

// What the text above reads into.
inline Manifest daily_memo_manifest_record() {
    Manifest manifest;
    manifest.id = "daily-memo";
    manifest.name = "Daily memo";
    manifest.version = "1.2.0";
    manifest.api_version = 2;
    manifest.entry = "init.lua";
    manifest.settings = {
        Setting{"memo-folder", "Memo folder", std::nullopt, "", SettingKind::folder},
        Setting{"open-memo", "Open the memo", "daily-memo.open_memo", "true", SettingKind::toggle},
    };
    manifest.permissions = {Permission::memo_create};
    return manifest;
}

}  // namespace dovu::test
