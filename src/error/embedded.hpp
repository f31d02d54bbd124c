#pragma once
// Access to data files embedded by the build (cmake: dovu_embed).
#include <string_view>

#define DOVU_EMBEDDED(sym)                                    \
    extern "C" const char sym##_begin[];                      \
    extern "C" const char sym##_end[];                        \
    inline std::string_view sym##_view() {                    \
        return std::string_view(sym##_begin, static_cast<size_t>(sym##_end - sym##_begin)); \
    }
