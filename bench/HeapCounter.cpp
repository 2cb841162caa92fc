#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

// glibc's allocator under its own names; the replacements below forward
// to it.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Relaxed atomics: counts are read on the thread that made them, and a
// stray allocation on another thread must not be a data race.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocationCount{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

// Usable sizes rather than requested ones, so that a block counts the same
// when it is freed, whoever allocated it.
void recordAllocation(void *pointer) noexcept {
  if (pointer == nullptr || !counting.load(std::memory_order_relaxed))
    return;
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
  const std::int64_t now =
      live.fetch_add(size, std::memory_order_relaxed) + size;
  if (now > peak.load(std::memory_order_relaxed))
    peak.store(now, std::memory_order_relaxed);
}

void recordRelease(void *pointer) noexcept {
  if (pointer == nullptr || !counting.load(std::memory_order_relaxed))
    return;
  live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                 std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(std::size_t size) {
  void *pointer = __libc_malloc(size);
  recordAllocation(pointer);
  return pointer;
}

void *calloc(std::size_t count, std::size_t size) {
  void *pointer = __libc_calloc(count, size);
  recordAllocation(pointer);
  return pointer;
}

void *realloc(void *pointer, std::size_t size) {
  recordRelease(pointer);
  void *moved = __libc_realloc(pointer, size);
  // A failed realloc keeps the old block, which then still counts.
  recordAllocation(moved != nullptr || size == 0 ? moved : pointer);
  return moved;
}

void free(void *pointer) {
  recordRelease(pointer);
  __libc_free(pointer);
}

void *memalign(std::size_t alignment, std::size_t size) {
  void *pointer = __libc_memalign(alignment, size);
  recordAllocation(pointer);
  return pointer;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void *pointer = memalign(alignment, size);
  if (pointer == nullptr)
    return ENOMEM;
  *out = pointer;
  return 0;
}

} // extern "C"

namespace ozmet::bench {

HeapCounter::HeapCounter() noexcept {
  allocationCount.store(0, std::memory_order_relaxed);
  live.store(0, std::memory_order_relaxed);
  peak.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

HeapCounter::~HeapCounter() { counting.store(false, std::memory_order_relaxed); }

std::size_t HeapCounter::allocations() const noexcept {
  return allocationCount.load(std::memory_order_relaxed);
}

std::int64_t HeapCounter::liveBytes() const noexcept {
  return live.load(std::memory_order_relaxed);
}

std::int64_t HeapCounter::peakBytes() const noexcept {
  return peak.load(std::memory_order_relaxed);
}

} // namespace ozmet::bench
