#include "document/document_json.hpp"
#include "document/document_json_writer.hpp"

#include "digest/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "document/ordered_members.hpp"
#include "document/written_forms.hpp"
#include "json/descriptors.hpp"

namespace dovu {

namespace document_json_detail {

namespace {

template <std::size_t... I>
StyleVariant unit_style(std::size_t index, std::index_sequence<I...>) {
    StyleVariant v;
    ((index == I ? (void)(v = StyleVariant(std::in_place_index<I>)) : void()), ...);
    return v;
}

}  // namespace

StyleVariant to_variant(const TextStyle& style) {
    if (style.kind == TextStyle::Kind::Task) {
        return StyleVariant(std::in_place_index<7>, TaskFields{style.checked});
    }
    return unit_style(static_cast<std::size_t>(style.kind), std::make_index_sequence<std::variant_size_v<StyleVariant>>{});
}

TextStyle from_variant(const StyleVariant& style) {
    if (const TaskFields* task = std::get_if<7>(&style)) return TextStyle::task(task->checked);
    return TextStyle(static_cast<TextStyle::Kind>(style.index()));
}

}  // namespace document_json_detail

namespace {

template <class T>
Result<T> read(std::string_view input, json::Input kind) {
    return json::from_json<T>(input, kind);
}

}  // namespace

void write_document(std::string& out, const Document& document) {
    json::Writer w(out);
    w.value(document);
}

std::string document_to_json(const Document& document) {
    std::string out;
    out.reserve(128);
    write_document(out, document);
    return out;
}

namespace {

// A document's JSON is its blocks' JSON, joined by commas, between what
// an empty document's JSON has before and after its empty list.
struct BlockList {
    std::string before, after;
    bool ok = false;
};

const BlockList& block_list() {
    static const BlockList list = [] {
        BlockList l;
        const std::string empty = document_to_json(Document{});
        const std::size_t at = empty.find("[]");
        if (at == std::string::npos || empty.find("[]", at + 1) != std::string::npos) return l;
        l.before = empty.substr(0, at + 1);
        l.after = empty.substr(at + 1);
        l.ok = true;
        return l;
    }();
    return list;
}

std::string block_json(const Block& block) {
    std::string out;
    json::Writer w(out);
    w.value(block);
    return out;
}

}  // namespace

std::string DocumentJsonWriter::write(const Document& document) {
    const BlockList& list = block_list();
    if (!list.ok) return document_to_json(document);
    const std::vector<Block>& blocks = document.blocks;
    const std::size_t n = blocks.size();
    const std::size_t m = blocks_.size();
    // The blocks that stayed the same at the start and at the end.
    std::size_t head = 0;
    while (head < n && head < m && blocks[head] == blocks_[head]) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && blocks[n - 1 - tail] == blocks_[m - 1 - tail]) ++tail;
    // Those between are written anew, in the place of the old ones.
    const std::size_t written = n - head - tail;
    const std::size_t replaced = m - head - tail;
    if (written == replaced) {
        for (std::size_t i = head; i < head + written; ++i) {
            blocks_[i] = blocks[i];
            parts_[i] = block_json(blocks[i]);
        }
    } else {
        const auto at = static_cast<std::ptrdiff_t>(head);
        blocks_.erase(blocks_.begin() + at, blocks_.begin() + at + static_cast<std::ptrdiff_t>(replaced));
        parts_.erase(parts_.begin() + at, parts_.begin() + at + static_cast<std::ptrdiff_t>(replaced));
        blocks_.insert(blocks_.begin() + at, blocks.begin() + at, blocks.begin() + at + static_cast<std::ptrdiff_t>(written));
        std::vector<std::string> fresh;
        fresh.reserve(written);
        for (std::size_t i = head; i < head + written; ++i) fresh.push_back(block_json(blocks[i]));
        parts_.insert(parts_.begin() + at, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    }
    std::size_t size = list.before.size() + list.after.size() + (n > 0 ? n - 1 : 0);
    for (const std::string& part : parts_) size += part.size();
    std::string out;
    out.reserve(size);
    out += list.before;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += parts_[i];
    }
    out += list.after;
    return out;
}

