/*
 * Maps the request and the answer of a plug-in run to JSON text and back. Each describe_json
 * overload ties JSON names to the members of one type, and the write and read functions at the end
 * go through the json templates with these types. One descriptor serves both directions, so a
 * renamed field changes what is written and what is accepted together.
 */
#include "records/plugin_exchange.hpp"

#include "json/json.hpp"

namespace dovu {

// ---- Descriptors of the exchange records ---------------------------------------
// `Command`, `CommandDescription` and `PluginEvent` take the forms declared
// with the installed-plug-in records.

inline auto describe_json(json::Tag<InvocationTarget>) {
    using namespace json;
    // The names follow the order of the alternatives in the std::variant: CommandTarget first,
    // then EventTarget.
    return variant_enum<InvocationTarget>("InvocationTarget", newtype_variant("Command", &CommandTarget::name),
                                          newtype_variant("Event", &EventTarget::event));
}

inline auto describe_json(json::Tag<SettingValue>) {
    using namespace json;
    return variant_enum<SettingValue>("SettingValue", newtype_variant("Text", &TextSetting::text),
                                      newtype_variant("Toggle", &ToggleSetting::on),
                                      newtype_variant("FolderSelected", &FolderSetting::selected));
}

inline auto describe_json(json::Tag<Invocation>) {
    using namespace json;
    // The date is described as a plain string, so no format is enforced at this point.
    return record<Invocation>("Invocation", field("target", &Invocation::target),
                              field("local_date", &Invocation::local_date), field("settings", &Invocation::settings));
}

inline auto describe_json(json::Tag<Registration>) {
    using namespace json;
    // Here `invoke` alone may be absent. A text without it reads as none, which makes a
    // registration run, and a none is left out on writing.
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
    // OpenSettings carries no data and is therefore a bare string, while EnsureMemo wraps its memo
    // in an object.
    return variant_enum<PluginAction>("PluginAction", unit_variant("OpenSettings"),
                                      newtype_variant("EnsureMemo", &EnsureMemo::memo));
}

inline auto describe_json(json::Tag<Exports>) {
    using namespace json;
    return record<Exports>("Exports", field("commands", &Exports::commands),
                           field("events", &Exports::events));
}

inline auto describe_json(json::Tag<PluginResponse>) {
    using namespace json;
    // The action is an optional without omission, so a handler that asked for nothing gives
    // {"Invoked":null}.
    return variant_enum<PluginResponse>("PluginResponse", newtype_variant("Registered", &Registered::exports),
                                        newtype_variant("Invoked", &Invoked::action),
                                        newtype_variant("Error", &ErrorAnswer::text));
}

// ---- Readers and writers -----------------------------------------------------------

std::string write_registration(const Registration& request) { return json::to_json_string(request); }

Result<Registration> read_registration(std::string_view bytes) { return json::from_json_bytes<Registration>(bytes); }

std::string write_response(const PluginResponse& response) { return json::to_json_string(response); }

// The length is not compared with plugin_response_limit here.
Result<PluginResponse> read_plugin_response(std::string_view bytes) {
    return json::from_json_bytes<PluginResponse>(bytes);
}

}  // namespace dovu
