/*
 * Pairs plain structs, enums and variants with describe_json overloads that tell the codec their
 * member names, order, defaults and omission rules. The overloads sit in fx beside the types, so a
 * call with a Tag of such a type, or of a variant holding one, finds them by argument-dependent
 * lookup. Larger descriptions lean on smaller ones: Document holds Blocks, a Block holds a
 * TextBlock or an Attachment, and a TextBlock holds Style, Format and Range. Field order matters,
 * because records can also be read from arrays by position, and the names given here reappear word
 * for word in the failure texts the tests expect.
 */
#pragma once
// Small records declared with the codec's descriptors, shaped like the
// program's own (a window size, a host address, a document block, a range
// that refuses other members, a recent-connection entry).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace fx {

struct WindowSize {
    float width = 0;
    float height = 0;
    bool operator==(const WindowSize&) const = default;
};
inline auto describe_json(dovu::json::Tag<WindowSize>) {
    using namespace dovu::json;
    // Neither field has a default, so both must be given. In the array form the width comes first:
    // [1,2] is width 1, height 2.
    return record<WindowSize>("WindowSize", field("width", &WindowSize::width), field("height", &WindowSize::height));
}

struct HostNetwork {
    // Has no or_default in the description, yet an object without it still reads as none. The
    // array form is stricter: its place must be filled, if only with null, to get to the port.
    std::optional<std::string> address;
    std::uint16_t port = 0;
};
inline auto describe_json(dovu::json::Tag<HostNetwork>) {
    using namespace dovu::json;
    return record<HostNetwork>("HostNetwork", field("address", &HostNetwork::address), field("port", &HostNetwork::port));
}

struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
inline auto describe_json(dovu::json::Tag<Range>) {
    using namespace dovu::json;
    // Unknown members are a failure here instead of being skipped. The short text replaces the
    // usual "struct Range with 2 elements" when an array has too few elements.
    return record<Range>("Range", field("start", &Range::start), field("end", &Range::end))
        .refuse_unknown_fields()
        .short_array_text("struct Range");
}

enum class Color { Gray, Red, Amber };
inline auto describe_json(dovu::json::Tag<Color>) {
    // The texts pair with the enumerators by position, so a new enumerator needs its text at the
    // same place in this list.
    return dovu::json::unit_enum<Color>("Color", {"Gray", "Red", "Amber"});
}
enum class Side { Left, Right };
inline auto describe_json(dovu::json::Tag<Side>) { return dovu::json::unit_enum<Side>("Side", {"Left", "Right"}); }
enum class Permission { MemoCreate };
inline auto describe_json(dovu::json::Tag<Permission>) {
    // The written text need not resemble the enumerator's name.
    return dovu::json::unit_enum<Permission>("Permission", {"memo.create"});
}

struct Paragraph {
    bool operator==(const Paragraph&) const = default;
};
struct Task {
    bool checked = false;
    bool operator==(const Task&) const = default;
};
inline auto describe_json(dovu::json::Tag<Task>) {
    using namespace dovu::json;
    return record<Task>("Task", field("checked", &Task::checked));
}
using Style = std::variant<Paragraph, Task>;
inline auto describe_json(dovu::json::Tag<Style>) {
    using namespace dovu::json;
    // The name TextStyle, not Style, shows up in failures, as in "struct variant TextStyle::Task".
    // Paragraph carries no data and is written as a bare string, while the members of Task come
    // from its own description.
    return variant_enum<Style>("TextStyle", unit_variant("Paragraph"), struct_variant("Task"));
}

struct Format {
    std::uint8_t indent = 0;
    std::optional<Color> foreground;
    std::optional<Color> background;
    bool operator==(const Format&) const = default;
};
inline auto describe_json(dovu::json::Tag<Format>) {
    using namespace dovu::json;
    return record<Format>("BlockFormat", field("indent", &Format::indent).or_default(),
                          field("foreground", &Format::foreground).or_default(),
                          field("background", &Format::background).or_default());
}

