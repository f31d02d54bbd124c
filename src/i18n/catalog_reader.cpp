#include "i18n/catalog_reader.hpp"

#include <cstdint>
#include <string>

namespace dovu {

namespace {

// A small strict reader for the one shape a catalog has: an object whose
// members are strings. Messages and positions follow the program's JSON
// reading rules.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    Result<Catalog> read() {
        Catalog catalog;
        skip_space();
        if (at_end()) return error("EOF while parsing a value");
        if (peek() != '{') return error(peek() == '[' ? "invalid type: sequence, expected a map" : "expected value");
        ++pos_;
        skip_space();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_space();
                if (at_end()) return error("EOF while parsing an object");
                if (peek() == '}') return error("trailing comma");
                if (peek() != '"') return error("key must be a string");
                ++pos_;
                std::string key;
                if (auto s = read_string(key); !s) return std::unexpected(std::move(s.error()));
                skip_space();
                if (at_end()) return error("EOF while parsing an object");
                if (peek() != ':') return error("expected `:`");
                ++pos_;
                skip_space();
                if (at_end()) return error("EOF while parsing a value");
                if (peek() != '"') return invalid_value_type();
                ++pos_;
                std::string text;
                if (auto s = read_string(text); !s) return std::unexpected(std::move(s.error()));
                catalog.insert_or_assign(std::move(key), std::move(text));
                skip_space();
                if (at_end()) return error("EOF while parsing an object");
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (peek() == '}') {
                    ++pos_;
                    break;
                }
                return error("expected `,` or `}`");
            }
        }
        skip_space();
        if (!at_end()) return error("trailing characters");
        return catalog;
    }

private:
    bool at_end() const { return pos_ >= in_.size(); }
    char peek() const { return in_[pos_]; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // " at line L column C" for the byte just read (column 0 before the first
    // byte of a line).
    std::unexpected<Error> error(std::string message) const {
        size_t line = 1;
        size_t column = 0;
        size_t upto = pos_ < in_.size() ? pos_ + 1 : in_.size();
        for (size_t i = 0; i < upto; ++i) {
            if (in_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return fail(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }

    std::unexpected<Error> invalid_value_type() const {
        char c = peek();
        const char* found = c == '{' ? "map" : c == '[' ? "sequence" : c == 'n' ? "null" : nullptr;
        if (found) return error(std::string("invalid type: ") + found + ", expected a string");
        if (c == 't' || c == 'f') return error(std::string("invalid type: boolean `") + (c == 't' ? "true" : "false") +
                                               "`, expected a string");
        if (c == '-' || (c >= '0' && c <= '9')) return error("invalid type: number, expected a string");
        return error("expected value");
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    Result<uint32_t> read_hex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return error("EOF while parsing a string");
            int digit = hex_value(peek());
            if (digit < 0) return error("invalid escape");
            value = value * 16 + static_cast<uint32_t>(digit);
            ++pos_;
        }
        return value;
    }

    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the valid UTF-8 sequence starting at `pos_`, or 0.
    size_t utf8_length() const {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(in_[pos_ + i]); };
        unsigned char b0 = byte(0);
        size_t left = in_.size() - pos_;
        auto cont = [&](size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
        if (b0 < 0x80) return 1;
        if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
        if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            unsigned char b1 = byte(1);
            if (b0 == 0xE0 && b1 < 0xA0) return 0;
            if (b0 == 0xED && b1 >= 0xA0) return 0;
            return 3;
        }
        if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            unsigned char b1 = byte(1);
            if (b0 == 0xF0 && b1 < 0x90) return 0;
            if (b0 == 0xF4 && b1 >= 0x90) return 0;
            return 4;
        }
        return 0;
    }

    // Reads the rest of a string whose opening quote was consumed.
    Status read_string(std::string& out) {
        for (;;) {
            if (at_end()) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++pos_;
                if (at_end()) return error("EOF while parsing a string");
                char e = peek();
                ++pos_;
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        Result<uint32_t> unit = read_hex4();
                        if (!unit) return std::unexpected(std::move(unit.error()));
                        uint32_t cp = *unit;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
                                return error("unexpected end of hex escape");
                            }
                            pos_ += 2;
                            Result<uint32_t> low = read_hex4();
                            if (!low) return std::unexpected(std::move(low.error()));
                            if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return error("invalid escape");
                }
                continue;
            }
            size_t length = utf8_length();
            if (length == 0) return error("invalid unicode code point");
            out.append(in_.substr(pos_, length));
            pos_ += length;
        }
    }

    std::string_view in_;
    size_t pos_ = 0;
};

}  // namespace

Result<Catalog> read_catalog(std::string_view bytes) { return Reader(bytes).read(); }

}  // namespace dovu
