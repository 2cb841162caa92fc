// Source-manager queries against the size of what they search: lines in
// one buffer, and buffers in one manager. Each fits its curve to log N.
#include "Inputs.h"

#include "trelk/SourceMgr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ozmet::bench::makeCodeLines;
using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::TextBuffer;

constexpr std::size_t kQueries = 4096;

// Random locations in `text`, the same for every text of its size.
std::vector<SMLoc> randomLocations(trelk::StringRef text) {
  ozmet::bench::Random random(text.size());
  std::vector<SMLoc> locations;
  for (std::size_t i = 0; i < kQueries; ++i)
    locations.push_back(
        SMLoc::fromPointer(text.data() + random.between(0, text.size() - 1)));
  return locations;
}

void BM_GetLineAndColumn(benchmark::State &state) {
  SourceMgr sourceMgr;
  std::string text = makeCodeLines(static_cast<std::size_t>(state.range(0)));
  const auto lines = static_cast<std::int64_t>(
      std::count(text.begin(), text.end(), '\n'));
  sourceMgr.addBuffer(TextBuffer::fromString(std::move(text), "/src/big.c"),
                      SMLoc());
  const auto locations = randomLocations(sourceMgr.buffer(1).text());
  // The line table is built on the first query, outside the timing.
  benchmark::DoNotOptimize(sourceMgr.getLineAndColumn(locations.front(), 1));
  for (auto _ : state)
    for (SMLoc loc : locations)
      benchmark::DoNotOptimize(sourceMgr.getLineAndColumn(loc, 0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(locations.size()));
  state.SetComplexityN(lines);
}
BENCHMARK(BM_GetLineAndColumn)
    ->ArgName("buffer_bytes")
    ->RangeMultiplier(16)
    ->Range(64 << 10, 64 << 20)
    ->Complexity(benchmark::oLogN);

void BM_FindBufferContainingLoc(benchmark::State &state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  SourceMgr sourceMgr;
  for (std::size_t i = 0; i < count; ++i)
    sourceMgr.addBuffer(TextBuffer::fromString(makeCodeLines(256),
                                               "/src/part" + std::to_string(i)),
                        SMLoc());
  ozmet::bench::Random random(count);
  std::vector<SMLoc> locations;
  for (std::size_t i = 0; i < kQueries; ++i) {
    const trelk::StringRef text =
        sourceMgr.buffer(static_cast<unsigned>(random.between(1, count))).text();
    locations.push_back(
        SMLoc::fromPointer(text.data() + random.between(0, text.size() - 1)));
  }
  for (auto _ : state)
    for (SMLoc loc : locations)
      benchmark::DoNotOptimize(sourceMgr.FindBufferContainingLoc(loc));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(locations.size()));
  state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(BM_FindBufferContainingLoc)
    ->ArgName("buffers")
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Complexity(benchmark::oLogN);

} // namespace

BENCHMARK_MAIN();
