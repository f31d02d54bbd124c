// The editor's paste path, as the toolkit's input hands a paste to the
// editor model: text typed into a block's input at the caret (or over a
// selection), and a pasted file that is an image placed as an image block.
//
// Input: the block (byte 0, modulo the blocks), the caret (byte 1, modulo
// the text's length + 1, moved back to a character boundary), flags (byte 2:
// bit 0 selects from the caret to the end, bit 1 makes the editor read-only,
// bit 2 takes the rest as a pasted file's bytes), then the text (made valid
// UTF-8, as the toolkit gives it).
//
// What must hold: every block holds valid UTF-8 and colour spans on its
// text; lines pasted into a single-line block become one block each (none of
// them holding a line break); the caret lies in a block, within its text, on
// a character boundary; a read-only editor does not change; the document
// writes as JSON that reads back equal; an image pasted is placed once, with
// a text block after it.
#include "document/document_json.hpp"
#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "fuzz/document_checks.hpp"
#include "fuzz/fuzz.hpp"
#include "sharing/shared_images.hpp"

namespace {

using namespace dovu;
using namespace dovu::editor;
using Kind = TextStyle::Kind;

Block text_block(TextStyle style, std::string text, std::uint8_t indent = 0) {
    BlockFormat format;
    format.indent = indent;
    return new_text_block(style, text, format, {});
}

std::vector<Block> starting_blocks() {
    Attachment image;
    image.id = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    image.name = "pic.png";
    image.caption = "cap";
    TextBlock colored;
    colored.style = Kind::Bullet;
    colored.text = "abcd";
    colored.colors = {{{1, 3}, {PaletteColor::Red, std::nullopt}}};
    return {text_block(Kind::Paragraph, ""),        text_block(Kind::Paragraph, "ab c"),
            text_block(Kind::Bullet, "list", 1),     text_block(Kind::Code, "x\ny"),
            Block(image),                            text_block(TextStyle::task(false), "t"),
            text_block(Kind::Heading1, "Title"),     Block(colored),
            text_block(Kind::Paragraph, "a\nb")};
}

void check_caret(const Editor& editor) {
    const auto focused = editor.focused_block_index();
    if (!focused) return;
    FUZZ_CHECK(*focused < editor.blocks().size(), "the caret lies in a block");
    const EditorBlock& block = editor.blocks()[*focused];
    const std::string text = block.input->text();
    const std::size_t head = block.input->selection().head;
    FUZZ_CHECK(head <= text.size() && utf8::is_char_boundary(text, head),
               "the caret lies within its text on a character boundary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string pasted_bytes(fuzz::bytes_of(data + 3, size - 3));
    const std::uint8_t flags = data[2];
    MemoryHost host;
    Editor editor(starting_blocks(), "/nonexistent/attachments", host);
    host.attach(&editor);
    const bool read_only = (flags & 2) != 0;
    if (read_only) editor.set_read_only(true);

    const std::size_t index = data[0] % editor.blocks().size();
    const BlockId target = editor.blocks()[index].id;
    auto& input = static_cast<MemoryInput&>(*editor.blocks()[index].input);
    const std::string old_text = input.text();
    std::size_t caret = data[1] % (old_text.size() + 1);
    while (caret > 0 && !utf8::is_char_boundary(old_text, caret)) --caret;
    const std::vector<Block> before = editor.snapshot_blocks();
    const Block* old_block = &before[index];
    const bool single_line = old_block->is_text() && old_block->as_text()->style.kind != Kind::Code &&
                             old_text.find('\n') == std::string::npos;

    if (flags & 4) {
        // A pasted file: its content decides whether it is an image.
        input.set_caret(caret);
        const auto format = sharing::recognise_image_format(pasted_bytes);
        if (!format || !editor.image_blocks().can_insert(target)) {
            FUZZ_CHECK(!format || read_only || !editor.index_of(target), "an image can be placed in an editable note");
            return 0;
        }
        Attachment image;
        image.id = *Uuid::parse("10112233-4455-6677-8899-aabbccddeeff");
        image.name = "pasted";
        image.format = *format;
        editor.image_blocks().insert(target, image);
        const std::vector<Block> after = editor.snapshot_blocks();
        std::size_t placed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const Attachment* a = after[i].as_image();
            if (a == nullptr || a->id != image.id) continue;
            ++placed;
            FUZZ_CHECK(i + 1 < after.size() && after[i + 1].is_text(), "a text block follows a placed image");
            FUZZ_CHECK(editor.focused_block_index() == i + 1, "the caret goes to the block after the image");
        }
        FUZZ_CHECK(placed == 1, "a pasted image is placed once");
        fuzz::check_document(Document{after});
        check_caret(editor);
        return 0;
    }

    const std::string pasted = utf8::to_valid(pasted_bytes);
    input.set_caret(caret);
    if (flags & 1) input.select(caret, old_text.size());
    input.type(pasted);

    const std::vector<Block> after = editor.snapshot_blocks();
    if (read_only) {
        FUZZ_CHECK(after == before, "a read-only editor does not change");
        return 0;
    }
    fuzz::check_document(Document{after});
    check_caret(editor);
    const std::string_view replaced = std::string_view(old_text).substr(caret, (flags & 1) ? std::string::npos : 0);
    const std::string new_text = old_text.substr(0, caret) + pasted + old_text.substr(caret + replaced.size());
    if (single_line && old_block->is_text() && new_text.find('\n') != std::string::npos) {
        const std::size_t lines = static_cast<std::size_t>(std::ranges::count(new_text, '\n')) + 1;
        FUZZ_CHECK(after.size() == before.size() - 1 + lines, "each pasted line becomes one block");
        for (std::size_t i = index; i < index + lines; ++i) {
            const TextBlock* block = after[i].as_text();
            FUZZ_CHECK(block != nullptr && block->text.find('\n') == std::string::npos,
                       "a block made from a pasted line holds no line break");
        }
    }
    const std::string json = document_to_json(Document{after});
    auto again = document_from_json(json);
    FUZZ_CHECK(again.has_value() && again->blocks == after, "the document writes as JSON that reads back equal");
    return 0;
}
