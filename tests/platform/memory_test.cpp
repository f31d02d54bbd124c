#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/memory.hpp"

using namespace dovu::platform;

namespace {

// The "VmFlags" line of the mapping in /proc/self/smaps that holds `at`.
std::string flags_of_mapping_holding(const void* at) {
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
