#include "platform/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dovu::platform {

namespace {

constexpr int kBulkTopPad = 64 << 20;
constexpr int kUsualTopPad = 128 << 10;
constexpr int kHeapBlockLimit = 32 << 20;
constexpr int kKeptHeapTop = 64 << 20;
// A thread heap of the allocator is at most this large and starts at a
// multiple of its size (the allocator finds a heap's arena by rounding an
// address down). The kernel joins neighbouring mappings of the same kind into
// one: a heap made beside another thread's heap or a thread stack is then a
// part of a larger mapping, and only that part is advised.
constexpr std::uintptr_t kThreadHeapLimit = std::uintptr_t{64} << 20;

[[maybe_unused]] std::string read_own_maps() {
    std::string text;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string_view name;  // empty for an anonymous mapping
};

// One line of /proc/self/maps: "start-end perms offset dev inode [name]".
[[maybe_unused]] bool parse_mapping(std::string_view line, Mapping& out) {
    const char* p = line.data();
    const char* end = p + line.size();
    auto hex = [&](std::uintptr_t& value) {
        auto [next, ec] = std::from_chars(p, end, value, 16);
        if (ec != std::errc()) return false;
        p = next;
        return true;
    };
    if (!hex(out.start) || p == end || *p++ != '-' || !hex(out.end)) return false;
    // Skip the four fields after the range; the name, if any, follows.
    for (int field = 0; field < 4; ++field) {
        while (p < end && *p == ' ') ++p;
        while (p < end && *p != ' ') ++p;
    }
    while (p < end && *p == ' ') ++p;
    out.name = std::string_view(p, static_cast<std::size_t>(end - p));
    return true;
}

}  // namespace

BulkAllocationScope::BulkAllocationScope() {
    ::mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    ::mallopt(M_TOP_PAD, kBulkTopPad);
}

BulkAllocationScope::~BulkAllocationScope() {
    ::mallopt(M_TOP_PAD, kUsualTopPad);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapTop);
}

void prefer_huge_pages_for_thread_heap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep their own reserves; advice there would
    // only inflate them.
    return;
#else
    // The mapping advised last by this thread: while new blocks still come
    // from it, there is nothing to do.
    thread_local std::uintptr_t advised_start = 0;
    thread_local std::uintptr_t advised_end = 0;
    void* probe = std::malloc(64);
    if (probe == nullptr) return;
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    if (at >= advised_start && at < advised_end) return;
    const std::string maps = read_own_maps();
    std::string_view rest = maps;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        Mapping mapping;
        if (!parse_mapping(line, mapping) || at < mapping.start || at >= mapping.end) continue;
        std::uintptr_t start = mapping.start, end = mapping.end;
        if (mapping.name.empty()) {
            const std::uintptr_t heap_start = at & ~(kThreadHeapLimit - 1);
            start = std::max(start, heap_start);
            end = std::min(end, heap_start + kThreadHeapLimit);
        } else if (mapping.name != "[heap]") {
            return;
        }
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0) {
            advised_start = start;
            advised_end = end;
        }
        return;
    }
#endif
}

void prefer_huge_pages_for(void* data, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)data;
    (void)bytes;
#else
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (data != nullptr && first < last)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void return_free_memory() { (void)::malloc_trim(0); }

}  // namespace dovu::platform