struct TextBlock {
    Style style;
    std::string text;
    Format format;
    // Called "colors" in the text, see the description below.
    std::vector<Range> spans;
    std::optional<std::string> code_language;
};
inline auto describe_json(dovu::json::Tag<TextBlock>) {
    using namespace dovu::json;
    // Style and text are required and stand first; the other three have defaults. An array may
    // therefore stop after two elements, as in ["Paragraph","x"]. Moving a required field behind a
    // defaulted one would break that short form.
    return record<TextBlock>(
        "TextBlock", field("style", &TextBlock::style), field("text", &TextBlock::text),
        field("format", &TextBlock::format).or_default().omit_when_default(),
        field("colors", &TextBlock::spans).or_default().omit_when_empty(),
        field("code_language", &TextBlock::code_language).or_default().omit_when_none());
}
struct Attachment {
    dovu::Uuid id;
    std::string name;
    std::string caption;
    // The 100 is stated again in the description as the default for reading. The two must agree,
    // or a value built in code and a value read from text without the member would differ.
    std::uint8_t size_percent = 100;
};
inline auto describe_json(dovu::json::Tag<Attachment>) {
    using namespace dovu::json;
    return record<Attachment>("Attachment", field("id", &Attachment::id), field("name", &Attachment::name),
                              field("caption", &Attachment::caption).or_default().omit_when_empty(),
                              field("size_percent", &Attachment::size_percent).default_value(100).omit_when_default());
}
struct ImageBlock {
    Attachment image;
};
using Block = std::variant<TextBlock, ImageBlock>;
inline auto describe_json(dovu::json::Tag<Block>) {
    using namespace dovu::json;
    // The member pointer takes Image straight to the attachment, so the text is
    // {"Image":{"id":...}} with no trace of the wrapping ImageBlock.
    return variant_enum<Block>("Block", struct_variant("Text"), newtype_variant("Image", &ImageBlock::image));
}
struct Document {
    std::vector<Block> blocks;
};
inline auto describe_json(dovu::json::Tag<Document>) {
    using namespace dovu::json;
    return record<Document>("Document", field("blocks", &Document::blocks));
}

struct RemoteEntry {
    std::string endpoint;
    std::string title;
    std::optional<std::string> folder;
    std::string invitation;
    bool favorite = false;
};
inline auto describe_json(dovu::json::Tag<RemoteEntry>) {
    using namespace dovu::json;
    // The folder has a default but stands before the required invitation, so an array must still
    // fill its place. The favorite comes last and may be left off. It has no omission rule, so
    // false is written out too.
    return record<RemoteEntry>("RemoteEntry", field("endpoint", &RemoteEntry::endpoint),
                               field("title", &RemoteEntry::title),
                               field("folder", &RemoteEntry::folder).or_default().omit_when_none(),
                               field("invitation", &RemoteEntry::invitation),
                               field("favorite", &RemoteEntry::favorite).or_default());
}

// Enumerations with one, two and three variants, with data.
struct OnlyA {};
using One = std::variant<OnlyA>;
inline auto describe_json(dovu::json::Tag<One>) {
    using namespace dovu::json;
    return variant_enum<One>("One", unit_variant("a"));
}
struct Saved {
    std::string revision;
};
struct Stale {};
struct Failed {
    std::string text;
};
using Reply = std::variant<Saved, Stale, Failed>;
inline auto describe_json(dovu::json::Tag<Reply>) {
    using namespace dovu::json;
    // Saved and Error carry their string directly, as in {"Saved":"abc"}, and not an object with a
    // revision or text member. Failed appears in the text as Error.
    return variant_enum<Reply>("Reply", newtype_variant("Saved", &Saved::revision), unit_variant("Stale"),
                               newtype_variant("Error", &Failed::text));
}

// A record with every scalar kind, for range and type errors.
struct Scalars {
    std::uint8_t u8 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    // Same type as u64 but read through as_usize, which makes failures say "expected usize"
    // instead of "expected u64".
    std::uint64_t count = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    bool flag = false;
    std::optional<float> maybe;
    std::map<std::string, std::string> names;
    // Read from an array of exactly two elements; fewer or more are refused.
    std::optional<std::pair<dovu::Uuid, std::string>> current;
};
inline auto describe_json(dovu::json::Tag<Scalars>) {
    using namespace dovu::json;
    // The maybe field alone has no or_default. Being optional it may still be missing, so the
    // tests can give a single member and leave out the others.
    return record<Scalars>("Scalars", field("u8", &Scalars::u8).or_default(), field("u32", &Scalars::u32).or_default(),
                           field("u64", &Scalars::u64).or_default(),
                           field("count", &Scalars::count, as_usize).or_default(),
                           field("i64", &Scalars::i64).or_default(), field("f32", &Scalars::f32).or_default(),
                           field("flag", &Scalars::flag).or_default(), field("maybe", &Scalars::maybe),
                           field("names", &Scalars::names).or_default(),
                           field("current", &Scalars::current).or_default());
}

}  // namespace fx
