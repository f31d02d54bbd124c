#pragma once
// A document as every loaded note keeps it: all of it in one buffer (a
// record per block, the colour spans, then every text), made once and never
// changed. Readers that only look (titles, tags, search, listings) read it
// through views; whatever edits, merges or writes JSON takes a `Document`
// from it with `unpack`, and a changed document is packed again.
//
// Packing is exact: `unpack` gives back a document equal to the one packed,
// so its JSON is the same bytes. Two packed documents are equal exactly when
// the documents they were packed from are.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"

namespace dovu {

// A block's colour spans inside a packed document.
class ColorSpansView {
public:
    ColorSpansView() = default;
    ColorSpansView(const char* data, std::uint32_t count) : data_(data), count_(count) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ColorSpan operator[](std::size_t i) const;
    ColorSpans to_vector() const;

private:
    const char* data_ = nullptr;
    std::uint32_t count_ = 0;
};

struct TextBlockView {
    TextStyle style;
    std::string_view text;
    BlockFormat format;
    ColorSpansView colors;
    std::optional<std::string_view> code_language;

    bool is_list_like() const { return style.is_list_style() || format.indent > 0; }
    TextBlock to_block() const;
};

struct AttachmentView {
    Uuid id;
    std::string_view name;
    ImageFormat format = ImageFormat::Png;
    std::string_view caption;
    std::uint8_t size_percent = 100;
    std::optional<ImageSize> display_size;

    Attachment to_attachment() const;
};

// One block of a packed document; valid while the document is.
class BlockView {
public:
    BlockView(const char* base, const char* record) : base_(base), record_(record) {}

    bool is_text() const;
    bool is_image() const { return !is_text(); }
    std::optional<TextBlockView> as_text() const;
    std::optional<AttachmentView> as_image() const;
    Block to_block() const;

private:
    const char* base_;
    const char* record_;
};

class PackedDocument {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = BlockView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = BlockView;

        Iterator() = default;
        Iterator(const PackedDocument* document, std::size_t index) : document_(document), index_(index) {}
        BlockView operator*() const { return (*document_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

    private:
        const PackedDocument* document_ = nullptr;
        std::size_t index_ = 0;
    };

    // The empty document.
    PackedDocument() = default;
    PackedDocument(const Document& document)  // NOLINT: implicit on purpose, a note takes a document as it is
        : PackedDocument(document.blocks) {}
    explicit PackedDocument(const std::vector<Block>& blocks);
    // A copy shares the buffer, which is never changed once made: copies
    // cost nothing, and a thread given a copy reads it while the owner's
    // note moves on to another document.
    PackedDocument(const PackedDocument& other) = default;
    PackedDocument& operator=(const PackedDocument& other) = default;
    PackedDocument(PackedDocument&&) noexcept = default;
    PackedDocument& operator=(PackedDocument&&) noexcept = default;

    // The number of blocks.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    BlockView operator[](std::size_t index) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    // The document as an editable value.
    Document unpack() const;
    std::vector<Block> blocks() const { return unpack().blocks; }
    // The bytes of its buffer.
    std::size_t byte_size() const { return size_; }
    // Where its buffer begins (none when empty), for a reader of many
    // documents that asks for the next ones' memory ahead of reading them.
    const char* buffer_address() const { return data_.get(); }
    // The text of every text block, in block order, in place of what `out`
    // held (a reader of many documents keeps one list for all of them). The
    // texts lie where the buffer keeps them: one that begins where the one
    // before it ends was packed right after it.
    void text_block_texts(std::vector<std::string_view>& out) const;

    friend bool operator==(const PackedDocument& a, const PackedDocument& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_.get(), b.data_.get(), a.size_) == 0);
    }
    friend bool operator==(const PackedDocument& a, const Document& b) { return a == PackedDocument(b); }

    class Builder;

private:
    std::shared_ptr<const char[]> data_;
    std::uint32_t size_ = 0;
};

// Makes a packed document block by block, straight from the parts of its
// blocks (a reader that has no `Document` to pack): the same bytes as
// packing the document those blocks make. A block's texts are put first, in
// the order the document's packing lays them (a text block's text, then its
// code language; an image's name, then its caption), then the block is
// added with the places `put` gave. One builder makes one document after
// another and keeps its room for the next.
class PackedDocument::Builder {
public:
    // A text's place among the texts of the document being made.
    struct Piece {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    // Forgets the blocks so far.
    void clear();
    Piece put(std::string_view text);
    // The text of a piece put for the document being made.
    std::string_view text(Piece piece) const { return std::string_view(texts_).substr(piece.offset, piece.size); }
    // An empty text where the next text would go.
    Piece empty_here() const { return Piece{static_cast<std::uint32_t>(texts_.size()), 0}; }
    void add_text(TextStyle style, Piece text, const BlockFormat& format, const ColorSpans& colors,
                  std::optional<Piece> code_language);
    void add_image(const Uuid& id, Piece name, ImageFormat format, Piece caption, std::uint8_t size_percent,
                   std::optional<ImageSize> display_size);
    // The document of the blocks added since `clear`; the builder is then
    // cleared.
    PackedDocument finish();

private:
    std::uint32_t blocks_ = 0;
    std::string records_;  // whole records, with offsets into the spans and the texts
    std::string spans_;
    std::string texts_;
};

}  // namespace dovu