namespace {

// A document read is mostly kept (every note's stays loaded), while the
// reader grows its lists by estimate, a block list to some room beyond its
// end and a span list to four: a list with room to spare moves into one of
// its exact size. The copy costs one allocation of a size the load makes
// anyway; the room would stay unused for as long as the note is loaded.
Result<Document> fitted(Result<Document> read) {
    if (!read) return read;
    std::vector<Block>& blocks = read->blocks;
    if (blocks.capacity() > blocks.size()) {
        std::vector<Block> exact;
        exact.reserve(blocks.size());
        std::move(blocks.begin(), blocks.end(), std::back_inserter(exact));
        blocks = std::move(exact);
    }
    for (Block& block : blocks) {
        if (TextBlock* text = block.as_text(); text && text->colors.capacity() > text->colors.size())
            text->colors.shrink_to_fit();
    }
    return read;
}

}  // namespace

Result<Document> document_from_json(std::string_view text) { return fitted(read<Document>(text, json::Input::text)); }

namespace {

// The same member names in the same order.
template <std::size_t n, std::size_t m>
constexpr bool same_names(const std::array<std::string_view, n>& a, const std::array<std::string_view, m>& b) {
    if constexpr (n != m) return false;
    else return a == b;
}

// The direct reader behind `packed_document_from_json`: it walks a
// document's JSON with the codec's own reads (the same containers, strings,
// numbers, enumerations and records of scalars) and puts each block's parts
// straight into a packed document, without a `Document` in between. It
// takes the members of a record in their declared order only, any of them
// left out; whatever else it meets (a member out of order, repeated or
// unknown, a record written as an array, a missing member that has no
// default, any error of the input) it gives up on, and the document is read
// again by the codec, which then gives the result or the error. So the
// direct reader only ever returns what the codec's reading gives.
class DirectReader {
public:
    DirectReader(std::string_view text, PackedDocument::Builder& builder, ColorSpans& spans)
        : r_(text, json::Input::text), builder_(builder), spans_(spans) {}

    bool read() {
        bool blocks = false;
        const bool read = members(json::Expected("struct ", "Document"), kDocument, [&](std::size_t) {
            blocks = true;
            return read_blocks();
        });
        return r_.finish(read && blocks).has_value();
    }

private:
    static constexpr std::array<std::string_view, 1> kDocument{"blocks"};
    static constexpr std::array<std::string_view, 2> kBlock{"Text", "Image"};
    static constexpr std::array<std::string_view, 5> kText{"style", "text", "format", "colors", "code_language"};
    static constexpr std::array<std::string_view, 6> kImage{"id",      "name",         "format",
                                                            "caption", "size_percent", "display_size"};
    // The members above are read by their index (the cases below), so they
    // must be the codec's own, in its order: a member added to, taken from,
    // renamed or moved in a record's description stops the build here
    // rather than sending every document of that shape to the slow path.
    static constexpr auto kBlockVariants = json::Describe<document_json_detail::BlockVariant>::describe().variants;
    static_assert(same_names(kDocument, describe_json(json::Tag<Document>{}).names), "the Document's members");
    static_assert(std::tuple_size_v<decltype(kBlockVariants)> == kBlock.size() &&
                      std::get<0>(kBlockVariants).name == kBlock[0] && std::get<1>(kBlockVariants).name == kBlock[1],
                  "the Block's variants");
    static_assert(same_names(kText, describe_json(json::Tag<TextBlock>{}).names), "the TextBlock's members");
    static_assert(same_names(kImage, describe_json(json::Tag<Attachment>{}).names), "the Attachment's members");

    template <std::size_t n, class F>
    bool members(const json::Expected& expected, const std::array<std::string_view, n>& names, F&& member) {
        return document_json_detail::read_members_in_order(r_, expected, names, std::forward<F>(member));
    }

