// The host's answer to a request, byte for byte, without a process: the
// request reader's texts, the restricted Lua state, the plug-in API and the
// dispatch of commands and events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/dovu-plugin-host/plugin_host.hpp"
#include "records/plugin_exchange.hpp"

namespace {

using namespace dovu;

// Takes the request text through respond and the response writer alone. The injected steps of
// run_plugin_host (sandbox check, self-restriction, reading) are not part of this path, so a case
// needs nothing but its text.
std::string answer(std::string_view request) { return write_response(plugin_host::respond(request)); }

// A registration request for one entry script.
std::string registration(std::string script, TextMap more = {}, TextMap resources = {}) {
    Registration r;
    r.entry = "init.lua";
    // The extra scripts go in first and the entry script second, so the script argument wins if
    // the map already holds an init.lua.
    r.scripts = std::move(more);
    r.scripts["init.lua"] = std::move(script);
    r.resources = std::move(resources);
    return write_registration(r);
}

// Leaves the settings empty and uses a fixed date, so the expected JSON can hold the date as a
// literal and does not depend on the day of the run.
Invocation command(std::string name) {
    Invocation i;
    i.target = CommandTarget{std::move(name)};
    i.local_date = "2026-03-09";
    return i;
}

Invocation event(PluginEvent e) {
    Invocation i;
    i.target = EventTarget{e};
    i.local_date = "2026-03-09";
    return i;
}

struct Case {
    const char* what;
    std::string request;
    std::string expected;
};

void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so a wrong row does not hide the rows after it; the label in
        // what tells which row failed.
        EXPECT_EQ(answer(c.request), c.expected) << c.what;
    }
}

const std::string empty_registered = R"({"Registered":{"commands":[],"events":[]}})";

// The error texts are compared whole, position included. The column is where the reader stood when
// it gave up: in the array of two values the closing bracket is byte 28, and in the array of five
// the surplus 1 is byte 37. A change to a request literal therefore shifts the number in its
// expected text.
TEST(RequestReader, FormsAndTexts) {
    // Some rows differ on purpose. A record member given twice is an error, while a key given
    // twice in the scripts map keeps the later text: the first text would raise an error, and the
    // answer is a plain registration. Three array values are enough although the message speaks of
    // 4 elements, because invoke may be left out. The row with unknown members ends in a missing
    // handler, which shows that the request was parsed and its entry script run.
    run_table({
        {"empty input", "", R"({"Error":"EOF while parsing a value at line 1 column 0"})"},
        {"registration without invoke", R"({"entry":"init.lua","scripts":{"init.lua":""},"resources":{}})",
         empty_registered},
        {"invoke null is a registration",
         R"({"entry":"init.lua","scripts":{"init.lua":""},"resources":{},"invoke":null})", empty_registered},
        {"members in another order", R"({"resources":{},"scripts":{"init.lua":""},"entry":"init.lua"})",
         empty_registered},
        {"array of three values", R"(["init.lua",{"init.lua":""},{}])", empty_registered},
        {"array of two values", R"(["init.lua",{"init.lua":""}])",
         R"({"Error":"invalid length 2, expected struct Registration with 4 elements at line 1 column 28"})"},
        {"array of five values", R"(["init.lua",{"init.lua":""},{},null,1])",
         R"({"Error":"trailing characters at line 1 column 37"})"},
        {"a number", "5", R"({"Error":"invalid type: integer `5`, expected struct Registration at line 1 column 1"})"},
        {"entry twice", R"({"entry":"a","entry":"init.lua","scripts":{},"resources":{}})",
         R"({"Error":"duplicate field `entry` at line 1 column 20"})"},
        {"scripts key twice keeps the later text",
         R"~({"entry":"init.lua","scripts":{"init.lua":"error('first')","init.lua":""},"resources":{}})~",
         empty_registered},
        {"missing resources", R"({"entry":"init.lua","scripts":{"init.lua":""}})",
         R"({"Error":"missing field `resources` at line 1 column 46"})"},
        {"unknown member skipped at every level",
         R"({"x":[1,{"y":2}],"entry":"init.lua","scripts":{"init.lua":""},"resources":{},)"
         R"("invoke":{"z":true,"target":{"Event":"ready"},"local_date":"d","settings":{}}})",
         R"({"Error":"Plugin event has no handler"})"},
        {"malformed unknown member", R"({"x":[1,},"entry":"init.lua","scripts":{},"resources":{}})",
         R"({"Error":"expected value at line 1 column 9"})"},
        {"invocation without settings",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Command":"a"},"local_date":"d"}})",
         R"({"Error":"missing field `settings` at line 1 column 100"})"},
        {"invocation without target and settings",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"local_date":"d"}})",
         R"({"Error":"missing field `target` at line 1 column 75"})"},
        {"event in the wrong case",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Event":"Ready"},"local_date":"d","settings":{}}})",
         R"({"Error":"unknown variant `Ready`, expected one of `ready`, `date_changed`, `settings_changed` at line 1 column 83"})"},
        {"event as an object holding 1",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Event":{"ready":1}},"local_date":"d","settings":{}}})",
         R"({"Error":"invalid type: integer `1`, expected unit at line 1 column 86"})"},
        {"target in lower case",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"command":"a"},"local_date":"d","settings":{}}})",
         R"({"Error":"unknown variant `command`, expected `Command` or `Event` at line 1 column 77"})"},
        {"target as a bare string",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":"Command","local_date":"d","settings":{}}})",
         R"({"Error":"invalid type: unit variant, expected newtype variant at line 1 column 76"})"},
        {"setting value as a bare string",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Command":"a"},"local_date":"d","settings":{"k":"Text"}}})",
         R"({"Error":"invalid type: unit variant, expected newtype variant at line 1 column 123"})"},
        {"toggle holding a string",
         R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Command":"a"},"local_date":"d","settings":{"k":{"Toggle":"true"}}}})",
         R"({"Error":"invalid type: string \"true\", expected a boolean at line 1 column 132"})"},
        {"null where a string is required", R"({"entry":null,"scripts":{},"resources":{}})",
         R"({"Error":"invalid type: null, expected a string at line 1 column 13"})"},
        {"trailing characters", R"({"entry":"init.lua","scripts":{"init.lua":""},"resources":{}} x)",
         R"({"Error":"trailing characters at line 1 column 63"})"},
        {"trailing line break accepted", "{\"entry\":\"init.lua\",\"scripts\":{\"init.lua\":\"\"},\"resources\":{}}\r\n",
         empty_registered},
        {"invalid UTF-8 in a string", "{\"entry\":\"\xff\",\"scripts\":{},\"resources\":{}}",
         R"({"Error":"invalid unicode code point at line 1 column 12"})"},
    });
}

