#include "document/packed_document.hpp"

#include <string>

namespace dovu {

namespace {

// The buffer: the block count, a record per block, the further fields of
// the blocks that have any, the colour spans of every text block, then the
// texts. Fields are copied in and out byte by byte, so nothing in it needs
// alignment.
//
// A block as it is read: a text block's style, format and whether it has a
// code language, then its text, its spans (offset of the first, count) and
// its code language. An image block's: format, size and whether it has a
// display size, then its name, its caption and the place of its id and
// display size (16 + 4 bytes).
struct Record {
    std::uint8_t type;  // kText or kImage
    std::uint8_t a, b, c, d, e, f, g;
    std::uint32_t first_offset, first_size;
    std::uint32_t second_offset, second_size;
    std::uint32_t third_offset, third_size;
};
// How it is kept: 16 bytes with the first text, and the second and third
// places in an extension of 16 bytes only where the block has them (an
// image; a text block with colour spans or a code language). Most notes
// are text blocks without either, so most blocks take 16 bytes, not 32.
// The small fields share bytes: the type, whether there is a code language
// and the style or image format in the first; the two colours (a palette
// colour + 1, or 0) in the fourth.
struct Stored {
    std::uint8_t kind;  // type | f << 1 | a << 2
    std::uint8_t b, c;
    std::uint8_t colors;  // d | e << 4
    std::uint32_t first_offset, first_size;
    std::uint32_t more;  // the extension's offset in the buffer, 0 for none
};
static_assert(sizeof(Stored) == 16);
struct Extension {
    std::uint32_t second_offset, second_size;
    std::uint32_t third_offset, third_size;
};
static_assert(sizeof(Extension) == 16);

constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kImage = 1;
constexpr std::size_t kHeader = sizeof(std::uint32_t);
// A span: start and end (8 bytes each), foreground and background.
constexpr std::size_t kSpanBytes = 18;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kImageExtra = kIdBytes + 4;

// "No colour" is 0, a colour its value + 1.
std::uint8_t color_byte(std::optional<PaletteColor> c) { return c ? static_cast<std::uint8_t>(*c) + 1 : 0; }
std::optional<PaletteColor> color_of(std::uint8_t b) {
    if (b == 0) return std::nullopt;
    return static_cast<PaletteColor>(b - 1);
}

template <class T>
T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// The block whose record is at `record` in the buffer at `base`.
Record record_at(const char* base, const char* record) {
    const auto stored = load<Stored>(record);
    Record r{};
    r.type = stored.kind & 1;
    r.f = (stored.kind >> 1) & 1;
    r.a = static_cast<std::uint8_t>(stored.kind >> 2);
    r.b = stored.b;
    r.c = stored.c;
    r.d = stored.colors & 0x0f;
    r.e = static_cast<std::uint8_t>(stored.colors >> 4);
    r.first_offset = stored.first_offset;
    r.first_size = stored.first_size;
    if (stored.more != 0) {
        const auto extension = load<Extension>(base + stored.more);
        r.second_offset = extension.second_offset;
        r.second_size = extension.second_size;
        r.third_offset = extension.third_offset;
        r.third_size = extension.third_size;
    }
    return r;
}

std::string_view text_at(const char* base, std::uint32_t offset, std::uint32_t size) {
    return std::string_view(base + offset, size);
}

}  // namespace

ColorSpan ColorSpansView::operator[](std::size_t i) const {
    const char* at = data_ + i * kSpanBytes;
    ColorSpan span;
    span.range.start = load<std::uint64_t>(at);
    span.range.end = load<std::uint64_t>(at + 8);
    span.colors.foreground = color_of(static_cast<std::uint8_t>(at[16]));
    span.colors.background = color_of(static_cast<std::uint8_t>(at[17]));
    return span;
}

ColorSpans ColorSpansView::to_vector() const {
    ColorSpans out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back((*this)[i]);
    return out;
}

TextBlock TextBlockView::to_block() const {
    TextBlock block;
    block.style = style;
    block.text = std::string(text);
    block.format = format;
    block.colors = colors.to_vector();
    if (code_language) block.code_language = std::string(*code_language);
    return block;
}

Attachment AttachmentView::to_attachment() const {
    return Attachment{id, std::string(name), format, std::string(caption), size_percent, display_size};
}

bool BlockView::is_text() const { return (static_cast<std::uint8_t>(record_[0]) & 1) == kText; }

std::optional<TextBlockView> BlockView::as_text() const {
    const Record r = record_at(base_, record_);
    if (r.type != kText) return std::nullopt;
    TextBlockView view;
    view.style = TextStyle(static_cast<TextStyle::Kind>(r.a), r.b != 0);
    view.format = BlockFormat{r.c, color_of(r.d), color_of(r.e)};
    view.text = text_at(base_, r.first_offset, r.first_size);
    view.colors = ColorSpansView(base_ + r.second_offset, r.second_size);
    if (r.f != 0) view.code_language = text_at(base_, r.third_offset, r.third_size);
    return view;
}

std::optional<AttachmentView> BlockView::as_image() const {
    const Record r = record_at(base_, record_);
    if (r.type != kImage) return std::nullopt;
    AttachmentView view;
    Uuid::Bytes id{};
    std::memcpy(id.data(), base_ + r.third_offset, kIdBytes);
    view.id = Uuid::from_bytes(id);
    view.name = text_at(base_, r.first_offset, r.first_size);
    view.format = static_cast<ImageFormat>(r.a);
    view.caption = text_at(base_, r.second_offset, r.second_size);
    view.size_percent = r.b;
    if (r.c != 0) {
        const char* size = base_ + r.third_offset + kIdBytes;
        view.display_size = ImageSize{load<std::uint16_t>(size), load<std::uint16_t>(size + 2)};
    }
    return view;
}

Block BlockView::to_block() const {
    if (auto text = as_text()) return Block(text->to_block());
    return Block(as_image()->to_attachment());
}

PackedDocument::PackedDocument(const std::vector<Block>& blocks) {
    // A packed document comes from a stored or storable body, which SQLite
    // holds to far less than 4 GB, and is never larger than its JSON: the
    // offsets fit in 32 bits.
    Builder builder;
    for (const Block& block : blocks) {
        if (const TextBlock* t = block.as_text()) {
            const Builder::Piece text = builder.put(t->text);
            std::optional<Builder::Piece> language;
            if (t->code_language) language = builder.put(*t->code_language);
            builder.add_text(t->style, text, t->format, t->colors, language);
        } else {
            const Attachment& a = *block.as_image();
            const Builder::Piece name = builder.put(a.name);
            const Builder::Piece caption = builder.put(a.caption);
            builder.add_image(a.id, name, a.format, caption, a.size_percent, a.display_size);
        }
    }
    *this = builder.finish();
}

std::size_t PackedDocument::size() const { return size_ == 0 ? 0 : load<std::uint32_t>(data_.get()); }

BlockView PackedDocument::operator[](std::size_t index) const {
    return BlockView(data_.get(), data_.get() + kHeader + index * sizeof(Stored));
}

void PackedDocument::text_block_texts(std::vector<std::string_view>& out) const {
    out.clear();
    const std::size_t count = size();
    const char* base = data_.get();
    // Only the kept records' own fields: a search reads this for every
    // note on each keystroke.
    for (std::size_t i = 0; i < count; ++i) {
        const auto stored = load<Stored>(base + kHeader + i * sizeof(Stored));
        if ((stored.kind & 1) == kText) out.push_back(text_at(base, stored.first_offset, stored.first_size));
    }
}

Document PackedDocument::unpack() const {
    Document document;
    document.blocks.reserve(size());
    for (BlockView block : *this) document.blocks.push_back(block.to_block());
    return document;
}

}  // namespace dovu