    bool read_blocks() {
        return document_json_detail::read_items(r_, [&] { return read_block(); });
    }

    bool read_block() {
        return r_.read_enum(std::span<const std::string_view>(kBlock), [&](std::size_t index, bool object_form) {
            if (!object_form) return false;
            return index == 0 ? read_text_block() : read_image_block();
        });
    }

    // The input from where the reader stands (after white space).
    std::string_view rest() {
        (void)r_.peek();
        return r_.input().substr(r_.offset());
    }

    // A style or a span written as the writer writes it, passed; false (the
    // reader where it was) for any other form, which the codec then reads.
    bool quick_style(TextStyle& style) { return pass(document_json_detail::read_written_style(rest(), style)); }
    bool quick_span(ColorSpan& span) { return pass(document_json_detail::read_written_span(rest(), span)); }
    bool pass(std::size_t bytes) {
        if (bytes == 0) return false;
        r_.pass(bytes);
        return true;
    }

    // The colour spans: each span written as the writer writes it is read
    // straight from the input, any other by the codec.
    bool read_spans() {
        spans_.clear();
        return document_json_detail::read_items(r_, [&] {
            ColorSpan& span = spans_.emplace_back();
            return quick_span(span) || json::Codec<ColorSpan>{}.read(r_, span);
        });
    }

    bool read_piece(PackedDocument::Builder::Piece& piece) {
        std::string_view text;
        if (!r_.read_string_view(text)) return false;
        piece = builder_.put(text);
        return true;
    }

    bool read_text_block() {
        TextStyle style;
        std::optional<PackedDocument::Builder::Piece> text;
        BlockFormat format;
        std::optional<PackedDocument::Builder::Piece> code_language;
        bool has_style = false;
        spans_.clear();
        const bool read = members(json::Expected("struct variant ", "Block", "::", "Text"), kText, [&](std::size_t i) {
            switch (i) {
                case 0:
                    has_style = true;
                    return quick_style(style) || json::Codec<TextStyle>{}.read(r_, style);
                case 1:
                    return read_piece(text.emplace());
                case 2:
                    return json::Codec<BlockFormat>{}.read(r_, format);
                case 3:
                    return read_spans();
                default: {
                    bool was_null = false;
                    if (!r_.read_if_null(was_null)) return false;
                    if (was_null) {
                        code_language.reset();
                        return true;
                    }
                    return read_piece(code_language.emplace());
                }
            }
        });
        if (!read || !has_style || !text) return false;
        normalize_color_spans(spans_, builder_.text(*text));
        builder_.add_text(style, *text, format, spans_, code_language);
        return true;
    }

    bool read_image_block() {
        std::optional<Uuid> id;
        std::optional<PackedDocument::Builder::Piece> name;
        std::optional<ImageFormat> image_format;
        std::optional<PackedDocument::Builder::Piece> caption;
        std::uint8_t size_percent = 100;
        std::optional<ImageSize> display_size;
        const bool read = members(json::Expected("struct ", "Attachment"), kImage, [&](std::size_t i) {
            switch (i) {
                case 0:
                    return json::Codec<Uuid>{}.read(r_, id.emplace());
                case 1:
                    return read_piece(name.emplace());
                case 2:
                    return json::Codec<ImageFormat>{}.read(r_, image_format.emplace());
                case 3:
                    return read_piece(caption.emplace());
                case 4:
                    return json::Codec<std::uint8_t>{}.read(r_, size_percent);
                default:
                    return json::Codec<std::optional<ImageSize>>{}.read(r_, display_size);
            }
        });
        if (!read || !id || !name || !image_format) return false;
        if (!caption) caption = builder_.empty_here();
        builder_.add_image(*id, *name, *image_format, *caption, size_percent, display_size);
        return true;
    }

    json::Reader r_;
    PackedDocument::Builder& builder_;
    ColorSpans& spans_;
};

}  // namespace

