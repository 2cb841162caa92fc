// Loading a database beside reading its file and beside a bare libyaml
// event loop over its bytes, alone and while another thread streams through
// memory, and a database of crafted colliding paths
// beside an ordinary one; lookups beside std::unordered_map.
#include "HeapCounter.h"
#include "Inputs.h"

#include "lsp/CompilationDatabase.h"
#include "ozmet/InputFile.h"
#include "trelk/StringMap.h"
#include "trelk/yaml/Input.h"

#include <benchmark/benchmark.h>
#include <yaml.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef OZMET_BENCH_WITH_ABSEIL
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>
#endif

namespace {

using ozmet::bench::collidingDatabaseFile;
using ozmet::bench::databaseFile;
using ozmet::bench::DatabaseFile;
using ozmet::bench::HeapCounter;
using ozmet::bench::nestedDatabaseFile;
using ozmet::lsp::CompilationDatabase;
using ozmet::lsp::FileInfo;

// The size of the databases whose file paths are crafted to collide.
constexpr std::size_t kCollidingDocuments = 100000;

// Bytes of the file per second, and the time per document.
void countDocuments(benchmark::State &state, const DatabaseFile &file) {
  const auto documents = static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.bytes));
  state.counters["per_doc"] = benchmark::Counter(
      documents, benchmark::Counter::kIsIterationInvariantRate |
                     benchmark::Counter::kInvert);
}

std::unique_ptr<trelk::TextBuffer> readWhole(const DatabaseFile &file) {
  std::string message;
  auto buffer = ozmet::openInputFile(file.path, &message);
  if (!buffer)
    std::fprintf(stderr, "%s\n", message.c_str());
  return buffer;
}

void BM_ReadFile(benchmark::State &state) {
  const DatabaseFile &file =
      databaseFile(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto buffer = readWhole(file);
    benchmark::DoNotOptimize(buffer->text().data());
  }
  countDocuments(state, file);
}

// What any loader on libyaml pays at least: every event of the stream,
// built and deleted, with nothing kept. Returns the number of events.
std::size_t runBareEventLoop(std::string_view text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char *>(text.data()),
      text.size());
  std::size_t events = 0;
  for (bool more = true; more; ++events) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event))
      break;
    more = event.type != YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return events;
}

