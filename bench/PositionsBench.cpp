// Position encodings: building a trelk::lsp::LineIndex beside a memchr count
// of the same text's line feeds; a conversion beside getLineAndColumn on
// the same locations; and conversions on one line as its characters that
// are not ASCII grow in number.
#include "HeapCounter.h"
#include "Inputs.h"

#include "trelk/SourceMgr.h"
#include "trelk/lsp/PositionEncoding.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ozmet::bench::makeCodeLinesWithAccents;
using trelk::SMLoc;
using trelk::lsp::LineIndex;
using trelk::lsp::Position;
using trelk::lsp::PositionEncoding;

constexpr std::size_t kQueries = 4096;

std::vector<std::size_t> randomOffsets(std::size_t size) {
  ozmet::bench::Random random(size);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < kQueries; ++i)
    offsets.push_back(random.between(0, size - 1));
  return offsets;
}

void setBytes(benchmark::State &state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// The baseline of the build: every line feed found by memchr and counted.
void BM_MemchrLineFeedCount(benchmark::State &state) {
  const std::string text = makeCodeLinesWithAccents(static_cast<std::size_t>(state.range(0)), 0);
  for (auto _ : state) {
    std::size_t count = 0;
    const char *p = text.data();
    const char *end = p + text.size();
    while (const void *hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++count;
      p = static_cast<const char *>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  setBytes(state, text.size());
}

// Building the index; range(1) puts one "é" in every range(1)-th line.
void BM_LineIndexBuild(benchmark::State &state) {
  const std::string text = makeCodeLinesWithAccents(static_cast<std::size_t>(state.range(0)),
                                    static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    LineIndex index(text);
    benchmark::DoNotOptimize(index);
  }
  setBytes(state, text.size());
  ozmet::bench::HeapCounter heap;
  const LineIndex index(text);
  state.counters["index_bytes_per_line"] =
      static_cast<double>(heap.liveBytes()) /
      static_cast<double>(index.lineCount());
}

void buildArguments(benchmark::internal::Benchmark *b) {
  b->ArgNames({"bytes", "accent_every"});
  for (std::int64_t bytes : {1 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20})
    b->Args({bytes, 0});
  b->Args({1 << 20, 8});
  b->Args({1 << 20, 1});
}
BENCHMARK(BM_MemchrLineFeedCount)
    ->ArgName("bytes")
    ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_LineIndexBuild)->Apply(buildArguments);

// The baseline of a conversion: the source manager's line and column of
// the same locations in the same text.
void BM_GetLineAndColumnBaseline(benchmark::State &state) {
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(trelk::TextBuffer::fromString(
                          makeCodeLinesWithAccents(static_cast<std::size_t>(state.range(0)), 0),
                          "/src/big.c"),
                      SMLoc());
  const trelk::StringRef text = sourceMgr.buffer(1).text();
  std::vector<SMLoc> locations;
  for (std::size_t offset : randomOffsets(text.size()))
    locations.push_back(SMLoc::fromPointer(text.data() + offset));
  benchmark::DoNotOptimize(sourceMgr.getLineAndColumn(locations.front(), 1));
  for (auto _ : state)
    for (SMLoc loc : locations)
      benchmark::DoNotOptimize(sourceMgr.getLineAndColumn(loc, 1));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(locations.size()));
}

// Offsets to UTF-16 positions, ASCII lines.
void BM_OffsetToPosition(benchmark::State &state) {
  const std::string text = makeCodeLinesWithAccents(static_cast<std::size_t>(state.range(0)), 0);
  const LineIndex index(text);
  const std::vector<std::size_t> offsets = randomOffsets(text.size());
  for (auto _ : state)
    for (std::size_t offset : offsets)
      benchmark::DoNotOptimize(index.position(offset, PositionEncoding::utf16));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(offsets.size()));
}

// UTF-16 positions to offsets, what an edit or a request pays: on ASCII
// lines (accent_every 0), or with an "é" in every range(1)-th line.
void BM_PositionToOffset(benchmark::State &state) {
  const std::string text = makeCodeLinesWithAccents(static_cast<std::size_t>(state.range(0)),
                                                    static_cast<std::size_t>(state.range(1)));
  const LineIndex index(text);
  std::vector<Position> positions;
  for (std::size_t offset : randomOffsets(text.size()))
    positions.push_back(index.position(offset, PositionEncoding::utf16));
  for (auto _ : state)
    for (const Position &position : positions)
      benchmark::DoNotOptimize(index.offset(position, PositionEncoding::utf16));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(positions.size()));
}
BENCHMARK(BM_GetLineAndColumnBaseline)->ArgName("bytes")->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_OffsetToPosition)->ArgName("bytes")->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_PositionToOffset)
    ->ArgNames({"bytes", "accent_every"})
    ->Args({64 << 10, 0})
    ->Args({16 << 20, 0})
    ->Args({10 << 10, 16})
    ->Args({1 << 20, 16})
    ->Args({16 << 20, 16});

// One line of `count` characters that are not ASCII, each after an ASCII
// byte so that no two share a run: the worst case for a line's search.
struct WideLine {
  std::string text;
  LineIndex index;
  std::vector<std::size_t> offsets;
  std::vector<Position> positions;

  explicit WideLine(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      text += i % 2 ? "a\xF0\x9F\x98\x80" : "a\xC3\xA9";
    index = LineIndex(text);
    offsets = randomOffsets(text.size());
    for (std::size_t offset : offsets)
      positions.push_back(index.position(offset, PositionEncoding::utf16));
  }
};

void BM_WideLineOffsetToPosition(benchmark::State &state) {
  const WideLine line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    for (std::size_t offset : line.offsets)
      benchmark::DoNotOptimize(line.index.position(offset, PositionEncoding::utf16));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.offsets.size()));
  state.SetComplexityN(state.range(0));
}

void BM_WideLinePositionToOffset(benchmark::State &state) {
  const WideLine line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    for (const Position &position : line.positions)
      benchmark::DoNotOptimize(line.index.offset(position, PositionEncoding::utf16));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.positions.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WideLineOffsetToPosition)
    ->ArgName("wide_characters")
    ->RangeMultiplier(8)
    ->Range(8, 1 << 18)
    ->Complexity(benchmark::oLogN);
BENCHMARK(BM_WideLinePositionToOffset)
    ->ArgName("wide_characters")
    ->RangeMultiplier(8)
    ->Range(8, 1 << 18)
    ->Complexity(benchmark::oLogN);

} // namespace
BENCHMARK_MAIN();