namespace dovu {

// The records keep their offsets from the start of the spans and of the
// texts until `finish` knows where those begin.
void PackedDocument::Builder::clear() {
    blocks_ = 0;
    records_.clear();
    spans_.clear();
    texts_.clear();
}

PackedDocument::Builder::Piece PackedDocument::Builder::put(std::string_view text) {
    const Piece piece{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
    texts_.append(text);
    return piece;
}

void PackedDocument::Builder::add_text(TextStyle style, Piece text, const BlockFormat& format,
                                       const ColorSpans& colors, std::optional<Piece> code_language) {
    Record r{};
    r.type = kText;
    r.a = static_cast<std::uint8_t>(style.kind);
    r.b = style.is_task() && style.checked ? 1 : 0;
    r.c = format.indent;
    r.d = color_byte(format.foreground);
    r.e = color_byte(format.background);
    r.f = code_language ? 1 : 0;
    r.first_offset = text.offset;
    r.first_size = text.size;
    r.second_offset = static_cast<std::uint32_t>(spans_.size());
    r.second_size = static_cast<std::uint32_t>(colors.size());
    if (!colors.empty()) {
        const std::size_t at = spans_.size();
        spans_.resize(at + colors.size() * kSpanBytes);
        char* bytes = spans_.data() + at;
        for (const ColorSpan& span : colors) {
            std::memcpy(bytes, &span.range.start, 8);
            std::memcpy(bytes + 8, &span.range.end, 8);
            bytes[16] = static_cast<char>(color_byte(span.colors.foreground));
            bytes[17] = static_cast<char>(color_byte(span.colors.background));
            bytes += kSpanBytes;
        }
    }
    if (code_language) {
        r.third_offset = code_language->offset;
        r.third_size = code_language->size;
    }
    records_.append(reinterpret_cast<const char*>(&r), sizeof r);
    ++blocks_;
}

void PackedDocument::Builder::add_image(const Uuid& id, Piece name, ImageFormat format, Piece caption,
                                        std::uint8_t size_percent, std::optional<ImageSize> display_size) {
    Record r{};
    r.type = kImage;
    r.a = static_cast<std::uint8_t>(format);
    r.b = size_percent;
    r.c = display_size ? 1 : 0;
    r.first_offset = name.offset;
    r.first_size = name.size;
    r.second_offset = caption.offset;
    r.second_size = caption.size;
    r.third_offset = static_cast<std::uint32_t>(texts_.size());
    r.third_size = kImageExtra;
    char extra[kImageExtra];
    std::memcpy(extra, id.bytes().data(), kIdBytes);
    const ImageSize size = display_size.value_or(ImageSize{});
    std::memcpy(extra + kIdBytes, &size.width, 2);
    std::memcpy(extra + kIdBytes + 2, &size.height, 2);
    texts_.append(extra, kImageExtra);
    records_.append(reinterpret_cast<const char*>(&r), sizeof r);
    ++blocks_;
}

PackedDocument PackedDocument::Builder::finish() {
    PackedDocument packed;
    if (blocks_ > 0) {
        // The builder keeps whole records; the buffer the kept form.
        const std::size_t count = records_.size() / sizeof(Record);
        auto record = [&](std::size_t i) { return load<Record>(records_.data() + i * sizeof(Record)); };
        auto extended = [](const Record& r) { return r.type == kImage || r.second_size != 0 || r.f != 0; };
        std::size_t extensions = 0;
        for (std::size_t i = 0; i < count; ++i) extensions += extended(record(i)) ? 1 : 0;
        const std::size_t extensions_at = kHeader + count * sizeof(Stored);
        const std::size_t spans_at = extensions_at + extensions * sizeof(Extension);
        const std::size_t texts_at = spans_at + spans_.size();
        const std::size_t total = texts_at + texts_.size();
        // The buffer and its count in one allocation.
        std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(total);
        packed.size_ = static_cast<std::uint32_t>(total);
        char* base = buffer.get();
        packed.data_ = std::move(buffer);
        std::memcpy(base, &blocks_, sizeof blocks_);
        const auto spans_base = static_cast<std::uint32_t>(spans_at);
        const auto texts_base = static_cast<std::uint32_t>(texts_at);
        auto next_extension = static_cast<std::uint32_t>(extensions_at);
        for (std::size_t i = 0; i < count; ++i) {
            Record r = record(i);
            r.first_offset += texts_base;
            if (r.type == kText) {
                r.second_offset += spans_base;
                if (r.f != 0) r.third_offset += texts_base;
            } else {
                r.second_offset += texts_base;
                r.third_offset += texts_base;
            }
            Stored stored{};
            stored.kind = static_cast<std::uint8_t>(r.type | r.f << 1 | r.a << 2);
            stored.b = r.b;
            stored.c = r.c;
            stored.colors = static_cast<std::uint8_t>(r.d | r.e << 4);
            stored.first_offset = r.first_offset;
            stored.first_size = r.first_size;
            if (extended(r)) {
                const Extension extension{r.second_offset, r.second_size, r.third_offset, r.third_size};
                std::memcpy(base + next_extension, &extension, sizeof extension);
                stored.more = next_extension;
                next_extension += sizeof(Extension);
            }
            std::memcpy(base + kHeader + i * sizeof(Stored), &stored, sizeof stored);
        }
        if (!spans_.empty()) std::memcpy(base + spans_at, spans_.data(), spans_.size());
        if (!texts_.empty()) std::memcpy(base + texts_at, texts_.data(), texts_.size());
    }
    clear();
    return packed;
}

}  // namespace dovu
