/*
 * Keeps the texts of a small package as constants and packs them into ZIP bytes in memory, so no
 * archive file has to be stored. sample_zip hands the list from sample_entries to build_zip. A
 * test that needs an altered package can take the list, change it and call build_zip itself; the
 * list is made anew on each call.
 */
#pragma once
// The sample plug-in package: a manifest in one enclosing folder, an entry
// script with commands, an event and a memo, a module under lib/, a resource
// and two catalogs.

#include <string>
#include <vector>

#include "support/daily_memo_manifest.hpp"
#include "zip_writer.hpp"

namespace dovu::test {

inline const char* sample_manifest = daily_memo_manifest;

// The command and the date_changed event share the memo function. It needs lib.dates and
// template.md, so renaming those entries below breaks the script.
inline const char* sample_init = R"lua(local dates = require("lib.dates")
local template = readResource("template.md")

local function memo()
  local today = dovu.clock.localDate()
  return dovu.memo.ensure{folder = "memo-folder", filename = today .. ".md",
                          content = dates.heading(today) .. template, open = dovu.settings.get("open-memo")}
end

addCmd("new-daily-memo", T("daily-memo.new_memo"), memo)
addCmd("memo-settings", "Daily memo settings", function() return dovu.ui.openSettings() end)
dovu.on("date_changed", memo)
)lua";

inline std::vector<ZipEntry> sample_entries() {
    // The manifest and script are deflated and the rest stored, so a reader meets both methods.
    return {
        zip_folder("daily-memo/"),
        zip_file("daily-memo/plugin.toml", sample_manifest, 8),
        zip_file("daily-memo/init.lua", sample_init, 8),
        zip_folder("daily-memo/lib/"),
        zip_file("daily-memo/lib/dates.lua", "local M = {}\nfunction M.heading(d) return '# ' .. d .. '\\n\\n' end\nreturn M\n"),
        zip_file("daily-memo/resources/template.md", "- [ ] Plan the day\n"),
        zip_file("daily-memo/locales/en.json",
                 R"({"daily-memo.new_memo":"New daily memo","daily-memo.open_memo":"Open the memo"})"),
        zip_file("daily-memo/locales/ko.json",
                 "{\"daily-memo.new_memo\":\"\xEC\x83\x88 \xEB\xA9\x94\xEB\xAA\xA8\"}"),
        zip_file("daily-memo/README.txt", "Not used by the program."),
    };
}

inline std::string sample_zip() { return build_zip(sample_entries()); }

}  // namespace dovu::test