void BM_BareEventLoop(benchmark::State &state) {
  const DatabaseFile &file =
      databaseFile(static_cast<std::size_t>(state.range(0)));
  const auto buffer = readWhole(file);
  const std::string_view text = buffer->text();
  for (auto _ : state)
    benchmark::DoNotOptimize(runBareEventLoop(text));
  countDocuments(state, file);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

// Has glibc's malloc merge the small blocks freed so far, which it leaves
// in its fast bins until the next request of a kilobyte or more: without
// this, whichever side of a comparison first asks for such a block after
// the other side's teardown (libyaml's parser does at once) pays for
// merging the millions of blocks of a large database. Nothing is returned
// to the system, so that no side pays page faults the other does not.
void mergeFreedBlocks() {
  void *large = std::malloc(4096);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// The seconds `make` takes to make what it returns, which is destroyed
// after the measurement and after `pause` runs, its freed blocks merged.
template <typename Make, typename Pause>
double secondsToMake(Make make, Pause pause) {
  std::optional<decltype(make())> made;
  const auto start = std::chrono::steady_clock::now();
  made.emplace(make());
  benchmark::DoNotOptimize(&*made);
  const double seconds = secondsSince(start);
  pause();
  made.reset();
  mergeFreedBlocks();
  return seconds;
}

// The benchmark's loop over `timed`, each run followed, untimed, by
// `baseline`; both return what they make, which is destroyed untimed.
// Returns the ratio of their total times, taken under the same load on the
// machine.
template <typename Timed, typename Baseline>
double timeBesideBaseline(benchmark::State &state, Timed timed,
                          Baseline baseline) {
  double timedSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    timedSeconds += secondsToMake(timed, [&] { state.PauseTiming(); });
    baselineSeconds += secondsToMake(baseline, [] {});
    state.ResumeTiming();
  }
  return timedSeconds / baselineSeconds;
}

// Timed: the construction alone, reading the file included. Each load is
// followed, untimed, by a bare event loop over the same bytes, so that
// "vs_bare_loop" compares the two under the same load on the machine.
// The peak counter comes from one more, untimed, load: the heap's
// high-water mark over the load, less the file's own bytes, per byte of
// file.
void runLoad(benchmark::State &state, const DatabaseFile &file) {
  const std::vector<std::string> paths{file.path};
  const auto buffer = readWhole(file);
  const std::string_view text = buffer->text();
  state.counters["vs_bare_loop"] = timeBesideBaseline(
      state, [&] { return CompilationDatabase(paths); },
      [&] { return runBareEventLoop(text); });
  countDocuments(state, file);

  std::int64_t retained = 0;
  std::int64_t peak = 0;
  {
    HeapCounter heap;
    {
      CompilationDatabase database(paths);
      retained = heap.liveBytes();
    }
    peak = heap.peakBytes();
  }
  const auto fileBytes = static_cast<double>(file.bytes);
  state.counters["file_MB"] = fileBytes / 1e6;
  state.counters["retained_per_file_byte"] =
      static_cast<double>(retained) / fileBytes;
  state.counters["peak_above_file_per_file_byte"] =
      (static_cast<double>(peak) - fileBytes) / fileBytes;
}

// Timed: the load of a database file of the plain database's size for
// range(0) documents, each of whose documents nests flow sequences
// range(1) levels deep with one-byte scalars at the deepest level (the
// worst the nesting bound lets through, at range(1) = the bound). Each
// load is followed, untimed, by a load of the plain database, so that
// "vs_plain_per_byte" compares the cost per byte of the two under the same
// load on the machine.
void BM_LoadNestedDatabase(benchmark::State &state) {
  const DatabaseFile &plain =
      databaseFile(static_cast<std::size_t>(state.range(0)));
  const DatabaseFile &nested = nestedDatabaseFile(
      plain.bytes, static_cast<unsigned>(state.range(1)));
  const std::vector<std::string> nestedPaths{nested.path};
  const std::vector<std::string> plainPaths{plain.path};
  const double ratio = timeBesideBaseline(
      state, [&] { return CompilationDatabase(nestedPaths); },
      [&] { return CompilationDatabase(plainPaths); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(nested.bytes));
  state.counters["file_MB"] = static_cast<double>(nested.bytes) / 1e6;
  state.counters["vs_plain_per_byte"] =
      ratio * static_cast<double>(plain.bytes) /
      static_cast<double>(nested.bytes);
}

// Flow sequences one level deep (the same events at the least depth), and
// at the reader's bound.
void nestings(benchmark::internal::Benchmark *benchmark) {
  for (std::int64_t documents : {1000, 100000})
    for (std::int64_t depth :
         {std::int64_t(2), std::int64_t(trelk::yaml::Input::kMaxNestingDepth)})
      benchmark->Args({documents, depth});
  benchmark->Unit(benchmark::kMillisecond);
}

void BM_LoadDatabase(benchmark::State &state) {
  runLoad(state, databaseFile(static_cast<std::size_t>(state.range(0))));
}

// Timed: the load of the largest database. Each is followed, untimed, by
// as many loads of the 10 000-document database as give the same number of
// documents, one after another as in that size's own row, so that
// "per_entry_vs_10k" is what an entry costs at the largest size over what
// it costs at 10 000, both measured in the same minutes: the two rows run
// apart drift apart with the machine's memory traffic.
void BM_LoadDatabasePerEntryAtScale(benchmark::State &state) {
  constexpr std::size_t kSmallDocuments = 10000;
  const auto documents = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> largePaths{databaseFile(documents).path};
  const std::vector<std::string> smallPaths{
      databaseFile(kSmallDocuments).path};
  double largeSeconds = 0;
  double smallSeconds = 0;
  for (auto _ : state) {
    largeSeconds +=
        secondsToMake([&] { return CompilationDatabase(largePaths); },
                      [&] { state.PauseTiming(); });
    for (std::size_t loaded = 0; loaded < documents; loaded += kSmallDocuments)
      smallSeconds += secondsToMake(
          [&] { return CompilationDatabase(smallPaths); }, [] {});
    state.ResumeTiming();
  }
  state.counters["per_entry_vs_10k"] = largeSeconds / smallSeconds;
  countDocuments(state, databaseFile(documents));
}

// Files whose include lists repeat for each target's files in a row.
void BM_LoadTargetsDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::targetsDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Another thread that reads a buffer four times the size of the largest
// last-level cache of the machines we run on (32 MiB) in a loop, one word
// per cache line, from construction to destruction: the memory traffic of
// another process beside the load, which takes the caches and the memory
// bandwidth the load would have. Its pages are touched before it starts.
class MemoryStream {
public:
  MemoryStream() : words(kBytes / sizeof(std::uint64_t), 1) {
    reader = std::thread([this] { readUntilStopped(); });
  }
  ~MemoryStream() {
    stop.store(true, std::memory_order_relaxed);
    reader.join();
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

private:
  static constexpr std::size_t kBytes = std::size_t(128) << 20;
  static constexpr std::size_t kWordsPerLine = 64 / sizeof(std::uint64_t);

  void readUntilStopped() {
    std::uint64_t sum = 0;
    while (!stop.load(std::memory_order_relaxed))
      for (std::size_t i = 0; i < words.size(); i += kWordsPerLine)
        sum += words[i];
    benchmark::DoNotOptimize(sum);
  }

  std::vector<std::uint64_t> words;
  std::atomic<bool> stop{false};
  std::thread reader;
};

// BM_LoadDatabase while a MemoryStream runs beside both the load and its
// baseline.
void BM_LoadDatabaseBesideMemoryStream(benchmark::State &state) {
  const DatabaseFile &file =
      databaseFile(static_cast<std::size_t>(state.range(0)));
  const MemoryStream stream;
  runLoad(state, file);
}

// The same documents and one more, at the end, that the plain form
// refuses: libyaml reads only that one.
void BM_LoadFallbackDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::fallingBackDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// That document first: libyaml reads it, the plain reader the rest.
void BM_LoadFallbackAtFirstDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::fallingBackAtFirstDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Every document a JSON object, which the plain reader reads.
void BM_LoadJsonObjectsDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::jsonObjectsDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Every value of every object with escapes, which the plain reader decodes.
void BM_LoadEscapedJsonObjectsDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::escapedJsonObjectsDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Every object with one more key, its flags as a sequence, which the plain
// reader reads and drops.
void BM_LoadFlaggedJsonObjectsDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::flaggedJsonObjectsDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Every object with one more key, its options as an object, which the plain
// reader reads and drops.
void BM_LoadOptionsJsonObjectsDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::optionsJsonObjectsDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Every document in a form only libyaml reads.
void BM_LoadGeneralFormDatabase(benchmark::State &state) {
  runLoad(state, ozmet::bench::generalFormDatabaseFile(
                     static_cast<std::size_t>(state.range(0))));
}

// Timed: a load that hands each document to an observer, which keeps a
// count; each is followed, untimed, by the same load without one, so that
// "vs_unobserved" is what observing costs, under the same load on the
// machine.
void runObservedLoad(benchmark::State &state, const DatabaseFile &file) {
  const std::vector<std::string> paths{file.path};
  std::size_t registered = 0;
  const CompilationDatabase::DocumentObserver observer =
      [&registered](const ozmet::lsp::DatabaseDocument &document) {
        registered += document.outcome ==
                      ozmet::lsp::DatabaseDocument::Outcome::registered;
      };
  state.counters["vs_unobserved"] = timeBesideBaseline(
      state, [&] { return CompilationDatabase(paths, {}, observer); },
      [&] { return CompilationDatabase(paths); });
  benchmark::DoNotOptimize(registered);
  countDocuments(state, file);
}

void BM_LoadObservedDatabase(benchmark::State &state) {
  runObservedLoad(state,
                  databaseFile(static_cast<std::size_t>(state.range(0))));
}

void BM_LoadObservedFallbackDatabase(benchmark::State &state) {
  runObservedLoad(state, ozmet::bench::fallingBackDatabaseFile(
                             static_cast<std::size_t>(state.range(0))));
}

// Timed: a load that polls a progress handler per document, which keeps
// the last offset; each followed, untimed, by the same load without one,
// so that "vs_without" is what reporting progress costs. A load without a
// handler tests one null pointer per document, which BM_LoadDatabase
// beside the build before it shows.
void runLoadWithProgress(benchmark::State &state, const DatabaseFile &file) {
  std::size_t last = 0;
  const CompilationDatabase::ProgressHandler progress = [&last](std::size_t offset) {
    last = offset;
    return true;
  };
  state.counters["vs_without"] = timeBesideBaseline(
      state,
      [&] {
        CompilationDatabase database{{}};
        database.loadDatabase(file.path, {}, {}, progress);
        return database;
      },
      [&] {
        CompilationDatabase database{{}};
        database.loadDatabase(file.path);
        return database;
      });
  benchmark::DoNotOptimize(last);
  countDocuments(state, file);
}

void BM_LoadDatabaseWithProgress(benchmark::State &state) {
  runLoadWithProgress(state, databaseFile(static_cast<std::size_t>(state.range(0))));
}

void BM_LoadFallbackDatabaseWithProgress(benchmark::State &state) {
  runLoadWithProgress(state, ozmet::bench::fallingBackDatabaseFile(
                                 static_cast<std::size_t>(state.range(0))));
}

// File paths crafted to share buckets under one fixed seed, loaded by a
// database whose maps are keyed by the process's seed: as fast as
// BM_LoadDatabase at the same size.
void BM_LoadCollidingDatabase(benchmark::State &state) {
  runLoad(state,
          collidingDatabaseFile(static_cast<std::size_t>(state.range(0))));
}

// Timed: one lookup of every file path of the file, in file order.
void runLookupOfEveryPath(benchmark::State &state, const DatabaseFile &file) {
  const CompilationDatabase database(std::vector<std::string>{file.path});
  for (auto _ : state)
    for (const std::string &path : file.filePaths)
      benchmark::DoNotOptimize(&database.getFileInfo(path));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.filePaths.size()));
}

void BM_GetFileInfoOfEveryPath(benchmark::State &state) {
  runLookupOfEveryPath(state, databaseFile(kCollidingDocuments));
}

void BM_GetFileInfoOfEveryCollidingPath(benchmark::State &state) {
  runLookupOfEveryPath(state, collidingDatabaseFile(kCollidingDocuments));
}

// What the crafted paths do to a map keyed by the seed they were crafted
// against (argument 1), beside one keyed by the process's seed (argument
// 0): the first 20 000 of them inserted into a StringMap<FileInfo>.
void BM_InsertCollidingPaths(benchmark::State &state) {
  const DatabaseFile &file = collidingDatabaseFile(kCollidingDocuments);
  const trelk::HashSeed seed =
      state.range(0) == 1 ? trelk::HashSeed::fixed(ozmet::bench::kCollidingSeed)
                          : trelk::HashSeed::forProcess();
  constexpr std::size_t kInserted = 20000;
  for (auto _ : state) {
    trelk::StringMap<FileInfo> map(seed);
    for (std::size_t i = 0; i < kInserted; ++i)
      map.try_emplace(file.filePaths[i]);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kInserted));
}