TEST(RequestReader, ObjectOfAnEventHoldingNullIsThatEvent) {
    // The first part needs the raw string delimiter with the tilde, since the script ends in a
    // parenthesis followed by a quote, which would close a plain raw string. The script registers
    // its handler while it runs, and the event is dispatched after that.
    const std::string req =
        R"~({"entry":"init.lua","scripts":{"init.lua":"dovu.on('ready', function() return dovu.openSettings() end)"},)~"
        R"("resources":{},"invoke":{"target":{"Event":{"ready":null}},"local_date":"d","settings":{}}})";
    EXPECT_EQ(answer(req), R"({"Invoked":"OpenSettings"})");
}

TEST(RequestReader, SizeLimit) {
    // Exactly 16 MiB is parsed (a long comment in the entry script); one byte more is refused.
    std::string base = registration("--");
    // Each x adds one byte to the request, as it needs no JSON escape, so the padding is a plain
    // difference. The request for "--" takes 63 bytes, which leaves 16777216 - 63 = 16777153 bytes
    // of padding.
    const std::size_t pad = plugin_request_limit - base.size();
    std::string exact = registration("--" + std::string(pad, 'x'));
    // Stops the test if the arithmetic is off, because the two answers below say something about
    // the limit only when this request sits exactly on it.
    ASSERT_EQ(exact.size(), plugin_request_limit);
    EXPECT_EQ(answer(exact), empty_registered);
    // The script is still a single Lua comment and would run without effect, so the refusal can
    // come from the size alone.
    std::string over = registration("--" + std::string(pad + 1, 'x'));
    EXPECT_EQ(answer(over), R"({"Error":"Plugin request exceeds the size limit"})");
}

TEST(ResponseWriter, EscapesAndOrder) {
    Exports e;
    e.commands.push_back(Command{"a", CommandDescription{CommandDescription::Kind::Text, "tab\there \"q\" \\ \x01 \x7f é/"}, true});
    e.commands.push_back(Command{"b", CommandDescription{CommandDescription::Kind::Key, "x.y"}, false});
    e.events = {PluginEvent::ready, PluginEvent::settings_changed};
    EXPECT_EQ(write_response(Registered{e}),
              "{\"Registered\":{\"commands\":[{\"name\":\"a\",\"description\":{\"Text\":\"tab\\there \\\"q\\\" \\\\ "
              "\\u0001 \x7f é/\"},\"runnable\":true},{\"name\":\"b\",\"description\":{\"Key\":\"x.y\"},"
              "\"runnable\":false}],\"events\":[\"ready\",\"settings_changed\"]}}");
    // The three shapes of an invocation result: no action is null, an action without data is a
    // bare string, and an action with data is an object under its name.
    EXPECT_EQ(write_response(Invoked{}), R"({"Invoked":null})");
    EXPECT_EQ(write_response(Invoked{PluginAction{OpenSettings{}}}), R"({"Invoked":"OpenSettings"})");
    EXPECT_EQ(write_response(Invoked{PluginAction{EnsureMemo{MemoRequest{"f", "n.md", "c", true}}}}),
              R"({"Invoked":{"EnsureMemo":{"folder":"f","filename":"n.md","content":"c","open":true}}})");
    EXPECT_EQ(write_response(ErrorAnswer{"boom"}), R"({"Error":"boom"})");
}

