#include "records/base64.hpp"

#include <array>

namespace dovu {
namespace {

constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = invalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto url_table = make_table(url_alphabet);
constexpr auto standard_table = make_table(standard_alphabet);

std::string encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (pad) out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Decodes `text` (already stripped of any padding) whose characters all belong
// to `table`.
Result<std::string> decode_symbols(std::string_view text, const std::array<std::uint8_t, 256>& table) {
    if (text.size() % 4 == 1) return fail("invalid base64 length");
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::uint8_t v = table[c];
        if (v == invalid) {
            if (c == '=') return fail("unexpected base64 padding at offset " + std::to_string(i));
            return fail("invalid base64 character at offset " + std::to_string(i));
        }
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Unused low bits of the last character must be zero, or two different
    // texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return fail("invalid last base64 character at offset " + std::to_string(text.size() - 1));
    }
    return out;
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size(), url_alphabet, false);
}
std::string encode_base64url(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), url_alphabet, false);
}
Result<std::string> decode_base64url(std::string_view text) {
    return decode_symbols(text, url_table);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size(), standard_alphabet, true);
}
std::string encode_base64(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), standard_alphabet, true);
}
Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return fail("invalid base64 length");
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view symbols = text.substr(0, text.size() - padding);
    // A third "=" (or one anywhere else) is refused by the symbol check below.
    return decode_symbols(symbols, standard_table);
}

}  // namespace dovu
