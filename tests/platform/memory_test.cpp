#include <gtest/gtest.h>

#include <sys/mman.h>

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.hpp"

using namespace dovu::platform;

namespace {

// The "VmFlags" line of the mapping in /proc/self/smaps that holds `at`.
[[maybe_unused]] std::string flags_of_mapping_holding(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find('-') < line.find(' ')) {
            inside = address >= start && address < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line + " ";
    }
    return {};
}

// The range of the mapping in /proc/self/maps that holds `at`.
std::pair<std::uintptr_t, std::uintptr_t> bounds_of_mapping_holding(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && address >= start && address < end)
            return {start, end};
    }
    return {0, 0};
}

}  // namespace

// The advice goes to the mapping of the calling thread's own heap, and only
// there: a thread beside it that does not ask keeps ordinary pages.
TEST(BulkAllocation, HugePagesAreAdvisedForTheCallingThreadsHeapOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own heaps";
#else
    BulkAllocationScope bulk;
    std::string advised, plain;
    std::barrier both_allocated(2);
    std::thread asking([&] {
        prefer_huge_pages_for_thread_heap();
        void* block = std::malloc(4096);
        both_allocated.arrive_and_wait();
        advised = flags_of_mapping_holding(block);
        std::free(block);
    });
    std::thread other([&] {
        void* block = std::malloc(4096);
        both_allocated.arrive_and_wait();
        plain = flags_of_mapping_holding(block);
        std::free(block);
    });
    asking.join();
    other.join();
    ASSERT_FALSE(advised.empty());
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(advised.find(" hg "), std::string::npos) << advised;
    EXPECT_EQ(plain.find(" hg "), std::string::npos) << plain;
#endif
}

// The kernel joins a heap with an anonymous mapping of the same kind right
// beside it (another thread's heap, which the allocator maps as it maps this
// one: without reserving swap) into one mapping. The heap is still advised,
// and only the heap: the neighbour keeps ordinary pages.
//
// Run in a fresh process: a thread there gets a heap of its own, where here
// it could be given the heap of a thread of an earlier test, advised already.
namespace {

[[noreturn, maybe_unused]] void advise_a_heap_joined_with_its_neighbour() {
    BulkAllocationScope bulk;
    constexpr std::size_t kNeighbour = std::size_t{8} << 20;
    std::string heap_flags, neighbour_flags;
    bool placed = false, joined = false;
    std::thread asking([&] {
        char* block = static_cast<char*>(std::malloc(4096));
        block[0] = 1;
        const auto [start, end] = bounds_of_mapping_holding(block);
        void* neighbour = MAP_FAILED;
        for (std::uintptr_t place : {end, start - kNeighbour}) {
            neighbour = ::mmap(reinterpret_cast<void*>(place), kNeighbour, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
            if (neighbour != MAP_FAILED && neighbour == reinterpret_cast<void*>(place)) break;
            if (neighbour != MAP_FAILED) ::munmap(neighbour, kNeighbour);
            neighbour = MAP_FAILED;
        }
        if (neighbour != MAP_FAILED) {
            placed = true;
            static_cast<char*>(neighbour)[0] = 1;
            joined = bounds_of_mapping_holding(neighbour) == bounds_of_mapping_holding(block);
            prefer_huge_pages_for_thread_heap();
            heap_flags = flags_of_mapping_holding(block);
            neighbour_flags = flags_of_mapping_holding(neighbour);
            ::munmap(neighbour, kNeighbour);
        }
        std::free(block);
    });
    asking.join();
    if (!placed || !joined) {
        std::fprintf(stderr, "%s\n", placed ? "the kernel kept the neighbour apart" : "no free room beside the heap");
        std::_Exit(2);
    }
    const bool heap_advised = heap_flags.find(" hg ") != std::string::npos;
    const bool neighbour_advised = neighbour_flags.find(" hg ") != std::string::npos;
    std::fprintf(stderr, "heap: %s\nneighbour: %s\n", heap_flags.c_str(), neighbour_flags.c_str());
    std::_Exit(heap_advised && !neighbour_advised ? 0 : 1);
}

}  // namespace

TEST(BulkAllocation, AHeapJoinedWithItsNeighbourIsAdvisedAlone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own heaps";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(advise_a_heap_joined_with_its_neighbour(), ::testing::ExitedWithCode(0), "");
#endif
}

// A thread that fills more than one heap: the next heap has ordinary pages
// until the thread asks again, which advises it (a heap advised before does
// not hide the new one).
TEST(BulkAllocation, TheHeapAfterAFullOneIsAdvisedWhenAskedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own heaps";
#else
    BulkAllocationScope bulk;
    std::string first, before_asking, after_asking;
    std::thread filling([&] {
        prefer_huge_pages_for_thread_heap();
        std::vector<void*> blocks;
        blocks.push_back(std::malloc(4096));
        first = flags_of_mapping_holding(blocks.back());
        prefer_huge_pages_for_thread_heap();
        // 1 MiB blocks (inside the heaps while the scope exists) until one
        // lies in a mapping that the first block's heap is not.
        const auto [start, end] = bounds_of_mapping_holding(blocks.back());
        void* outside = nullptr;
        for (int i = 0; i < 200 && outside == nullptr; ++i) {
            void* block = std::malloc(1 << 20);
            blocks.push_back(block);
            const auto at = reinterpret_cast<std::uintptr_t>(block);
            if (at < start || at >= end) outside = block;
        }
        if (outside != nullptr) {
            before_asking = flags_of_mapping_holding(outside);
            prefer_huge_pages_for_thread_heap();
            blocks.push_back(std::malloc(4096));
            after_asking = flags_of_mapping_holding(blocks.back());
        }
        for (void* block : blocks) std::free(block);
    });
    filling.join();
    EXPECT_NE(first.find(" hg "), std::string::npos) << first;
    ASSERT_FALSE(before_asking.empty()) << "the thread's heap never moved on";
    EXPECT_EQ(before_asking.find(" hg "), std::string::npos) << before_asking;
    EXPECT_NE(after_asking.find(" hg "), std::string::npos) << after_asking;
#endif
}
