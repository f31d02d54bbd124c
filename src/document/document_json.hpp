#pragma once
// The JSON form of documents: compact, members in declaration order, the
// optional members left out as the form says. The writer is a pure function
// of the document, so a document's revision (the SHA-256 of these bytes) is
// stable across saving, loading and sending.

#include <string>
#include <string_view>

#include "document/document.hpp"
#include "error/error.hpp"

namespace dovu {

// The document's JSON text. Cannot fail.
std::string document_to_json(const Document& document);
// Appends the same bytes to a buffer a caller is already filling.
void write_document(std::string& out, const Document& document);

// Reads a document from JSON text that is already valid UTF-8 (a stored
// body). Colour spans are normalised against their texts after reading.
Result<Document> document_from_json(std::string_view text);
// The same over raw bytes from outside (messages, files): strings must also
// be valid UTF-8.
Result<Document> document_from_json_bytes(std::string_view bytes);

// The attachment alone (the `image` member of an image upload).
std::string attachment_to_json(const Attachment& attachment);
void write_attachment(std::string& out, const Attachment& attachment);
Result<Attachment> attachment_from_json(std::string_view text);
Result<Attachment> attachment_from_json_bytes(std::string_view bytes);

// 64 lower-case hexadecimal digits: SHA-256 of `document_to_json(document)`.
std::string document_revision(const Document& document);
// The same digest of JSON bytes already written.
std::string json_revision(std::string_view json_bytes);

}  // namespace dovu
