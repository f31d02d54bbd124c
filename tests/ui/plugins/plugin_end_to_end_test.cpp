// Plug-ins in the real dovu on a display of the test's own (Xvfb), driven as
// a person does: real pointer clicks and keys through xdotool, the controls
// found where a screen reader finds them (the AT-SPI tree the program
// publishes), and the real sandboxed plug-in host behind every command.
//
// A plug-in ZIP made here is installed through the settings page and the
// file picker and listed; its commands run from Control+P (an error line, its
// settings form, a memo note); its settings survive a restart; switched off,
// its commands leave the palette. A hostile plug-in's endless loop, memory
// bomb and reads outside its package each show their error line while the
// window still takes typing in a note. Removing a plug-in takes its package
// file and its record.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "plugins/zip_writer.hpp"
#include "../atspi_program.hpp"

// Its own names, apart from the other test files built with it.
namespace plugin_end_to_end_test {

namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::ChildProcess;
using namespace dovu;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInner = "DOVU_PLUGIN_END_TO_END";

QString en(std::string_view key) { return QString::fromStdString(std::string(translate_in(Language::English, key))); }

// The plug-in's own error on the window's line, after the lead that names
// the command that failed and its plug-in; empty for another line.
QString command_error(const QString& line) {
    const QString lead = QStringLiteral(" failed. ");
    const qsizetype at = line.indexOf(lead);
    if (!line.startsWith(QStringLiteral("The command “")) || at < 0) return {};
    return line.mid(at + lead.size());
}

const char* greeter_manifest = R"toml(id = "greeter"
name = "Greeter"
version = "1.4.2"
api_version = 2
permissions = ["memo.create"]

[[settings]]
key = "greeting"
label = "Greeting"
kind = "text"
default = "Hello"

[[settings]]
key = "memo-folder"
label = "Memo folder"
kind = "folder"
)toml";

const char* greeter_init = R"lua(
addCmd("greeting-memo", "Write the greeting into a memo", function()
  return dovu.memo.ensure{folder = "memo-folder", filename = "greeting.md",
                          content = "# " .. dovu.settings.get("greeting") .. "\n", open = true}
end)
addCmd("greeter-settings", "Open the settings of the greeter", function() return dovu.ui.openSettings() end)
)lua";

const char* trouble_manifest = R"toml(id = "trouble"
name = "Trouble"
version = "0.0.1"
api_version = 2
)toml";

const char* trouble_init = R"lua(
addCmd("spin-forever", "Loop without end", function() while true do end end)
addCmd("eat-memory", "Grow a table without bound", function()
  local t = {}
  while true do t[#t + 1] = string.rep("x", 100000) .. #t end
end)
addCmd("open-passwd", "Open a file of the system", function() return io.open("/etc/passwd") end)
addCmd("read-outside", "Read a file beside the package", function() return readResource("../../../../etc/passwd") end)
)lua";

std::string zip_of(const char* folder, const char* manifest, const char* init) {
    const std::string top = std::string(folder) + "/";
    return test::build_zip({test::zip_folder(top), test::zip_file(top + "plugin.toml", manifest, 8),
                            test::zip_file(top + "init.lua", init, 8)});
}

// The stored text of a setting of the note store (none while it cannot be read).
std::optional<std::string> stored_setting(const fs::path& database, const char* key) {
    std::optional<std::string> value;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                value = text ? reinterpret_cast<const char*>(text) : "";
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// Every stored note body, joined (empty while the store cannot be read).
std::string stored_bodies(const fs::path& database) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT body FROM notes", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                if (text) out += reinterpret_cast<const char*>(text);
                out += '\n';
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

std::vector<fs::path> package_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
}

using dovu::testing::eventually;

struct PluginEndToEndInner : dovu::testing::AtSpiProgram {
    void SetUp() override { set_up_on_bus(kInner); }
    void TearDown() override {
        if (process && process->started() && !window.empty()) close_window(window);
    }

