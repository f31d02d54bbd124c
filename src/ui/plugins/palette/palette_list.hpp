#pragma once
// The command palette's list: the runnable commands of the usable plug-ins,
// built once when the palette opens and never changed while it is open, and
// the two rules over it: which entries a query shows, and which one Enter
// runs (a command whose name is the query, case aside, before the first
// match).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "records/plugin_records.hpp"

namespace dovu::ui {

struct PaletteCommand {
    std::string plugin_id;
    std::string name;   // as registered
    std::string label;  // the description as shown
    std::string folded_name;   // A to Z in small letters
    std::string folded_label;  // lower-cased
};

inline constexpr std::size_t palette_rows_shown = 30;

class PaletteList {
public:
    // The entries of every plug-in `usable` accepts, in id order, each
    // runnable command in stored order; then sorted by name and id as bytes.
    template <class Usable>
    static PaletteList build(const InstalledPlugins& installed, Usable&& usable, Language language) {
        PaletteList list;
        for (const auto& [id, record] : installed) {
            if (!usable(id)) continue;
            for (const Command& command : record.commands) {
                if (command.runnable) list.add(record, command, language);
            }
        }
        list.sort();
        return list;
    }

    const std::vector<PaletteCommand>& entries() const { return entries_; }

    // The query of an input's text: trimmed of Unicode white space, lower-cased.
    static std::string query_of(std::string_view text);
    // The indexes of the entries the query matches, in list order, at most 30.
    std::vector<std::size_t> matches(std::string_view query) const;
    // The entry Enter runs for the query; null when none matches.
    const PaletteCommand* choose(std::string_view query) const;

private:
    void add(const Installed& record, const Command& command, Language language);
    void sort();
    bool matches_entry(const PaletteCommand& entry, std::string_view query) const;

    std::vector<PaletteCommand> entries_;
};

// The text a command's description shows in `language`.
std::string command_label(const Installed& record, const Command& command, Language language);

}  // namespace dovu::ui