TEST(RegistrationWriter, MembersAndKeyOrder) {
    Registration r;
    r.entry = "init.lua";
    // The keys come out in byte order, whatever the order here: B (0x42) before a (0x61), the bare
    // a before longer names that start with it, and a.lua before a/b.lua because the dot (0x2E) is
    // less than the slash (0x2F).
    r.scripts = {{"b.lua", ""}, {"a/b.lua", ""}, {"a.lua", ""}, {"B.lua", ""}, {"a", ""}};
    EXPECT_EQ(write_registration(r),
              R"({"entry":"init.lua","scripts":{"B.lua":"","a":"","a.lua":"","a/b.lua":"","b.lua":""},"resources":{}})");
    Invocation i = command("say hi");
    i.settings = {{"greeting", TextSetting{"Hello"}}, {"inbox", FolderSetting{false}}, {"on", ToggleSetting{true}}};
    r.scripts.clear();
    // Until this point the request has no invoke member at all; an unset invocation is left out by
    // the writer, not written as null.
    r.invoke = i;
    EXPECT_EQ(write_registration(r),
              R"({"entry":"init.lua","scripts":{},"resources":{},"invoke":{"target":{"Command":"say hi"},)"
              R"("local_date":"2026-03-09","settings":{"greeting":{"Text":"Hello"},"inbox":{"FolderSelected":false},)"
              R"("on":{"Toggle":true}}}})");
    r.invoke = event(PluginEvent::date_changed);
    EXPECT_NE(write_registration(r).find(R"("target":{"Event":"date_changed"})"), std::string::npos);
    // Reads the written text back and compares the whole record. At this point it holds an event
    // target, no scripts and no settings, so the round trip covers that form.
    auto back = read_registration(write_registration(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r);
}

TEST(ResponseReader, FormsAndTexts) {
    struct R {
        const char* text;
        std::string expected;  // the error text, or "" for success
    };
    // A member may be optional in one record and required in another: a command without runnable
    // is accepted, whereas a memo action without open is refused. An action that carries data
    // cannot be given as a bare name, so "EnsureMemo" alone fails at column 23, its closing quote.
    const std::vector<R> cases = {
        {R"({"Invoked":null})", ""},
        {R"({"Invoked":"OpenSettings"})", ""},
        {R"({"Invoked":{"OpenSettings":null}})", ""},
        {R"({"Invoked":"EnsureMemo"})", "invalid type: unit variant, expected newtype variant at line 1 column 23"},
        {R"("Invoked")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"({"Registered":{"commands":[]}})", "missing field `events` at line 1 column 29"},
        {R"({"Registered":{"commands":[{"name":"a","description":{"Text":"t"}}],"events":[]}})", ""},
        {R"({"Registered":{"commands":[],"events":["Ready"]}})",
         "unknown variant `Ready`, expected one of `ready`, `date_changed`, `settings_changed` at line 1 column 46"},
        {R"({"Done":1})", "unknown variant `Done`, expected one of `Registered`, `Invoked`, `Error` at line 1 column 7"},
        {R"({"Error":"boom"})", ""},
        {"{\"Error\":\"boom\"}\n", ""},
        {R"({"Error":"boom"}{})", "trailing characters at line 1 column 17"},
        {R"({"Invoked":{"EnsureMemo":{"folder":"f","filename":"n","content":"c"}}})",
         "missing field `open` at line 1 column 68"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const R& c : cases) {
        auto r = read_plugin_response(c.text);
        if (c.expected.empty()) {
            // The error is asked for only when there is one; a successful result puts an empty
            // text in the message instead.
            EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error().one_line());
        } else {
            // ASSERT is needed here, because the next line reads the error of a result that must
            // not hold a value.
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().one_line(), c.expected) << c.text;
        }
    }
    // The table above checks just that such a command is accepted; this shows the value it gets,
    // since a missing runnable reads as false.
    auto runnable = read_plugin_response(R"({"Registered":{"commands":[{"name":"a","description":{"Key":"k"}}],"events":[]}})");
    ASSERT_TRUE(runnable.has_value());
    EXPECT_FALSE(std::get<Registered>(*runnable).exports.commands.at(0).runnable);
    // An object holding null and the bare name must give the same value, not merely both be
    // accepted.
    EXPECT_EQ(*read_plugin_response(R"({"Invoked":{"OpenSettings":null}})"), PluginResponse(Invoked{PluginAction{OpenSettings{}}}));
}

TEST(ResponseReader, DeepInputIsRefusedWithoutHarm) {
    // A skipped member may nest deeper than the reader's limit; a deep value
    // where a record field is expected is refused by its type.
    std::string deep = R"({"Registered":{"commands":[],"events":[],"x":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}}";
    // The 100000 brackets are balanced and belong to the unknown member x, so the reader has to
    // step over them without using native stack for each level.
    EXPECT_TRUE(read_plugin_response(deep).has_value());
    std::string typed = R"({"Registered":{"commands":[)" + std::string(100000, '[');
    // Here the brackets stand where a command record belongs and are never closed. The test asks
    // for a refusal and leaves its text open.
    EXPECT_FALSE(read_plugin_response(typed).has_value());
}

}  // namespace
