#pragma once
// The reference of a search as the sidebar benchmarks use it: a plain
// full-text scan of the same notes. Each note's alias, linked paths and block
// texts are lowered once beforehand (ASCII case, one text per note, one line
// each); a query is then looked for in every text with memmem, and the
// matching notes are listed in order.

#include <string.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace dovu::bench {

class FullTextScan {
public:
    explicit FullTextScan(const std::vector<Note>& notes) {
        std::vector<std::string_view> blocks;
        texts_.reserve(notes.size());
        for (const Note& note : notes) {
            std::string text;
            auto add = [&](std::string_view part) {
                for (const char c : part) text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                text.push_back('\n');
            };
            if (note.alias) add(*note.alias);
            for (const auto& path : note.paths) add(path.string());
            note.document.text_block_texts(blocks);
            for (const std::string_view block : blocks) add(block);
            texts_.push_back(std::move(text));
        }
    }

    // The notes whose text holds `query` (lowered as the texts are).
    std::vector<std::size_t> matches(std::string_view query) const {
        std::string lowered;
        for (const char c : query) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (::memmem(texts_[i].data(), texts_[i].size(), lowered.data(), lowered.size()) != nullptr)
                out.push_back(i);
        }
        return out;
    }

private:
    std::vector<std::string> texts_;
};

}  // namespace dovu::bench
