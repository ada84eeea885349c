/*
 * Replaces the global operator new and delete with versions that add one to an atomic counter
 * before they ask malloc or aligned_alloc for memory, and hands that count to tests through
 * AllocationCount.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure here, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

// aligned_alloc wants a size that is a multiple of the alignment.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto bytes = static_cast<std::size_t>(alignment);
    // Rounds up: 24 bytes at alignment 16 give (24 + 15) / 16 * 16 = 32. An empty request takes
    // one whole alignment unit.
    const std::size_t rounded = (size == 0 ? bytes : (size + bytes - 1) / bytes * bytes);
    if (void* memory = std::aligned_alloc(bytes, rounded)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// The array and nothrow forms of the C++ library call these.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace kestrovix_test {

std::uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace kestrovix_test
