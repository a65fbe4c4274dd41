// The program's operator new and delete: the system's allocator with a count, so that tests can
// make any one allocation fail (FailHeapAllocation), and a refused allocation goes through the
// new-handler (process.cpp: OutOfMemory) as the language says. The count costs one relaxed
// atomic step per allocation, far below the allocator's own work.
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/process.h"

namespace kv::platform {
namespace {

std::atomic<long> allocations{0};
std::atomic<long> fail_at{-1};  // the allocation number that fails; -1: none

void* HeapAllocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    const long number = allocations.fetch_add(1, std::memory_order_relaxed);
    long armed = fail_at.load(std::memory_order_relaxed);
    void* block = nullptr;
    if (armed != number || !fail_at.compare_exchange_strong(armed, -1)) block = std::malloc(bytes);
    if (block != nullptr) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateNoThrow(std::size_t bytes) noexcept {
  try {
    return HeapAllocate(bytes);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void FailHeapAllocation(long skip) {
  fail_at.store(skip < 0 ? -1 : allocations.load() + skip, std::memory_order_relaxed);
}

long HeapAllocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace kv::platform

void* operator new(std::size_t bytes) { return kv::platform::HeapAllocate(bytes); }
void* operator new[](std::size_t bytes) { return kv::platform::HeapAllocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return kv::platform::AllocateNoThrow(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return kv::platform::AllocateNoThrow(bytes);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
