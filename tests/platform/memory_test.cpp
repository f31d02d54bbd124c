#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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
        std::uintptr_t start = 0, end = 0;
        {
            std::ifstream maps("/proc/self/maps");
            const auto at = reinterpret_cast<std::uintptr_t>(blocks.back());
            for (std::string line; std::getline(maps, line);) {
                std::uintptr_t s = 0, e = 0;
                if (std::sscanf(line.c_str(), "%lx-%lx", &s, &e) == 2 && at >= s && at < e) {
                    start = s;
                    end = e;
                }
            }
        }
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
