#pragma once
// Memory for bulk loading. On some machines (virtual machines whose
// hypervisor shadows the guest's page tables) the first touch of every fresh
// 4 KiB page costs tens of microseconds, and such faults do not run in
// parallel; a load that builds tens of megabytes of small objects then
// spends most of its time in them. A 2 MiB transparent huge page costs about
// as much as a few small ones and faults in parallel on several threads.
// These helpers let a load take its memory from the allocator in large steps
// backed by huge pages. Both are advice: where the system has no huge pages
// or the allocator is another one, nothing changes but speed.

#include <cstddef>

namespace dovu::platform {

// A process-wide allocator setting, made by a program's main around a bulk
// load: while the scope exists, the allocator's heaps grow in steps of
// 64 MiB (a heap made meanwhile for a new thread is that large at once) and
// blocks up to 32 MiB come from the heaps instead of mappings of their own.
// Afterwards heaps grow in their usual small steps again; blocks up to 32 MiB
// stay in the heaps (up to 64 MiB of free heap top is kept), where the
// allocator's own adjustment would take them after the first large free,
// so a large buffer made again later does not fault its pages in anew.
class BulkAllocationScope {
public:
    BulkAllocationScope();
    ~BulkAllocationScope();
    BulkAllocationScope(const BulkAllocationScope&) = delete;
    BulkAllocationScope& operator=(const BulkAllocationScope&) = delete;
};

// Asks for huge pages behind the heap that the calling thread allocates
// from: the process's break heap, or the thread heap (64 MiB, at a multiple
// of its size) inside the anonymous mapping that holds it. For a thread that is about to fill memory
// with many small objects; best made inside a `BulkAllocationScope`, where a
// new thread's heap is large from the start. Cheap to call again while the
// thread fills memory: once its heap is full the allocator moves on to a new
// one, which is advised on the next call; a heap already advised costs one
// small allocation.
void prefer_huge_pages_for_thread_heap();

// Gives the free memory of every heap of the allocator back to the system
// (after a burst of large buffers that are gone again, so the process does
// not keep their pages for good).
void return_free_memory();

// Asks for huge pages behind the whole 2 MiB pages inside [data, data +
// bytes) of one block that is about to be filled (a large array).
void prefer_huge_pages_for(void* data, std::size_t bytes);

}  // namespace dovu::platform
