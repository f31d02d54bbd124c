#include "ui/paths_from_window.hpp"

#include <QMimeData>
#include <QUrl>

#include <optional>
#include <string>

#include "platform/files.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// Whether `folder` holds an entry whose name is not UTF-8 and that Qt would
// show as `component` (its lossy decoding).
bool holds_lossy_twin(const fs::path& folder, const QString& component) {
    auto entries = platform::list_directory(folder.empty() ? fs::path(".") : folder);
    if (!entries) return false;
    for (const platform::DirEntry& entry : *entries) {
        const std::string& name = entry.name;
        if (!utf8::is_valid(name) && to_qstring(name) == component) return true;
    }
    return false;
}

// Undoes percent-encoding on bytes, leaving a lone '%' as it is.
std::string percent_decoded(std::string_view text) {
    const QByteArray raw(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    return std::string(decoded.constData(), static_cast<std::size_t>(decoded.size()));
}

// The path bytes of a "file:" URL (its host empty or "localhost"), or none.
std::optional<std::string> file_url_path(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        const std::size_t slash = url.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = url.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        url.remove_prefix(slash);
    }
    if (!url.starts_with('/')) return std::nullopt;
    url = url.substr(0, url.find_first_of("?#"));
    return percent_decoded(url);
}

}  // namespace

Error invalid_path_error(std::string_view shown) {
    return Error("path contains invalid UTF-8 characters").with_context(outside_part(utf8::to_valid(shown)));
}

Result<fs::path> path_from_bytes(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) return std::unexpected(invalid_path_error(bytes));
    return fs::path(std::string(bytes));
}

Result<fs::path> path_from_window(const QString& text) {
    const std::string bytes = to_utf8(text);
    fs::path path(bytes);
    if (!text.contains(QChar(kReplacement))) return path;
    // Qt may have made this name out of one that is not UTF-8: look at the
    // names on disk, component by component.
    fs::path walked;
    for (const fs::path& component : path) {
        const std::string& name = component.native();
        const QString shown = to_qstring(name);
        if (shown.contains(QChar(kReplacement)) && holds_lossy_twin(walked, shown))
            return std::unexpected(invalid_path_error(bytes));
        walked /= component;
    }
    return path;
}

namespace {

// `entry` when it is a well-formed absolute URL: printable ASCII only, a
// scheme, and for a "file:" URL an absolute path.
std::optional<QString> well_formed_url(std::string_view entry) {
    for (const char c : entry)
        if (c <= ' ' || c > '~') return std::nullopt;
    QString text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    if (url.scheme() == QLatin1String("file") && !url.path().startsWith(QLatin1Char('/'))) return std::nullopt;
    return text;
}

}  // namespace

std::vector<ListedUrl> listed_urls(const QMimeData& source) {
    std::vector<ListedUrl> entries;
    const QByteArray list = source.data(QStringLiteral("text/uri-list"));
    std::string_view rest(list.constData(), static_cast<std::size_t>(list.size()));
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        ListedUrl entry{well_formed_url(line), std::nullopt};
        if (const std::optional<std::string> bytes = file_url_path(line)) {
            auto path = path_from_bytes(*bytes);
            // Valid bytes may still carry a U+FFFD that a sender's lossy
            // decoding put there.
            if (path) path = path_from_window(to_qstring(*bytes));
            entry.file = std::move(path);
        }
        if (entry.url || entry.file) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Result<fs::path>> local_files_of(const QMimeData& source) {
    std::vector<Result<fs::path>> files;
    for (ListedUrl& entry : listed_urls(source))
        if (entry.file) files.push_back(std::move(*entry.file));
    return files;
}

}  // namespace dovu::ui
