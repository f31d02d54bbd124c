// The window benchmark's reference: a bare Qt window as small as a note
// window can be. Two buttons ("open-small", "open-big") put a short text or
// the long note's text into one QTextEdit, laid out at the editor's width;
// every edit the user types writes the long note's document JSON into one
// SQLite row with one UPDATE, as a save of the note would, with the note
// store's journal settings.
//
//   bench_window_bare TEXT_FILE JSON_FILE DATABASE

#include <sqlite3.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "control.hpp"

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const QString text = QString::fromStdString(read_all(argv[1]));
    // Each typed key goes into the document JSON as into the note: the row
    // changes with every key (an UPDATE with the same bytes writes nothing).
    std::string json = read_all(argv[2]);
    std::size_t typed_at = json.find(" 11\"");
    if (typed_at == std::string::npos) typed_at = json.size() / 2;
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[3], &db) != SQLITE_OK) return 1;
    // The note store's own settings: commits into a write-ahead log synced
    // only at checkpoints, which are made off the typing (here: never).
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS notes (id BLOB PRIMARY KEY, body TEXT NOT NULL);"
                 "INSERT OR IGNORE INTO notes VALUES (x'00', '');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE notes SET body = ? WHERE id = x'00'", -1, &update, nullptr) != SQLITE_OK)
        return 1;

    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    auto* row = new QHBoxLayout(&window);
    auto* side = new QVBoxLayout;
    auto* small = new QPushButton(QStringLiteral("small"), &window);
    small->setObjectName("open-small");
    auto* big = new QPushButton(QStringLiteral("big"), &window);
    big->setObjectName("open-big");
    // As a sidebar row does, a click leaves the keyboard focus in the text.
    small->setFocusPolicy(Qt::NoFocus);
    big->setFocusPolicy(Qt::NoFocus);
    side->addWidget(small);
    side->addWidget(big);
    side->addStretch(1);
    row->addLayout(side);
    auto* edit = new QTextEdit(&window);
    edit->setAcceptRichText(false);
    edit->setFixedWidth(820);
    row->addWidget(edit, 1);
    bool loading = false;
    auto load = [&](const QString& t) {
        loading = true;
        edit->setPlainText(t);
        loading = false;
    };
    QObject::connect(small, &QPushButton::clicked, edit, [&] { load(QStringLiteral("a short note")); });
    QObject::connect(big, &QPushButton::clicked, edit, [&] { load(text); });
    QObject::connect(edit, &QTextEdit::textChanged, edit, [&] {
        if (loading) return;
        json.insert(typed_at, 1, 'x');
        sqlite3_bind_text(update, 1, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        const int stepped = sqlite3_step(update);
        sqlite3_reset(update);
        if (stepped != SQLITE_DONE) std::fprintf(stderr, "the update failed: %s\n", sqlite3_errmsg(db));
    });
    window.resize(1060, 720);
    window.move(1100, 0);
    window.show();

    dovu::bench::ControlChannel control([&](const std::string& line) -> std::string {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "window") return std::to_string(window.winId());
        if (command == "where") {
            std::string name;
            std::getline(in >> std::ws, name);
            return dovu::bench::where(&window, QString::fromStdString(name));
        }
        if (command == "caret") {
            int position = 0;
            in >> position;
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(std::min(position, static_cast<int>(edit->document()->characterCount()) - 1));
            edit->setTextCursor(cursor);
            edit->setFocus(Qt::OtherFocusReason);
            return "ok";
        }
        return "unknown";
    });
    QTimer::singleShot(0, &app, [] { dovu::bench::ControlChannel::say("ready"); });
    const int status = app.exec();
    sqlite3_finalize(update);
    sqlite3_close(db);
    return status;
}
