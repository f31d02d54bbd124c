#include "records/plugin_exchange.hpp"

#include <array>

#include "records/json/json.hpp"

namespace dovu {
namespace {

using json::Reader;
using json::Writer;

// ---- The forms shared with the installed-plug-in record ----------------------
// Local codecs for the event, the description and the command, used through
// explicit field codecs below.

constexpr std::array<std::string_view, 3> event_names = {"ready", "date_changed", "settings_changed"};
constexpr std::array<std::string_view, 2> description_names = {"Text", "Key"};

struct EventCodec {
    void write(Writer& w, PluginEvent e) const {
        const auto i = static_cast<std::size_t>(e);
        w.string(i < event_names.size() ? event_names[i] : std::string_view{});
    }
    Status read(Reader& r, PluginEvent& e) const {
        return r.read_enum(std::span<const std::string_view>(event_names),
                           [&](std::size_t index, bool object_form) -> Status {
                               if (object_form) {
                                   if (auto s = r.read_unit(); !s) return s;
                               }
                               e = static_cast<PluginEvent>(index);
                               return {};
                           });
    }
};

struct DescriptionCodec {
    void write(Writer& w, const CommandDescription& d) const {
        w.begin_object();
        w.key(d.kind == CommandDescription::Kind::Key ? "Key" : "Text");
        w.string(d.text);
        w.end_object();
    }
    Status read(Reader& r, CommandDescription& d) const {
        CommandDescription out;
        auto s = r.read_enum(std::span<const std::string_view>(description_names),
                             [&](std::size_t index, bool object_form) -> Status {
                                 if (!object_form) return r.bare_variant_error(json::VariantKind::newtype);
                                 out.kind = index == 0 ? CommandDescription::Kind::Text : CommandDescription::Kind::Key;
                                 return r.read_string(out.text);
                             });
        if (s) d = std::move(out);
        return s;
    }
};

const auto& command_record() {
    using namespace json;
    static const auto d = record<Command>("Command", field("name", &Command::name),
                                          field("description", &Command::description, DescriptionCodec{}),
                                          field("runnable", &Command::runnable).or_default());
    return d;
}

struct CommandCodec {
    void write(Writer& w, const Command& c) const { json::detail::write_record(w, command_record(), c); }
    Status read(Reader& r, Command& c) const { return json::detail::read_record(r, command_record(), c); }
};

}  // namespace

// ---- Descriptors of the exchange records ---------------------------------------

inline auto describe_json(json::Tag<InvocationTarget>) {
    using namespace json;
    return variant_enum<InvocationTarget>("InvocationTarget", newtype_variant("Command", &CommandTarget::name),
                                          newtype_variant("Event", &EventTarget::event, EventCodec{}));
}

inline auto describe_json(json::Tag<SettingValue>) {
    using namespace json;
    return variant_enum<SettingValue>("SettingValue", newtype_variant("Text", &TextSetting::text),
                                      newtype_variant("Toggle", &ToggleSetting::on),
                                      newtype_variant("FolderSelected", &FolderSetting::selected));
}

inline auto describe_json(json::Tag<Invocation>) {
    using namespace json;
    return record<Invocation>("Invocation", field("target", &Invocation::target),
                              field("local_date", &Invocation::local_date), field("settings", &Invocation::settings));
}

inline auto describe_json(json::Tag<Registration>) {
    using namespace json;
    return record<Registration>("Registration", field("entry", &Registration::entry),
                                field("scripts", &Registration::scripts), field("resources", &Registration::resources),
                                field("invoke", &Registration::invoke).or_default().omit_when_none());
}

inline auto describe_json(json::Tag<MemoRequest>) {
    using namespace json;
    return record<MemoRequest>("MemoRequest", field("folder", &MemoRequest::folder),
                               field("filename", &MemoRequest::filename), field("content", &MemoRequest::content),
                               field("open", &MemoRequest::open));
}

inline auto describe_json(json::Tag<PluginAction>) {
    using namespace json;
    return variant_enum<PluginAction>("PluginAction", unit_variant("OpenSettings"),
                                      newtype_variant("EnsureMemo", &EnsureMemo::memo));
}

inline auto describe_json(json::Tag<Exports>) {
    using namespace json;
    return record<Exports>("Exports", field("commands", &Exports::commands, list_of<Command>(CommandCodec{})),
                           field("events", &Exports::events, list_of<PluginEvent>(EventCodec{})));
}

inline auto describe_json(json::Tag<PluginResponse>) {
    using namespace json;
    return variant_enum<PluginResponse>("PluginResponse", newtype_variant("Registered", &Registered::exports),
                                        newtype_variant("Invoked", &Invoked::action),
                                        newtype_variant("Error", &ErrorAnswer::text));
}

// ---- Readers and writers -----------------------------------------------------------

std::string write_registration(const Registration& request) { return json::to_json_string(request); }

Result<Registration> read_registration(std::string_view bytes) { return json::from_json_bytes<Registration>(bytes); }

std::string write_response(const PluginResponse& response) { return json::to_json_string(response); }

Result<PluginResponse> read_plugin_response(std::string_view bytes) {
    return json::from_json_bytes<PluginResponse>(bytes);
}

}  // namespace dovu