constexpr std::size_t kRegisteredKeys = 100000;
constexpr std::size_t kLookups = 1000000;

// 1 000 000 views of paths, half of them registered among the database's
// 100 000 keys and half not, in a fixed random order; the views point
// into the object's own strings, as a caller's paths would.
struct Lookups {
  const DatabaseFile &file = databaseFile(kRegisteredKeys);
  std::vector<std::string> unregistered;
  std::vector<std::string_view> paths;

  Lookups() {
    ozmet::bench::Random random(kLookups);
    unregistered.reserve(kLookups / 2);
    for (std::size_t i = 0; i < kLookups / 2; ++i) {
      const std::string &key =
          file.filePaths[random.between(0, kRegisteredKeys - 1)];
      unregistered.push_back(key.substr(0, key.size() - 3) + "hdr");
    }
    paths.reserve(kLookups);
    for (std::size_t i = 0; i < kLookups / 2; ++i) {
      paths.emplace_back(file.filePaths[random.between(0, kRegisteredKeys - 1)]);
      paths.emplace_back(unregistered[i]);
    }
    for (std::size_t i = paths.size(); i > 1; --i)
      std::swap(paths[i - 1], paths[random.between(0, i - 1)]);
  }
};

const Lookups &lookups() {
  static const Lookups instance;
  return instance;
}