    void start(const fs::path& note) { start_program({note.string()}); }
    void stop() {
        ASSERT_TRUE(close_window(window));
        const auto code = process->wait(30s);
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 0) << process->read_stderr();
        window.clear();
    }

    void front() {
        xdo({"windowraise", window});
        xdo({"windowfocus", window});
    }
    std::optional<AccessibleNode> wait_for(const std::function<bool(const AccessibleNode&)>& match,
                                           std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto found = atspi.find_if(service, match)) return found;
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(150ms);
        }
    }
    // A control (not a plain text) of that name, once it shows.
    std::optional<AccessibleNode> wait_for(const QString& name, const QString& role = {},
                                           std::chrono::seconds limit = 20s) {
        return wait_for(
            [&](const AccessibleNode& n) { return n.name == name && (role.isEmpty() ? n.role != "label" : n.role == role); },
            limit);
    }
    std::optional<AccessibleNode> wait_for_text(const std::function<bool(const QString&)>& match,
                                                std::chrono::seconds limit = 30s) {
        return wait_for([&](const AccessibleNode& n) { return n.role == "label" && match(n.name); }, limit);
    }
    bool gone(const QString& name, const QString& role, std::chrono::seconds limit = 20s) {
        return eventually([&] { return !atspi.find(service, role, name); }, limit);
    }
    // Clicks there, the window under the pointer taking the keyboard (there
    // is no window manager to give it; nothing is raised, so a dialog stays
    // above the window it belongs to).
    void click_at(const AccessibleNode& node) {
        const int x = node.role == "check box" ? node.x + 8 : node.centre_x();
        ASSERT_TRUE(xdo({"mousemove", std::to_string(x), std::to_string(node.centre_y())}));
        const std::string where = xdo({"getmouselocation"}).value_or("");
        if (const auto at = where.find("window:"); at != std::string::npos) xdo({"windowfocus", where.substr(at + 7)});
        ASSERT_TRUE(xdo({"click", "1"}));
    }
    void click(const QString& name, const QString& role = {}) {
        // Once shown, a control may still move while its page settles: it
        // is clicked once two looks in a row find it at the same place.
        auto node = wait_for(name, role);
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (node && std::chrono::steady_clock::now() < end) {
            auto again = wait_for(name, role, 5s);
            if (again && again->x == node->x && again->y == node->y && again->width == node->width &&
                again->height == node->height)
                break;
            node = again;
        }
        if (!node) FAIL() << "no control named " << name.toStdString() << "; showing:" << shown();
        click_at(*node);
    }
    // A control that matches and holds the keyboard, once it does.
    std::optional<AccessibleNode> wait_for_focus(const std::function<bool(const AccessibleNode&)>& match,
                                                 std::chrono::seconds limit = 20s) {
        return wait_for([&](const AccessibleNode& n) { return n.focused && match(n); }, limit);
    }
    // The palette's search input, once it has the keyboard.
    void wait_for_palette_focus() {
        ASSERT_TRUE(wait_for_focus([](const AccessibleNode& n) {
            return n.role == "text" && n.name == en("plugins.palette_search");
        })) << "the palette's search does not have the keyboard" << shown();
    }
    // Until the palette's search holds `text`.
    bool palette_search_holds(const std::string& text) {
        return eventually([&] {
            auto input = atspi.find(service, "text", en("plugins.palette_search"));
            return input && atspi.text_of(*input) == QString::fromStdString(text);
        }, 20s);
    }
    // The first button of that name after the node `after` finds, in tree
    // order (a button of a page row, of a prompt).
    void click_after(const std::function<bool(const AccessibleNode&)>& after, const QString& name) {
        std::optional<AccessibleNode> found;
        eventually([&] {
            bool inside = false;
            for (const AccessibleNode& n : atspi.nodes(service)) {
                if (!n.showing || n.width <= 0) continue;
                if (after(n)) {
                    inside = true;
                } else if (inside && n.role == "push button" && n.name == name) {
                    found = n;
                    return true;
                }
            }
            return false;
        });
        if (!found) FAIL() << "no " << name.toStdString() << shown();
        click_at(*found);
    }
    // The button of that name inside the page row of the plug-in `plugin`.
    void click_in_row(const QString& plugin, const QString& name) {
        click_after([&](const AccessibleNode& n) { return n.role == "label" && n.name == plugin; }, name);
    }
    // The answer of that name of the prompt of that title.
    void answer_prompt(const QString& title, const QString& answer) {
        click_after([&](const AccessibleNode& n) { return n.role.contains("alert") && n.name == title; }, answer);
    }
    // A prompt or picker window of that title, once it shows.
    std::optional<AccessibleNode> wait_for_window_named(const QString& title, std::chrono::seconds limit = 30s) {
        return wait_for(
            [&](const AccessibleNode& n) {
                return n.name == title && (n.role.contains("alert") || n.role == "dialog" || n.role == "file chooser");
            },
            limit);
    }
    // Types a path into the open picker of that title and takes it. (Every
    // path picked here is the only entry of its folder with its first
    // letters, so the picker's completion can only complete it to itself.)
    void pick(const QString& title, const fs::path& path) {
        ASSERT_TRUE(wait_for_window_named(title)) << "no picker" << shown();
        // Into its name input, which takes the keyboard with the click.
        auto input = wait_for([](const AccessibleNode& n) {
            return n.role == "text" && (n.name == "Directory:" || n.name == "File name:");
        });
        ASSERT_TRUE(input) << "no name input in the picker" << shown();
        // The picker fills in its folder list while the path is typed, and on
        // a busy machine a selection it makes meanwhile can rewrite the input
        // with the selected name: the path is typed again then, as a person
        // would on seeing the wrong one, and taken only once it stands there.
        const QString wanted = QString::fromStdString(path.string());
        QString typed;
        for (int attempt = 0; attempt < 3 && typed != wanted; ++attempt) {
            click_at(*input);
            if (attempt > 0) xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
            xdo({"type", "--delay", "5", path.string()});
            eventually([&] { return (typed = atspi.text_of(*input)) == wanted; }, 5s);
        }
        ASSERT_EQ(typed.toStdString(), path.string()) << "the picker's name input does not hold the path" << shown();
        xdo({"key", "Return"});
        // A completion list that stood over the input takes the first
        // Return: a picker still open a while later is answered again.
        const auto picker_gone = [&] { return !wait_for_window_named(title, 0s); };
        if (!eventually(picker_gone, 5s)) xdo({"key", "Return"});
        ASSERT_TRUE(eventually(picker_gone, 20s)) << "the picker stays" << shown();
    }
    // Control+P, the query typed, Enter.
    void run_from_palette(const std::string& query) {
        front();
        xdo({"key", "--clearmodifiers", "ctrl+p"});
        ASSERT_TRUE(wait_for(en("plugins.palette_search"), "text")) << "no palette" << shown();
        ASSERT_NO_FATAL_FAILURE(wait_for_palette_focus());
        xdo({"type", "--delay", "10", query});
        ASSERT_TRUE(palette_search_holds(query)) << "the palette's search does not hold " << query << shown();
        xdo({"key", "Return"});
    }
    // The main window's error line, once it reads as `match` wants.
    std::optional<QString> error_line(const std::function<bool(const QString&)>& match, std::chrono::seconds limit = 40s) {
        auto node = wait_for_text(match, limit);
        if (!node) return std::nullopt;
        return node->name;
    }
    void open_plugin_page() {
        click(en("common.settings"));
        click(en("plugins.title"), "page tab");
        ASSERT_TRUE(wait_for(en("plugins.install"), "push button")) << shown();
    }
    // Installs the ZIP through the page's button, the picker and the prompt;
    // the prompt's texts are handed back.
    std::string install(const fs::path& zip) {
        click(en("plugins.install"), "push button");
        pick(en("plugins.select_zip"), zip);
        auto prompt = wait_for_window_named(en("plugins.confirm_install"));
        std::string texts;
        for (const AccessibleNode& n : atspi.nodes(service))
            if (n.showing && n.role == "label") texts += n.name.toStdString() + "\n";
        EXPECT_TRUE(prompt) << "no install prompt" << shown();
        answer_prompt(en("plugins.confirm_install"), en("plugins.install"));
        return texts;
    }
};

