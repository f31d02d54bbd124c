// A note's stored document and an image block's attachment, over raw bytes
// (a peer's or a file's) and over stored text.
#include "document/document_json.hpp"
#include "fuzz/document_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    auto write_document = [](const Document& d) { return document_to_json(d); };
    auto write_attachment = [](const Attachment& a) { return attachment_to_json(a); };

    fuzz::check_round_trip(input, [](std::string_view b) { return document_from_json_bytes(b); }, write_document);
    fuzz::check_round_trip(input, [](std::string_view b) { return attachment_from_json_bytes(b); }, write_attachment);
    if (auto document = document_from_json_bytes(input)) fuzz::check_document(*document);

    // The text readers take text the store already holds as valid UTF-8.
    if (utf8::is_valid(input)) {
        fuzz::check_round_trip(input, [](std::string_view t) { return document_from_json(t); }, write_document);
        fuzz::check_round_trip(input, [](std::string_view t) { return attachment_from_json(t); }, write_attachment);
        auto from_text = document_from_json(input);
        auto from_bytes = document_from_json_bytes(input);
        FUZZ_CHECK(from_text.has_value() == from_bytes.has_value(), "text and byte readers agree on valid UTF-8");
        if (from_text) fuzz::check_document(*from_text);
        // The packed reader (direct where it can) gives the same document
        // or the same error.
        auto packed = packed_document_from_json(input);
        FUZZ_CHECK(packed.has_value() == from_text.has_value(), "packed and document readers agree");
        if (packed && from_text) {
            FUZZ_CHECK(*packed == PackedDocument(*from_text), "packed reader gives the document read");
            FUZZ_CHECK(packed->unpack() == *from_text, "packed document unpacks to the document read");
        }
        if (!packed && !from_text)
            FUZZ_CHECK(packed.error().one_line() == from_text.error().one_line(), "packed reader gives the same error");
        if (auto direct = document_json_detail::read_packed_directly(input)) {
            FUZZ_CHECK(from_text.has_value(), "the direct reader takes only what the codec takes");
            if (from_text) FUZZ_CHECK(*direct == PackedDocument(*from_text), "direct reader gives the document read");
        }
    }
    return 0;
}