// Timed: `lookup` over all paths. Then one untimed pass counts its
// allocations.
template <typename Lookup>
void runLookups(benchmark::State &state, const Lookups &input, Lookup lookup) {
  for (auto _ : state)
    for (std::string_view path : input.paths)
      benchmark::DoNotOptimize(lookup(path));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.paths.size()));
  HeapCounter heap;
  for (std::string_view path : input.paths)
    benchmark::DoNotOptimize(lookup(path));
  state.counters["allocs_per_lookup"] =
      static_cast<double>(heap.allocations()) /
      static_cast<double>(input.paths.size());
}

void BM_GetFileInfo(benchmark::State &state) {
  const Lookups &input = lookups();
  const CompilationDatabase database(std::vector<std::string>{input.file.path});
  runLookups(state, input, [&](std::string_view path) {
    return &database.getFileInfo(path);
  });
}

// The same keys and values in another map. `toKey` makes what the map's
// find takes from a caller's view: for std::unordered_map in C++17 that
// is a std::string, built per lookup.
template <typename Map, typename ToKey>
void runMapLookups(benchmark::State &state, ToKey toKey) {
  const Lookups &input = lookups();
  Map map;
  {
    const CompilationDatabase database(
        std::vector<std::string>{input.file.path});
    map.reserve(input.file.filePaths.size());
    for (const std::string &path : input.file.filePaths)
      map.emplace(path, database.getFileInfo(path));
  }
  const FileInfo fallback;
  runLookups(state, input, [&](std::string_view path) {
    auto it = map.find(toKey(path));
    return it == map.end() ? &fallback : &it->second;
  });
}

