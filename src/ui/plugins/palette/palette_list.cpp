#include "ui/plugins/palette/palette_list.hpp"

#include <algorithm>

#include "emoji/emoji.hpp"

namespace dovu::ui {

namespace {

std::string fold_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    // The words of the text are what is left between white space; the query
    // keeps the inner white space as typed.
    const auto words = emoji::split_words(text);
    if (words.empty()) return {};
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string command_label(const Installed& record, const Command& command, Language language) {
    if (command.description.kind == CommandDescription::Kind::Text) return command.description.text;
    return std::string(translate_plugin_text(record.manifest.id, record.catalogs.ko, record.catalogs.en,
                                             command.description.text, language));
}

void PaletteList::add(const Installed& record, const Command& command, Language language) {
    PaletteCommand entry;
    entry.plugin_id = record.manifest.id;
    entry.name = command.name;
    entry.label = command_label(record, command, language);
    entry.folded_name = fold_ascii(entry.name);
    entry.folded_label = emoji::lower_case(entry.label);
    entries_.push_back(std::move(entry));
}

void PaletteList::sort() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const PaletteCommand& a, const PaletteCommand& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.plugin_id < b.plugin_id;
    });
}

std::string PaletteList::query_of(std::string_view text) { return emoji::lower_case(trim_white_space(text)); }

bool PaletteList::matches_entry(const PaletteCommand& entry, std::string_view query) const {
    return emoji::match_word_parts(emoji::PaletteWords{entry.folded_name, entry.folded_label}, query);
}

std::vector<std::size_t> PaletteList::matches(std::string_view query) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < entries_.size() && out.size() < palette_rows_shown; ++i) {
        if (matches_entry(entries_[i], query)) out.push_back(i);
    }
    return out;
}

const PaletteCommand* PaletteList::choose(std::string_view query) const {
    const std::string folded_query = fold_ascii(query);
    for (const PaletteCommand& entry : entries_) {
        if (entry.name.size() == query.size() && entry.folded_name == folded_query) return &entry;
    }
    for (const PaletteCommand& entry : entries_) {
        if (matches_entry(entry, query)) return &entry;
    }
    return nullptr;
}

}  // namespace dovu::ui
