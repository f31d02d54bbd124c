#pragma once
// A C++ file of the given number of lines, in blocks of ten that mix
// comments, templates, loops, literals and structs (no newline after the
// last line).

#include <string>

namespace dovu::bench {

inline std::string make_cpp_file(int lines) {
    std::string text;
    int n = 0;
    while (n < lines) {
        const std::string i = std::to_string(n);
        const std::string block[] = {
            "// Helper number " + i + " keeps a running total.",
            "template <typename T>",
            "static T accumulate_" + i + "(const std::vector<T>& values, T start = T{}) {",
            "    for (const auto& v : values) {",
            "        if (v > T{" + i + "}) start += v * 2; else start -= \"x\"[0];",
            "    }",
            "    return start; /* done */",
            "}",
            "struct Point" + i + " { int x = 0x" + i + "; double y = 1.5e3; bool ok = true; };",
            "",
        };
        for (const auto& line : block) {
            if (n++ >= lines) break;
            text += line;
            if (n < lines) text += '\n';
        }
    }
    return text;
}

}  // namespace dovu::bench