void BM_UnorderedMapFind(benchmark::State &state) {
  runMapLookups<std::unordered_map<std::string, FileInfo>>(
      state, [](std::string_view path) { return std::string(path); });
}

#ifdef OZMET_BENCH_WITH_ABSEIL
void BM_AbseilFlatHashMapFind(benchmark::State &state) {
  runMapLookups<absl::flat_hash_map<std::string, FileInfo>>(
      state, [](std::string_view path) {
        return absl::string_view(path.data(), path.size());
      });
}
#endif

// Databases of 1 000, 10 000, 100 000 and 1 000 000 documents; the largest file is
// some 400 MB, so it runs three timed passes only.
void documentCounts(benchmark::internal::Benchmark *benchmark) {
  benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(
      benchmark::kMillisecond);
}
void largestDatabase(benchmark::internal::Benchmark *benchmark) {
  benchmark->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadFile)->Apply(documentCounts);
BENCHMARK(BM_ReadFile)->Apply(largestDatabase);
BENCHMARK(BM_BareEventLoop)->Apply(documentCounts);
BENCHMARK(BM_BareEventLoop)->Apply(largestDatabase);
BENCHMARK(BM_LoadDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadDatabasePerEntryAtScale)->Apply(largestDatabase);
BENCHMARK(BM_LoadTargetsDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadTargetsDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadDatabaseBesideMemoryStream)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDatabaseBesideMemoryStream)->Apply(largestDatabase);
BENCHMARK(BM_LoadFallbackDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadFallbackDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadFallbackAtFirstDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadFallbackAtFirstDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadJsonObjectsDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadJsonObjectsDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadEscapedJsonObjectsDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadEscapedJsonObjectsDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadFlaggedJsonObjectsDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadFlaggedJsonObjectsDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadOptionsJsonObjectsDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadOptionsJsonObjectsDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadGeneralFormDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadGeneralFormDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadObservedDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadObservedDatabase)->Apply(largestDatabase);
BENCHMARK(BM_LoadObservedFallbackDatabase)->Apply(documentCounts);
BENCHMARK(BM_LoadDatabaseWithProgress)->Apply(documentCounts);
BENCHMARK(BM_LoadDatabaseWithProgress)->Apply(largestDatabase);
BENCHMARK(BM_LoadFallbackDatabaseWithProgress)->Apply(documentCounts);
BENCHMARK(BM_LoadNestedDatabase)->Apply(nestings);
BENCHMARK(BM_LoadCollidingDatabase)
    ->Arg(kCollidingDocuments)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFileInfoOfEveryPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFileInfoOfEveryCollidingPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertCollidingPaths)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
// A pass over the lookups takes some 200 ms, so the default half second
// would time one or two passes; lookupTiming runs each side for several.
void lookupTiming(benchmark::internal::Benchmark *benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(3.0);
}
BENCHMARK(BM_GetFileInfo)->Apply(lookupTiming);
BENCHMARK(BM_UnorderedMapFind)->Apply(lookupTiming);
#ifdef OZMET_BENCH_WITH_ABSEIL
BENCHMARK(BM_AbseilFlatHashMapFind)->Apply(lookupTiming);
#endif

} // namespace

BENCHMARK_MAIN();
