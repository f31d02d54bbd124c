// The floor of the start-up benchmark: the least work a start that reads and
// checks every note before its window can do. It reads every note row and
// linked path of $DOVU_DATA_DIR/dovu.sqlite3 with plain SQLite queries, split
// over one thread per allowed processor, checks each body as JSON with
// simdjson, keeps the rows in memory, and only then shows an empty window of
// dovu's first size. A body that is not JSON ends the program with code 2, so
// the benchmark cannot compare against a floor that skipped its work.
#include <sched.h>
#include <sqlite3.h>

#include <QApplication>
#include <QWidget>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
    std::string id;
    std::string alias;
    std::string body;
    std::string icon;
    bool favorite = false;
};

struct Rows {
    std::vector<Row> notes;
    std::vector<std::pair<std::string, std::string>> paths;  // note id, path
};

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                           : std::string();
}

sqlite3* open_store(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "floor: cannot open %s\n", file.c_str());
        std::exit(2);
    }
    return db;
}

// Reads the notes and the linked paths whose rowids lie in [first, last],
// checking every body.
bool read_range(const std::string& file, sqlite3_int64 first, sqlite3_int64 last, Rows& out) {
    sqlite3* db = open_store(file);
    simdjson::dom::parser parser;
    bool ok = true;
    sqlite3_stmt* notes = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, alias, body, icon, favorite FROM notes WHERE rowid BETWEEN ?1 AND ?2", -1,
                       &notes, nullptr);
    sqlite3_bind_int64(notes, 1, first);
    sqlite3_bind_int64(notes, 2, last);
    while (ok && sqlite3_step(notes) == SQLITE_ROW) {
        Row row{column_text(notes, 0), column_text(notes, 1), column_text(notes, 2), column_text(notes, 3),
                sqlite3_column_int(notes, 4) != 0};
        simdjson::dom::element document;
        if (parser.parse(row.body).get(document) != simdjson::SUCCESS) ok = false;
        out.notes.push_back(std::move(row));
    }
    sqlite3_finalize(notes);
    sqlite3_stmt* paths = nullptr;
    sqlite3_prepare_v2(db, "SELECT note_id, path FROM note_paths WHERE rowid BETWEEN ?1 AND ?2", -1, &paths,
                       nullptr);
    sqlite3_bind_int64(paths, 1, first);
    sqlite3_bind_int64(paths, 2, last);
    while (sqlite3_step(paths) == SQLITE_ROW) out.paths.emplace_back(column_text(paths, 0), column_text(paths, 1));
    sqlite3_finalize(paths);
    sqlite3_close(db);
    return ok;
}

int allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv) {
    const char* data = std::getenv("DOVU_DATA_DIR");
    if (data == nullptr) {
        std::fprintf(stderr, "floor: DOVU_DATA_DIR is not set\n");
        return 2;
    }
    const std::string file = std::string(data) + "/dovu.sqlite3";
    sqlite3_int64 highest = 0;
    {
        sqlite3* db = open_store(file);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT max(coalesce((SELECT max(rowid) FROM notes), 0), "
                           "coalesce((SELECT max(rowid) FROM note_paths), 0))",
                           -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW) highest = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    const int threads = allowed_processors();
    std::vector<Rows> parts(static_cast<std::size_t>(threads));
    std::atomic<bool> ok = true;
    {
        std::vector<std::thread> readers;
        const sqlite3_int64 step = highest / threads + 1;
        for (int i = 0; i < threads; ++i) {
            readers.emplace_back([&, i] {
                if (!read_range(file, i * step + 1, (i + 1) * step, parts[static_cast<std::size_t>(i)])) ok = false;
            });
        }
        for (std::thread& reader : readers) reader.join();
    }
    if (!ok) {
        std::fprintf(stderr, "floor: a note's body is not JSON\n");
        return 2;
    }

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(1060, 720);
    window.show();
    const int status = app.exec();
    // The rows were kept until the window closed, as the program keeps its notes.
    std::size_t kept = 0;
    for (const Rows& part : parts) kept += part.notes.size();
    return kept > static_cast<std::size_t>(highest) ? 3 : status;
}
