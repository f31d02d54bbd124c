// The reference of the slow-disk typing benchmark: a Qt 6 text edit that
// stores its whole text in SQLite at every change, as a committed write
// that survives the program being killed (a write-ahead log, commits not
// synced), the same guarantee dovu gives its notes.
//
//   bench_bare_editor DATABASE [TEXT_FILE]
//
// With a text file, the edit starts with its text (stored once at start).
#include <sqlite3.h>

#include <QApplication>
#include <QTextEdit>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    std::string start_text;
    if (argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        start_text = bytes.str();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                     "INSERT OR IGNORE INTO notes VALUES (1, '');",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE notes SET body = ? WHERE id = 1", -1, &update, nullptr) != SQLITE_OK) return 1;

    QApplication app(argc, argv);
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setWindowTitle(QStringLiteral("bare"));
    // Beside dovu's window (the benchmark's X server has no window manager
    // to place it), so that neither covers the other's text.
    edit.setGeometry(1100, 0, 800, 720);
    const auto store = [&] {
        const QByteArray text = edit.toPlainText().toUtf8();
        sqlite3_bind_text(update, 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(update) != SQLITE_DONE) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_reset(update);
    };
    if (!start_text.empty()) {
        edit.setPlainText(QString::fromUtf8(start_text.data(), static_cast<qsizetype>(start_text.size())));
        store();
    }
    QObject::connect(&edit, &QTextEdit::textChanged, store);
    edit.show();
    edit.setFocus();
    const int status = app.exec();
    sqlite3_finalize(update);
    sqlite3_close(db);
    return status;
}
