#pragma once
// Small helpers shared by the plug-in tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "error/error.hpp"

namespace dovu::test {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The failure's full text, or "(success)".
template <class T>
std::string failure_of(const Result<T>& r) {
    return r ? std::string("(success)") : r.error().one_line();
}

}  // namespace dovu::test
