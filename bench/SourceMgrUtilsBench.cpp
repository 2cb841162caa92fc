// The source-location utilities: token ranges beside strlen over the same
// bytes, doc comments at the end of a small and a large buffer, include
// records from small and large main files, and include locations that
// follow no quoted name beside one search over their main file.
#include "Inputs.h"

#include "lsp/SourceMgrUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ozmet::bench::makeCodeLines;
using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::TextBuffer;

enum TokenKind { kIdentifier, kStringLiteral };

// One token of `length` bytes followed by ';', the end of the text.
std::string makeToken(TokenKind kind, std::size_t length) {
  std::string token;
  if (kind == kIdentifier) {
    constexpr std::string_view kBytes =
        "parse_Declaration_Of_Value_0123456789_with_Long_Name_";
    while (token.size() < length)
      token += kBytes[token.size() % kBytes.size()];
  } else {
    // Every escape the scanner steps over, among plain text.
    constexpr std::string_view kPiece = "text \\n\\t\\\"quoted\\\" \\41\\\\ ";
    token = '"';
    while (token.size() + kPiece.size() + 1 < length)
      token += kPiece;
    token.resize(std::max(token.size(), length - 1), 'x');
    token += '"';
  }
  return token + ";";
}

// The token of the benchmark's shape: its kind, then its length.
std::string makeToken(const benchmark::State &state) {
  return makeToken(static_cast<TokenKind>(state.range(0)),
                   static_cast<std::size_t>(state.range(1)));
}

void countTokenBytes(benchmark::State &state, const std::string &text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_TokenRange(benchmark::State &state) {
  const std::string text = makeToken(state);
  const SMLoc start = SMLoc::fromPointer(text.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(ozmet::lsp::convertTokenLocToRange(start, ""));
  countTokenBytes(state, text);
}

// The fastest possible forward scan of the same bytes.
void BM_Strlen(benchmark::State &state) {
  const std::string text = makeToken(state);
  const char *start = text.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(start);
    benchmark::DoNotOptimize(std::strlen(start));
  }
  countTokenBytes(state, text);
}

void tokenShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"kind", "bytes"});
  for (int kind : {kIdentifier, kStringLiteral})
    for (int bytes : {64, 4096, 1 << 20})
      benchmark->Args({kind, bytes});
}

BENCHMARK(BM_TokenRange)->Apply(tokenShapes);
BENCHMARK(BM_Strlen)->Apply(tokenShapes);

// A buffer of `bytes` bytes whose last lines are a five-line comment block
// and the declaration it documents; returns the declaration's offset.
std::size_t addDocumentedBuffer(SourceMgr &sourceMgr, std::size_t bytes) {
  constexpr std::string_view kTail = "/// Computes the value of a node.\n"
                                     "// It walks the children first,\n"
                                     "//   then the node itself.\n"
                                     "//\n"
                                     "// Returns zero for an empty node.\n"
                                     "int computeValue(Node *node);\n";
  std::string text = makeCodeLines(bytes - kTail.size());
  const std::size_t declaration = text.size() + kTail.rfind("int");
  text += kTail;
  sourceMgr.addBuffer(TextBuffer::fromString(std::move(text), "/src/node.c"),
                      SMLoc());
  return declaration;
}

void BM_DocComment(benchmark::State &state) {
  SourceMgr sourceMgr;
  const std::size_t offset =
      addDocumentedBuffer(sourceMgr, static_cast<std::size_t>(state.range(0)));
  const SMLoc loc =
      SMLoc::fromPointer(sourceMgr.buffer(1).text().data() + offset);
  for (auto _ : state)
    benchmark::DoNotOptimize(ozmet::lsp::extractSourceDocComment(sourceMgr, loc));
}
BENCHMARK(BM_DocComment)->ArgName("buffer_bytes")->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);

enum NameKind { kQuotedNames, kNoQuotedNames };

