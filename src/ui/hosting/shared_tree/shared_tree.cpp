#include "ui/hosting/shared_tree/shared_tree.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "i18n/i18n.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/panels/note_tree.hpp"
#include "unicode/unicode.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

// Bytes as unsigned values, whatever the signedness of char.
bool segment_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
    return a.size() < b.size();
}

}  // namespace

bool SharedPathLess::operator()(const SharedPath& a, const SharedPath& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), segment_less);
}

SharedTreeLevel build_shared_tree(const Directory& directory) {
    SharedTreeLevel top;
    for (const Summary& summary : directory.notes) {
        for (const std::vector<std::string>& segments : summary.paths) {
            if (!sharing::validate_shared_path(segments)) continue;
            SharedPath prefix{std::string(kSharedRootSegment)};
            SharedTreeNode* node = &top[prefix];
            for (const std::string& segment : segments) {
                prefix.push_back(segment);
                node = &node->children[prefix];
            }
            node->note = summary.id;
        }
    }
    return top;
}

float shared_tree_indent(std::size_t depth) { return tree_indent(depth); }

std::string shared_tree_row_id(const SharedPath& segments) {
    if (segments.empty()) return "shared:.";
    std::string id = "shared:";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) id += '/';
        id += segments[i];
    }
    return id;
}

std::optional<fs::path> shared_location(const std::optional<fs::path>& folder, const SharedPath& segments) {
    if (!folder || !sharing::validate_shared_path(segments)) return std::nullopt;
    fs::path local = *folder;
    for (const std::string& segment : segments) local /= segment;
    return local;
}

namespace {

// The first listed summary of each id, found in constant time: a node's
// note is looked up once per row.
std::unordered_map<Uuid, const Summary*> first_listed(const Directory& directory) {
    std::unordered_map<Uuid, const Summary*> first;
    first.reserve(directory.notes.size());
    for (const Summary& summary : directory.notes) first.try_emplace(summary.id, &summary);
    return first;
}

struct TreeWalk {
    const SharedRowsInput& input;
    std::vector<SidebarRow>& rows;
    std::unordered_map<Uuid, const Summary*> listed_by_id = first_listed(*input.directory);

    const Summary* listed_note(const Uuid& id) const {
        const auto found = listed_by_id.find(id);
        return found == listed_by_id.end() ? nullptr : found->second;
    }

    void visit(const SharedPath& full, const SharedTreeNode& node, std::size_t depth) {
        // Every key was built from a valid path: its segments below "shared".
        const SharedPath segments(full.begin() + 1, full.end());
        const bool root = segments.empty();
        const bool unfolded = input.collapsed == nullptr || !input.collapsed->contains(segments);
        const Summary* listed = node.note ? listed_note(*node.note) : nullptr;
        if (!root || listed != nullptr) {
            SidebarRow& row = rows.emplace_back();
            row.kind = SidebarRow::Kind::SharedTree;
            row.title = root ? std::string(translate("sharing.shared_folder_note")) : segments.back();
            row.has_children = !node.children.empty();
            row.expanded = unfolded;
            row.indent = shared_tree_indent(depth);
            row.selected = input.open_path && *input.open_path == segments;
            row.segments = segments;
            if (listed != nullptr) {
                if (listed->alias) row.title += " \u00B7 " + *listed->alias;
                row.holds_note = true;
                row.note_id = listed->id;
                row.icon = listed->icon;
                if (auto local = shared_location(input.folder, segments)) row.location = local->string();
            }
        }
        if (!root && !unfolded) return;
        for (const auto& [child_path, child] : node.children) {
            // The root's row and the top-level entries share one indentation.
            visit(child_path, child, root ? depth : depth + 1);
        }
    }
};

}  // namespace

std::vector<SidebarRow> shared_tree_rows(const SharedRowsInput& input) {
    std::vector<SidebarRow> rows;
    if (input.directory == nullptr) return rows;
    const SharedTreeLevel top = build_shared_tree(*input.directory);
    const auto root = top.find(SharedPath{std::string(kSharedRootSegment)});
    if (root == top.end()) return rows;
    TreeWalk{input, rows}.visit(root->first, root->second, 0);
    return rows;
}

SidebarRow listed_share_row(const SharedRowsInput& input, const Summary& summary,
                            const std::optional<std::string>& tag) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::SharedListed;
    row.title = sharing::shared_note_title(summary);
    row.icon = summary.icon;
    row.favorite = summary.favorite;
    row.holds_note = true;
    row.note_id = summary.id;
    row.selected = input.open_note_id && *input.open_note_id == summary.id;
    row.tag = tag;
    if (!summary.paths.empty()) {
        row.segments = summary.paths.front();
        if (auto local = shared_location(input.folder, summary.paths.front())) row.location = local->string();
    }
    return row;
}

std::vector<const Summary*> sorted_search_results(const std::vector<Summary>& notes) {
    std::vector<std::pair<std::string, const Summary*>> keyed;
    keyed.reserve(notes.size());
    for (const Summary& summary : notes) keyed.emplace_back(unicode::to_lower(sharing::shared_note_title(summary)), &summary);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return segment_less(a.first, b.first); });
    std::vector<const Summary*> out;
    out.reserve(keyed.size());
    for (const auto& [key, summary] : keyed) out.push_back(summary);
    return out;
}

}  // namespace dovu::ui