TEST_F(PluginEndToEndInner, InstallRunConfigureSwitchOffContainAndRemove) {
    const fs::path root = fs::canonical(folder.path());
    const fs::path note = root / "note.md";
    std::ofstream(note) << "";
    const fs::path greeter_zip = root / "greeter.zip";
    const fs::path trouble_zip = root / "Trouble.ZIP";
    std::ofstream(greeter_zip, std::ios::binary) << zip_of("greeter", greeter_manifest, greeter_init);
    std::ofstream(trouble_zip, std::ios::binary) << zip_of("trouble", trouble_manifest, trouble_init);
    const fs::path memos = root / "Memos";
    fs::create_directories(memos);
    const fs::path database = data() / "dovu.sqlite3";
    const fs::path packages = data() / "plugins";

    start(note);
    ASSERT_FALSE(HasFatalFailure());

    // Installed through the page and the picker; the prompt names it, its
    // version and what it may do; the page lists it, enabled.
    open_plugin_page();
    ASSERT_FALSE(HasFatalFailure());
    const std::string prompt = install(greeter_zip);
    EXPECT_NE(prompt.find("Greeter · 1.4.2"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find(std::string(translate_in(Language::English, "plugins.memo_permission"))), std::string::npos)
        << prompt;
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == "Greeter"; })) << shown();
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == "1.4.2"; })) << shown();
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == en("plugins.enabled"); }, 60s)) << shown();
    ASSERT_EQ(package_files(packages).size(), 1u);

    // Its memo command without an approved folder: the memo's own error line.
    run_from_palette("greeting mem");
    ASSERT_TRUE(error_line([](const QString& t) { return command_error(t) == en("plugins.memo_folder_required"); }))
        << "the command's answer did not show" << shown();

    // Its settings command opens its form: a greeting typed, a folder picked, saved.
    run_from_palette("settings of the gree");
    ASSERT_TRUE(wait_for(en("common.save"), "push button", 40s)) << "the form did not open" << shown();
    click("Greeting", "text");
    xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    xdo({"type", "--delay", "10", "Good morning"});
    click("Memo folder: " + en("plugins.choose_folder"), "push button");
    pick(en("plugins.choose_folder"), memos);
    ASSERT_TRUE(wait_for_text([&](const QString& t) { return t == QString::fromStdString(memos.string()); }))
        << "the chosen folder is not shown" << shown();
    click(en("common.save"), "push button");
    ASSERT_TRUE(gone(en("common.save"), "push button")) << "the form stayed open" << shown();

    // Now the memo command makes the memo with the greeting and opens it.
    run_from_palette("greeting-memo");
    ASSERT_TRUE(eventually([&] { return fs::exists(memos / "greeting.md"); }, 40s)) << shown();
    EXPECT_EQ(platform::read_file(memos / "greeting.md").value_or(""), "# Good morning\n");
    ASSERT_TRUE(wait_for([&](const AccessibleNode& n) {
        return n.role == "text" && atspi.text_of(n).contains(QStringLiteral("Good morning"));
    }, 30s)) << "the memo note is not shown" << shown();

    // Its settings survive a restart of dovu.
    stop();
    ASSERT_FALSE(HasFatalFailure());
    start(note);
    ASSERT_FALSE(HasFatalFailure());
    open_plugin_page();
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == en("plugins.enabled"); }, 60s)) << shown();
    click_in_row("Greeter", en("common.settings"));
    {
        auto input = wait_for("Greeting", "text");
        ASSERT_TRUE(input) << shown();
        EXPECT_EQ(atspi.text_of(*input).toStdString(), "Good morning");
        EXPECT_TRUE(wait_for_text([&](const QString& t) { return t == QString::fromStdString(memos.string()); }));
    }
    click(en("common.cancel"), "push button");
    ASSERT_TRUE(gone(en("common.cancel"), "push button"));

    // Switched off, its commands are gone from the palette.
    click_in_row("Greeter", en("plugins.disable"));
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == en("plugins.disabled"); })) << shown();
    front();
    xdo({"key", "--clearmodifiers", "ctrl+p"});
    ASSERT_TRUE(wait_for(en("plugins.palette_search"), "text")) << shown();
    ASSERT_NO_FATAL_FAILURE(wait_for_palette_focus());
    xdo({"type", "--delay", "10", "greet"});
    EXPECT_TRUE(wait_for_text([](const QString& t) { return t == en("common.no_results"); })) << shown();
    xdo({"key", "Return"});
    // A key after Enter that reaches the search shows Enter was taken and
    // the palette stayed.
    xdo({"type", "--delay", "10", "s"});
    EXPECT_TRUE(palette_search_holds("greets")) << "Enter without a match closed it" << shown();
    xdo({"key", "Escape"});
    ASSERT_TRUE(gone(en("plugins.palette_search"), "text"));

    // The hostile plug-in: installed like any other.
    install(trouble_zip);
    ASSERT_TRUE(wait_for_text([](const QString& t) { return t == "Trouble"; })) << shown();
    ASSERT_TRUE(eventually([&] {
        int enabled = 0;
        for (const AccessibleNode& n : atspi.nodes(service))
            if (n.showing && n.role == "label" && n.name == en("plugins.enabled")) ++enabled;
        return enabled == 1;
    }, 60s)) << shown();

    // Back to the note. The endless loop: the note takes typing while the
    // host still runs, since its error line comes only once the host has
    // been ended at its deadline (3 s). A machine too busy to show the typing
    // within that time gets two more tries, the error line replaced between.
    click(en("ui.paths"));
    auto editor = wait_for([&](const AccessibleNode& n) { return n.role == "text" && n.name == en("common.text"); });
    ASSERT_TRUE(editor) << "no note to type into" << shown();
    click_at(*editor);
    // The line names the command and says in the window's language that it
    // ran out of time.
    const auto timed_out = [](const QString& t) {
        return t.contains(QStringLiteral("“spin-forever”")) && t.endsWith(en("plugins.command_timed_out"));
    };
    bool typed_while_running = false;
    std::string typed;
    for (int attempt = 0; attempt < 3 && !typed_while_running; ++attempt) {
        const std::string marker = " spin" + std::to_string(attempt);
        run_from_palette("spin-forever");
        xdo({"type", "--delay", "10", marker});
        typed += marker;
        ASSERT_TRUE(eventually([&] { return atspi.text_of(*editor).contains(QString::fromStdString(marker)); }))
            << "the note did not take the typing" << shown();
        typed_while_running = !wait_for_text(timed_out, 0s);
        ASSERT_TRUE(error_line(timed_out)) << "no error line for the endless loop" << shown();
        if (!typed_while_running) {
            run_from_palette("open-passwd");
            ASSERT_TRUE(error_line([](const QString& t) { return command_error(t).startsWith("runtime error: "); }))
                << shown();
        }
    }
    EXPECT_TRUE(typed_while_running) << "the typing showed only once the endless loop had been ended";

    // The other hostile commands each show their error line.
    struct Case {
        const char* query;
        std::function<bool(const QString&)> error;
    };
    const std::vector<Case> cases = {
        {"eat-memory", [](const QString& t) { return command_error(t) == "memory error: not enough memory"; }},
        {"open-passwd",
         [](const QString& t) {
             return command_error(t).startsWith("runtime error: ") &&
                    t.contains("attempt to index global 'io' (a nil value)");
         }},
        {"read-outside",
         [](const QString& t) {
             return command_error(t).startsWith("runtime error: Plugin resource not found\nstack traceback:");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        run_from_palette(c.query);
        EXPECT_TRUE(error_line(c.error)) << "no error line" << shown();
    }
    EXPECT_TRUE(eventually([&] { return stored_bodies(database).find(typed.substr(1)) != std::string::npos; }))
        << "the typing was not saved";

    // Removed: its package file and its record are gone; the other stays.
    open_plugin_page();
    ASSERT_EQ(package_files(packages).size(), 2u);
    click_in_row("Trouble", en("common.delete"));
    ASSERT_TRUE(wait_for_window_named(en("plugins.confirm_delete"))) << shown();
    answer_prompt(en("plugins.confirm_delete"), en("common.delete"));
    ASSERT_TRUE(eventually([&] { return package_files(packages).size() == 1u; })) << shown();
    EXPECT_TRUE(gone("Trouble", "label"));
    const std::string list = stored_setting(database, "installed-plugins").value_or("");
    EXPECT_EQ(list.find("\"trouble\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"greeter\""), std::string::npos) << list;
    stop();
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(PluginEndToEnd, InTheRealWindow) {
    // Within the 300 s CTest gives a test, so that its own report comes out.
    dovu::testing::run_on_own_atspi_bus(kInner, "PluginEndToEndInner.*", std::chrono::seconds(280));
}

}  // namespace plugin_end_to_end_test
