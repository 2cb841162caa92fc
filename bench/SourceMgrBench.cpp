// Source-manager queries against the size of what they search: lines in
// one buffer, and buffers in one manager. Each fits its curve to log N.
// Then a manager changed as an edited document's is, beside the same
// manager made afresh.
#include "Inputs.h"

#include "trelk/SourceMgr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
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

// A buffer over bytes it does not own, as a document's view of its text.
class View final : public TextBuffer {
public:
  explicit View(trelk::StringRef text) : TextBuffer(text.data(), text.size()) {}
  trelk::StringRef name() const override { return "/src/main.c"; }
};

// A manager of one text of state.range(2) bytes and state.range(1) buffers
// included from it, changed by what state.range(0) names: 0 made afresh,
// every buffer added again (the baseline); 1 its text replaced by one with
// a byte more or less in the middle (replaceBuffer); 2 one included buffer
// spliced out and a new one in (replaceBuffers).
void BM_EditedManager(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto count = static_cast<std::size_t>(state.range(1));
  const std::string texts[2] = {makeCodeLines(static_cast<std::size_t>(state.range(2))),
                                [&] {
                                  std::string edited = makeCodeLines(static_cast<std::size_t>(state.range(2)));
                                  edited.insert(edited.size() / 2, 1, 'x');
                                  return edited;
                                }()};
  const std::string included = "x = 1\n";
  const auto build = [&](const std::string &text) {
    auto sourceMgr = std::make_unique<SourceMgr>();
    sourceMgr->addBuffer(std::make_unique<View>(text), SMLoc());
    std::vector<SourceMgr::AddedBuffer> added;
    for (std::size_t i = 0; i < count; ++i)
      added.emplace_back(std::make_unique<View>(included),
                         SMLoc::fromPointer(text.data() + text.size() * i / count));
    sourceMgr->replaceBuffers(2, 0, std::move(added));
    // Sorted and linked, as after the first request.
    sourceMgr->FindBufferContainingLoc(SMLoc::fromPointer(text.data()));
    return sourceMgr;
  };
  std::unique_ptr<SourceMgr> sourceMgr = build(texts[0]);
  std::size_t current = 0;
  const std::size_t middle = texts[0].size() / 2;
  for (auto _ : state) {
    if (kind == 0) {
      sourceMgr = build(texts[current]);
    } else if (kind == 1) {
      const std::size_t next = 1 - current;
      sourceMgr->replaceBuffer(1, std::make_unique<View>(texts[next]), middle, current,
                               next);
      current = next;
    } else {
      std::vector<SourceMgr::AddedBuffer> added;
      added.emplace_back(std::make_unique<View>(included),
                         SMLoc::fromPointer(texts[0].data() + middle));
      sourceMgr->replaceBuffers(static_cast<unsigned>(count / 2 + 2), 1, std::move(added));
    }
    benchmark::DoNotOptimize(sourceMgr->FindBufferContainingLoc(
        SMLoc::fromPointer(texts[current].data() + middle)));
  }
}
BENCHMARK(BM_EditedManager)
    ->ArgNames({"change", "buffers", "text_bytes"})
    ->ArgsProduct({{0, 1, 2}, {1000, 100000}, {64 << 10, 16 << 20}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
