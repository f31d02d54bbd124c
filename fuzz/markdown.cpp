// Markdown import of a file's text.
#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "fuzz/document_checks.hpp"

// Repairs the input to valid UTF-8, imports it as a document and takes that through JSON and back,
// expecting an equal one. The same repaired text is then split at newlines and each line
// classified separately.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    // The import reads the file as text: malformed bytes are repaired first.
    const std::string text = utf8::to_valid(fuzz::bytes_of(data, size));
    const Document document = markdown_to_document(text);
    FUZZ_CHECK(!document.blocks.empty(), "an import gives at least one block");
    fuzz::check_document(document);
    const std::string json = document_to_json(document);
    auto back = document_from_json_bytes(json);
    FUZZ_CHECK(back.has_value(), "the imported document reads back");
    FUZZ_CHECK(*back == document, "the imported document reads back equal");

    // Each line's classification points into the line.
    std::size_t at = 0;
    // The bound includes the size, so empty text still gives one empty line. For "a\n" the starts
    // are 0 and 2, the second an empty line, and 3 ends the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        const ClassifiedLine classified = classify_markdown_line(line);
        FUZZ_CHECK(classified.text.data() >= line.data() &&
                       classified.text.data() + classified.text.size() <= line.data() + line.size(),
                   "a classified line's text lies within the line");
        // The whole text is valid by now, so a failure here means the classifier cut inside a
        // multi-byte character.
        FUZZ_CHECK(utf8::is_valid(classified.text), "a classified line's text is valid UTF-8");
        at = end + 1;
    }
    return 0;
}
