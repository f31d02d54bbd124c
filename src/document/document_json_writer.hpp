#pragma once
// Writing the JSON of a document again and again while it is edited: a note
// is saved after every key, and between two saves most of its blocks are the
// same. The writer keeps each block's JSON from the write before and writes
// only the blocks that differ from the blocks at the start and at the end
// that it wrote last time; the bytes are those of `document_to_json`.

#include <string>
#include <vector>

#include "document/document.hpp"

namespace dovu {

class DocumentJsonWriter {
public:
    // The same bytes as document_to_json(document).
    std::string write(const Document& document);

private:
    // The blocks written last, and each one's JSON.
    std::vector<Block> blocks_;
    std::vector<std::string> parts_;
};

}  // namespace dovu
