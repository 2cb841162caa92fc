// trelk::lsp::TextDocument: a one-character edit at a random place (apply
// and the index's update) beside a memmove of the bytes after the edit,
// which is what any contiguous text must pay; many changes in one apply
// beside one change. The texts are the code lines of the other benchmarks
// with an "é" in every 16th line; bench/node/ times the npm package
// vscode-languageserver-textdocument on the same shapes.
#include "Inputs.h"

#include "trelk/lsp/TextDocument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using trelk::lsp::PositionEncoding;
using trelk::lsp::Range;
using trelk::lsp::TextDocument;
using trelk::lsp::TextDocumentContentChangeEvent;

constexpr std::size_t kAccentEvery = 16;
constexpr std::size_t kPlaces = 1024;

// Random offsets of ASCII bytes of `text`, each not a line terminator.
std::vector<std::size_t> asciiPlaces(const std::string &text, std::size_t count) {
  ozmet::bench::Random random(text.size());
  std::vector<std::size_t> places;
  while (places.size() < count) {
    const std::size_t offset = random.between(0, text.size() - 1);
    if (static_cast<unsigned char>(text[offset]) < 0x80 && text[offset] != '\n')
      places.push_back(offset);
  }
  return places;
}

// An insertion of "x" at `at` and the change that removes it again.
struct EditPair {
  TextDocumentContentChangeEvent insertion;
  TextDocumentContentChangeEvent removal;
};

EditPair editAt(const TextDocument &document, std::size_t offset) {
  const trelk::lsp::Position at = document.position(offset, PositionEncoding::utf16);
  const trelk::lsp::Position after{at.line, at.character + 1};
  return {{Range{at, at}, "x"}, {Range{at, after}, ""}};
}

// The baseline: the memmoves that an insertion of one byte at each place
// and its removal make in a contiguous text.
void BM_MemmoveAfterEdit(benchmark::State &state) {
  std::string text = ozmet::bench::makeCodeLinesWithAccents(
      static_cast<std::size_t>(state.range(0)), kAccentEvery);
  const std::vector<std::size_t> places = asciiPlaces(text, kPlaces);
  text.push_back(' ');
  const std::size_t size = text.size() - 1;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t at = places[next++ % places.size()];
    std::memmove(&text[at + 1], &text[at], size - at);
    text[at] = 'x';
    benchmark::ClobberMemory();
    std::memmove(&text[at], &text[at + 1], size - at);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}

// One-character edits: each iteration inserts "x" at a random place and
// removes it again, two applies of one change each.
void BM_OneCharacterEdit(benchmark::State &state) {
  const std::string text = ozmet::bench::makeCodeLinesWithAccents(
      static_cast<std::size_t>(state.range(0)), kAccentEvery);
  TextDocument document(text, 1);
  std::vector<EditPair> edits;
  for (std::size_t offset : asciiPlaces(text, kPlaces))
    edits.push_back(editAt(document, offset));
  std::size_t next = 0;
  for (auto _ : state) {
    const EditPair &edit = edits[next++ % edits.size()];
    benchmark::DoNotOptimize(document.apply({edit.insertion}, PositionEncoding::utf16));
    benchmark::DoNotOptimize(document.apply({edit.removal}, PositionEncoding::utf16));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
  if (document.text() != text)
    state.SkipWithError("the edits did not put the text back");
}

// `range(1)` insertions at random places in one apply, then their removals
// (from the last one back) in another; items are changes. With range(2)
// set, the places come in text order, as a formatter sends its edits.
void BM_ChangesInOneApply(benchmark::State &state) {
  const std::string text = ozmet::bench::makeCodeLinesWithAccents(
      static_cast<std::size_t>(state.range(0)), kAccentEvery);
  TextDocument document(text, 1);
  const auto count = static_cast<std::size_t>(state.range(1));
  std::vector<TextDocumentContentChangeEvent> insertions;
  std::vector<TextDocumentContentChangeEvent> removals;
  std::vector<std::size_t> places = asciiPlaces(text, count);
  if (state.range(2) != 0)
    std::sort(places.begin(), places.end());
  for (std::size_t offset : places) {
    EditPair edit = editAt(document, offset);
    insertions.push_back(std::move(edit.insertion));
    removals.insert(removals.begin(), std::move(edit.removal));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(document.apply(insertions, PositionEncoding::utf16));
    benchmark::DoNotOptimize(document.apply(removals, PositionEncoding::utf16));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * count));
  if (document.text() != text)
    state.SkipWithError("the edits did not put the text back");
}

void documentSizes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgName("bytes")->Arg(10 << 10)->Arg(1 << 20)->Arg(16 << 20);
  benchmark->Unit(benchmark::kMicrosecond);
}

void changeCounts(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"bytes", "changes", "in_order"});
  for (std::int64_t changes : {1, 10, 100, 1000, 10000})
    benchmark->Args({1 << 20, changes, 0});
  for (std::int64_t changes : {100, 10000})
    benchmark->Args({1 << 20, changes, 1});
  benchmark->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_MemmoveAfterEdit)->Apply(documentSizes);
BENCHMARK(BM_OneCharacterEdit)->Apply(documentSizes);
BENCHMARK(BM_ChangesInOneApply)->Apply(changeCounts);
BENCHMARK_MAIN();
