#pragma once
// The JSON bodies of a batch of imported notes, written on helper threads
// ahead of the inserts, which take them one by one in item order. A batch
// of a few items is written on the calling thread alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/parallel.hpp"
#include "store/store.hpp"

namespace dovu::store_detail {

class ImportBodies {
public:
    // Starts writing the JSON of the items' documents. The items must stay
    // in place, their documents unchanged until taken, while the object lives.
    explicit ImportBodies(const std::vector<ImportedNote>& items);
    // Stops the helpers and waits for them.
    ~ImportBodies();
    ImportBodies(const ImportBodies&) = delete;
    ImportBodies& operator=(const ImportBodies&) = delete;

    // About how many bytes the bodies take in all.
    std::size_t estimated_bytes() const { return estimated_bytes_; }

    // The caller has come to item `i` (ascending): the helpers keep a bounded
    // distance ahead of it.
    void reached(std::size_t i);
    // Item `i`'s body, as `document_to_json` writes it; written on this
    // thread when no helper has started it yet. Each item at most once.
    std::string take(std::size_t i);

private:
    void help();
    void write_part(std::size_t part);

    const std::vector<ImportedNote>& items_;
    std::vector<std::string> bodies_;
    std::size_t parts_ = 0;
    std::size_t estimated_bytes_ = 0;
    // Per part: 0 free, 1 being written, 2 written.
    std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
    std::atomic<std::size_t> next_{0};     // the next part a helper takes
    std::atomic<std::size_t> current_{0};  // the part the caller has come to
    std::atomic<bool> stop_{false};
    jobs::HelperThreads helpers_;
};

}  // namespace dovu::store_detail