// A main file of about `mainBytes` bytes with `includes` included buffers.
// The directives are spread evenly over the file; where the file is too
// small to hold one per buffer, the buffers share the directives. With
// kNoQuotedNames the text holds no '"' at all and each include location
// follows an angle-bracketed name, so no record is made.
std::unique_ptr<SourceMgr>
makeIncludingSourceMgr(std::size_t mainBytes, std::size_t includes,
                       NameKind names = kQuotedNames) {
  const std::size_t directives =
      std::min(includes, std::max<std::size_t>(1, mainBytes / 128));
  const std::size_t codeBetween = mainBytes / directives - 40;
  std::string text;
  text.reserve(mainBytes + 4096);
  std::vector<std::size_t> afterQuotes;
  for (std::size_t d = 0; d < directives; ++d) {
    std::string code = makeCodeLines(codeBetween);
    if (names == kNoQuotedNames) {
      std::replace(code.begin(), code.end(), '"', '\'');
      text += code + "#include <detail/header_" + std::to_string(d) + ".h>";
    } else {
      text += code + "#include \"detail/header_" + std::to_string(d) + ".h\"";
    }
    afterQuotes.push_back(text.size());
    text += '\n';
  }
  auto sourceMgr = std::make_unique<SourceMgr>();
  sourceMgr->addBuffer(TextBuffer::fromString(std::move(text), "/src/main.c"),
                       SMLoc());
  const char *mainStart = sourceMgr->buffer(1).text().data();
  ozmet::bench::Random random(includes);
  for (std::size_t i = 0; i < includes; ++i) {
    // Some names carry a ".." component, as includes relative to a
    // directory often do.
    std::string name = ozmet::bench::makePath(random, random.between(40, 90));
    if (i % 4 == 0)
      name.insert(name.find('/', 1), "/detail/..");
    sourceMgr->addBuffer(
        TextBuffer::fromString("int declared;\n", std::move(name)),
        SMLoc::fromPointer(mainStart + afterQuotes[i % directives]));
  }
  return sourceMgr;
}

// The manager of the benchmark's shape: the main file's size, then the
// number of included buffers.
std::unique_ptr<SourceMgr>
makeIncludingSourceMgr(const benchmark::State &state,
                       NameKind names = kQuotedNames) {
  return makeIncludingSourceMgr(static_cast<std::size_t>(state.range(0)),
                                static_cast<std::size_t>(state.range(1)),
                                names);
}

void countRecords(benchmark::State &state, std::size_t records) {
  state.counters["records"] = static_cast<double>(records);
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(records),
      benchmark::Counter::kIsIterationInvariantRate |
          benchmark::Counter::kInvert);
}

// Later calls: the main file's line table is built already.
void BM_GatherIncludeFiles(benchmark::State &state) {
  const auto sourceMgr = makeIncludingSourceMgr(state);
  std::size_t records = 0;
  {
    trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 0> warm;
    ozmet::lsp::gatherIncludeFiles(*sourceMgr, warm);
    records = warm.size();
  }
  for (auto _ : state) {
    trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 0> includes;
    ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
    benchmark::DoNotOptimize(includes.data());
  }
  countRecords(state, records);
}

// The first call on a fresh manager, which also builds the main file's
// line table.
void BM_GatherIncludeFilesFirstCall(benchmark::State &state) {
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sourceMgr = makeIncludingSourceMgr(state);
    trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 0> includes;
    state.ResumeTiming();
    ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
    state.PauseTiming();
    records = includes.size();
    includes.clear();
    sourceMgr.reset();
    state.ResumeTiming();
  }
  countRecords(state, records);
}

void includeShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"main_bytes", "includes"})->Unit(benchmark::kMicrosecond);
  for (int mainBytes : {1 << 10, 64 << 20})
    for (int includes : {10, 1000, 10000})
      benchmark->Args({mainBytes, includes});
}

BENCHMARK(BM_GatherIncludeFiles)->Apply(includeShapes);
BENCHMARK(BM_GatherIncludeFilesFirstCall)->Apply(includeShapes);

// Include locations in a 64 MB main file that follow no quoted name: the
// search for an opening quote finds none, and the whole call should cost
// about one backwards pass over the text however many locations there are.
void BM_GatherIncludeFilesNoQuotes(benchmark::State &state) {
  const auto sourceMgr = makeIncludingSourceMgr(state, kNoQuotedNames);
  std::size_t records = 0;
  for (auto _ : state) {
    trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 0> includes;
    ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
    records = includes.size();
    benchmark::DoNotOptimize(includes.data());
  }
  state.counters["records"] = static_cast<double>(records);
}

// One backwards search for '"' over the same whole text (the baseline).
void BM_ReverseQuoteScan(benchmark::State &state) {
  const auto sourceMgr = makeIncludingSourceMgr(state, kNoQuotedNames);
  const trelk::StringRef text = sourceMgr->buffer(1).text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(text.rfind('"'));
  }
}

void unquotedShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"main_bytes", "includes"})->Unit(benchmark::kMillisecond);
  for (int includes : {10, 1000, 10000})
    benchmark->Args({64 << 20, includes});
}

BENCHMARK(BM_GatherIncludeFilesNoQuotes)->Apply(unquotedShapes);
BENCHMARK(BM_ReverseQuoteScan)->Args({64 << 20, 10})->ArgNames({"main_bytes", "includes"})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