namespace {

// Each thread's builder and span list keep their room from one note to the
// next, unless a large note made it large.
struct DirectRoom {
    static constexpr std::size_t kKept = 1 << 20;
    PackedDocument::Builder builder;
    ColorSpans spans;

    void trim(std::size_t text_size) {
        builder.clear();
        if (text_size > kKept) builder = PackedDocument::Builder();
        if (spans.capacity() > kKept / sizeof(ColorSpan)) spans = ColorSpans();
    }
};

}  // namespace

std::optional<PackedDocument> document_json_detail::read_packed_directly(std::string_view text) {
    thread_local DirectRoom room;
    room.builder.clear();
    std::optional<PackedDocument> packed;
    if (DirectReader(text, room.builder, room.spans).read()) packed = room.builder.finish();
    room.trim(text.size());
    return packed;
}

Result<PackedDocument> packed_document_from_json(std::string_view text) {
    if (auto packed = document_json_detail::read_packed_directly(text)) return std::move(*packed);
    auto read_document = read<Document>(text, json::Input::text);
    DOVU_TRY(read_document);
    return PackedDocument(*read_document);
}

Result<Document> document_from_json_bytes(std::string_view bytes) {
    return fitted(read<Document>(bytes, json::Input::bytes));
}

void write_attachment(std::string& out, const Attachment& attachment) {
    json::Writer w(out);
    w.value(attachment);
}

std::string attachment_to_json(const Attachment& attachment) {
    std::string out;
    out.reserve(128);
    write_attachment(out, attachment);
    return out;
}

Result<Attachment> attachment_from_json(std::string_view text) { return read<Attachment>(text, json::Input::text); }

Result<Attachment> attachment_from_json_bytes(std::string_view bytes) {
    return read<Attachment>(bytes, json::Input::bytes);
}

std::string json_revision(std::string_view json_bytes) {
    // Fails only when OpenSSL cannot allocate; the revision is then empty,
    // which matches no real revision, so a save against it is refused rather
    // than accepted.
    auto hex = sha256_hex(json_bytes);
    return hex ? std::move(*hex) : std::string();
}

std::string document_revision(const Document& document) { return json_revision(document_to_json(document)); }

std::string document_to_json(const PackedDocument& document) { return document_to_json(document.unpack()); }

std::string document_revision(const PackedDocument& document) { return document_revision(document.unpack()); }

}  // namespace dovu

// The codecs declared in the header, compiled here only.
void dovu::json::Codec<dovu::TextStyle>::write(Writer& w, const dovu::TextStyle& style) const {
    Codec<dovu::document_json_detail::StyleVariant>{}.write(w, dovu::document_json_detail::to_variant(style));
}
bool dovu::json::Codec<dovu::TextStyle>::read(Reader& r, dovu::TextStyle& style) const {
    dovu::document_json_detail::StyleVariant v;
    if (!Codec<dovu::document_json_detail::StyleVariant>{}.read(r, v)) return false;
    style = dovu::document_json_detail::from_variant(v);
    return true;
}
void dovu::json::Codec<dovu::Block>::write(Writer& w, const dovu::Block& block) const {
    Codec<dovu::document_json_detail::BlockVariant>{}.write(w, block.content);
}
bool dovu::json::Codec<dovu::Block>::read(Reader& r, dovu::Block& block) const {
    return Codec<dovu::document_json_detail::BlockVariant>{}.read(r, block.content);
}
void dovu::json::Codec<dovu::Document>::write(Writer& w, const dovu::Document& document) const {
    detail::write_record(w, dovu::describe_json(Tag<dovu::Document>{}), document);
}
bool dovu::json::Codec<dovu::Document>::read(Reader& r, dovu::Document& document) const {
    if (!detail::read_record(r, dovu::describe_json(Tag<dovu::Document>{}), document)) return false;
    dovu::normalize_document_spans(document);
    return true;
}

DOVU_JSON_CODEC_DEFINE(dovu::Attachment)
