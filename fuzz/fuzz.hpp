#pragma once
// Shared pieces of the fuzz targets: the entry point's signature, the check
// that stops a run when a property fails, and the round-trip check of a
// reader against its writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utf8/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional: run once before the first input (and, under AFL++, before the
// fork server starts, so every child inherits what it loaded).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace dovu::fuzz {

// Prints what failed and aborts, so both the regression program and the
// fuzzer see a crash.
[[noreturn]] void failed(const char* what, const char* file, int line);

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The lines of `text` (split at "\n"; a last empty line is left out).
inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Reads `input`; when that succeeds, what the writer makes of the value must
// be valid UTF-8, read back, and be written again byte for byte the same
// (and the value read back must equal the first one where values compare).
template <class Read, class Write>
void check_round_trip(std::string_view input, Read read, Write write);

}  // namespace dovu::fuzz

#define FUZZ_CHECK(condition, what) \
    ((condition) ? void() : ::dovu::fuzz::failed(what, __FILE__, __LINE__))

template <class Read, class Write>
void dovu::fuzz::check_round_trip(std::string_view input, Read read, Write write) {
    auto first = read(input);
    if (!first) {
        FUZZ_CHECK(utf8::is_valid(first.error().one_line()), "error text is valid UTF-8");
        return;
    }
    const std::string written = write(*first);
    FUZZ_CHECK(utf8::is_valid(written), "written value is valid UTF-8");
    auto again = read(written);
    FUZZ_CHECK(again.has_value(), "written value reads back");
    FUZZ_CHECK(write(*again) == written, "value read back writes the same bytes");
    if constexpr (requires { *first == *again; }) {
        FUZZ_CHECK(*first == *again, "value read back equals the value read");
    }
}
