// ozmet::bench::HeapCounter: what the process allocates while one counter is
// alive, from every allocator in the process.
//
// The benchmark binaries replace malloc and its relatives with wrappers over
// glibc's own allocator, so the bytes that libyaml, the standard library and
// the library under test take are all seen, whether they come from malloc,
// calloc or operator new. The wrappers only count while a counter is alive,
// so timed loops run outside one and pay nothing. One counter at a time, on
// the benchmark's thread.
#ifndef OZMET_BENCH_HEAPCOUNTER_H
#define OZMET_BENCH_HEAPCOUNTER_H

#include <cstddef>
#include <cstdint>

namespace ozmet::bench {

class HeapCounter {
public:
  HeapCounter() noexcept;
  ~HeapCounter();
  HeapCounter(const HeapCounter &) = delete;
  HeapCounter &operator=(const HeapCounter &) = delete;

  // Allocation calls (malloc, calloc, realloc, aligned forms) since the
  // counter started.
  std::size_t allocations() const noexcept;
  // Bytes held now minus bytes held when the counter started; negative
  // when more was freed than allocated.
  std::int64_t liveBytes() const noexcept;
  // The largest liveBytes() seen since the counter started.
  std::int64_t peakBytes() const noexcept;
};

} // namespace ozmet::bench

#endif // OZMET_BENCH_HEAPCOUNTER_H
