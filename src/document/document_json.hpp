#pragma once
// The JSON form of documents: compact, members in declaration order, the
// optional members left out as the form says. The writer is a pure function
// of the document, so a document's revision (the SHA-256 of these bytes) is
// stable across saving, loading and sending.
//
// The records are declared to the JSON codec below, so other records can hold
// a `Document` or an `Attachment` as a field (`field("document",
// &SharedNote::document)`): the codec then writes the same bytes as
// `write_document` and reads with the same rules, colour spans normalised.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "document/document.hpp"
#include "document/packed_document.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace dovu {

// The document's JSON text. Cannot fail.
std::string document_to_json(const Document& document);
// Appends the same bytes to a buffer a caller is already filling.
void write_document(std::string& out, const Document& document);
// The same bytes for a packed document (that of the document it holds).
std::string document_to_json(const PackedDocument& document);

// Reads a document from JSON text that is already valid UTF-8 (a stored
// body). Colour spans are normalised against their texts after reading.
Result<Document> document_from_json(std::string_view text);
// The same over raw bytes from outside (messages, files): strings must also
// be valid UTF-8.
Result<Document> document_from_json_bytes(std::string_view bytes);
// `document_from_json` packed: the same document, checks and errors.
Result<PackedDocument> packed_document_from_json(std::string_view text);

// The attachment alone (the `image` member of an image upload).
std::string attachment_to_json(const Attachment& attachment);
void write_attachment(std::string& out, const Attachment& attachment);
Result<Attachment> attachment_from_json(std::string_view text);
Result<Attachment> attachment_from_json_bytes(std::string_view bytes);

// 64 lower-case hexadecimal digits: SHA-256 of `document_to_json(document)`.
std::string document_revision(const Document& document);
std::string document_revision(const PackedDocument& document);
// The same digest of JSON bytes already written.
std::string json_revision(std::string_view json_bytes);

namespace document_json_detail {

// The style as the codec sees it: one alternative per style, in declaration
// order, Task carrying its `checked` field.
struct TaskFields {
    bool checked = false;
};
struct NoData {};
using StyleVariant = std::variant<NoData, NoData, NoData, NoData, NoData, NoData, NoData, TaskFields, NoData, NoData>;

StyleVariant to_variant(const TextStyle& style);
TextStyle from_variant(const StyleVariant& style);

using BlockVariant = std::variant<TextBlock, Attachment>;

// The reader behind `packed_document_from_json` for the documents it takes
// on its own (those whose records have their members in declared order):
// none where it leaves the input to the codec, never a document the codec
// would not give.
std::optional<PackedDocument> read_packed_directly(std::string_view text);

}  // namespace document_json_detail

}  // namespace dovu

// The codec's view of the three records whose C++ shape differs from their
// JSON shape (the style and the block are enumerations in JSON; a document
// read by the codec gets its colour spans normalised, wherever it comes from:
// a stored body or a member of a message).
template <>
struct dovu::json::Codec<dovu::TextStyle> {
    void write(Writer& w, const dovu::TextStyle& style) const;
    bool read(Reader& r, dovu::TextStyle& style) const;
};
template <>
struct dovu::json::Codec<dovu::Block> {
    void write(Writer& w, const dovu::Block& block) const;
    bool read(Reader& r, dovu::Block& block) const;
};
template <>
struct dovu::json::Codec<dovu::Document> {
    void write(Writer& w, const dovu::Document& document) const;
    bool read(Reader& r, dovu::Document& document) const;
};

namespace dovu {

// ---------------------------------------------------------------------------
// Declarations for the JSON codec.

inline auto describe_json(json::Tag<PaletteColor>) {
    return json::unit_enum<PaletteColor>("PaletteColor", {"Gray", "Red", "Amber", "Green", "Blue", "Violet"});
}

inline auto describe_json(json::Tag<ImageFormat>) {
    return json::unit_enum<ImageFormat>("ImageFormat", {"Png", "Jpeg", "WebP", "Gif"});
}

inline auto describe_json(json::Tag<Range>) {
    using namespace json;
    return record<Range>("Range", field("start", &Range::start), field("end", &Range::end))
        .refuse_unknown_fields()
        .short_array_text("struct Range");
}

inline auto describe_json(json::Tag<TextColors>) {
    using namespace json;
    return record<TextColors>("TextColors", field("foreground", &TextColors::foreground).or_default(),
                              field("background", &TextColors::background).or_default());
}

inline auto describe_json(json::Tag<ColorSpan>) {
    using namespace json;
    return record<ColorSpan>("ColorSpan", field("range", &ColorSpan::range), field("colors", &ColorSpan::colors));
}

inline auto describe_json(json::Tag<BlockFormat>) {
    using namespace json;
    return record<BlockFormat>("BlockFormat", field("indent", &BlockFormat::indent).or_default(),
                               field("foreground", &BlockFormat::foreground).or_default(),
                               field("background", &BlockFormat::background).or_default());
}

inline auto describe_json(json::Tag<ImageSize>) {
    using namespace json;
    return record<ImageSize>("ImageSize", field("width", &ImageSize::width), field("height", &ImageSize::height));
}

constexpr auto describe_json(json::Tag<Attachment>) {
    using namespace json;
    return record<Attachment>("Attachment", field("id", &Attachment::id), field("name", &Attachment::name),
                              field("format", &Attachment::format),
                              field("caption", &Attachment::caption).or_default().omit_when_empty(),
                              field("size_percent", &Attachment::size_percent)
                                  .default_value(std::uint8_t{100})
                                  .omit_when_default(),
                              field("display_size", &Attachment::display_size).or_default().omit_when_none());
}
DOVU_JSON_CODEC_DECLARE(Attachment);  // compiled in document_json.cpp


constexpr auto describe_json(json::Tag<TextBlock>) {
    using namespace json;
    return record<TextBlock>(
        "TextBlock", field("style", &TextBlock::style), field("text", &TextBlock::text),
        field("format", &TextBlock::format).or_default().omit_if([](const BlockFormat& f) { return f.is_default(); }),
        field("colors", &TextBlock::colors).or_default().omit_when_empty(),
        field("code_language", &TextBlock::code_language).or_default().omit_when_none());
}

constexpr auto describe_json(json::Tag<Document>) {
    using namespace json;
    return record<Document>("Document", field("blocks", &Document::blocks));
}

}  // namespace dovu


template <>
struct dovu::json::Describe<dovu::document_json_detail::StyleVariant> {
    static auto describe() {
        using namespace dovu::json;
        using dovu::document_json_detail::StyleVariant;
        using dovu::document_json_detail::TaskFields;
        return variant_enum<StyleVariant>(
            "TextStyle", unit_variant("Paragraph"), unit_variant("Heading1"), unit_variant("Heading2"),
            unit_variant("Heading3"), unit_variant("Bullet"), unit_variant("Numbered"), unit_variant("Toggle"),
            struct_variant("Task", field("checked", &TaskFields::checked)), unit_variant("Quote"),
            unit_variant("Code"));
    }
};

template <>
struct dovu::json::Describe<dovu::document_json_detail::BlockVariant> {
    static constexpr auto describe() {
        using namespace dovu::json;
        return variant_enum<dovu::document_json_detail::BlockVariant>("Block", struct_variant("Text"),
                                                                      newtype_variant("Image"));
    }
};
