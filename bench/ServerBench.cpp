// The language server's own cost: documentLink, hover and definition
// requests beside parsing and writing the same JSON messages alone;
// workspace/symbol over 100 000 declarations and completion in folders
// of 100 and 100 000 files, beside writing their answers alone (and the
// first request in a folder beside one readdir pass over it); a one-character edit,
// from the didChange notification to the published diagnostics, beside one
// memchr pass over the document, and followed by a hover that reads the
// names; the parts of that edit alone (the line index, the parse, the pass
// that reads the names). The documents hold 1 000 includes among lines of
// code, 12 KB (only the includes), 1 MB and 16 MB; included files come
// from memory.
#include "Inputs.h"

#include "IncludeParser.h"
#include "MemoryFileSystem.h"
#include "ProtocolJson.h"
#include "Server.h"
#include "SourceNames.h"

#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Logger.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kIncludes = 1000;
const char *const kUri = "file:///w/main.src";

// What each include reads: one declaration.
const char *const kIncludedText = "x = 1\n";

// `bytes` of code lines with the 1 000 includes spread evenly among them,
// then one line that uses the included declaration.
std::string makeDocument(std::size_t bytes) {
  const std::string code = ozmet::bench::makeCodeLines(bytes);
  std::string text;
  text.reserve(code.size() + kIncludes * 12);
  const std::size_t step = code.size() / kIncludes;
  std::size_t from = 0;
  for (int i = 0; i < kIncludes; ++i) {
    std::size_t to = code.find('\n', from + step);
    to = to == std::string::npos ? code.size() : to + 1;
    text.append(code, from, to - from);
    text += "include \"a\"\n";
    from = to;
  }
  text += "answer = x + compute\n";
  return text;
}

// A server that has `text` open as `uri`, its includes read from memory
// (or from `files`).
struct OpenServer {
  explicit OpenServer(const std::string &text, const char *uri = kUri,
                      ozmet::tools::FileSystem files = ozmet::tools::memoryFileSystem({{"/w/a", kIncludedText}})) {
    trelk::lsp::Logger::setMinimumLevel(trelk::lsp::Logger::Level::error);
    ozmet::server::ServerOptions options;
    options.workingDirectory = "/w";
    options.files = std::move(files);
    server = std::make_unique<ozmet::server::Server>(std::move(options));
    exchange(json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                  {"params", {{"capabilities", json::object()}}}}
                 .dump());
    exchange(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                  {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}}
                 .dump());
  }

  // Hands `body` to the server and gives what it sends back.
  const std::vector<std::string> &exchange(const std::string &body) {
    outgoing.clear();
    server->receive(body);
    server->handleReceived(outgoing);
    return outgoing;
  }

  std::unique_ptr<ozmet::server::Server> server;
  std::vector<std::string> outgoing;
};

const std::string &document(std::size_t bytes) {
  static std::string documents[3];
  std::string &text = documents[bytes <= (64 << 10) ? 0 : bytes <= (2 << 20) ? 1 : 2];
  if (text.empty())
    text = makeDocument(bytes);
  return text;
}

// The request the benchmark names: 0 documentLink, 1 hover on the last
// include's quoted name, 2 definition and 3 hover of the use of "x" on the
// last line, declared in the included file.
std::string makeRequest(int kind, const std::string &text) {
  if (kind == 0)
    return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/documentLink"},
                {"params", {{"textDocument", {{"uri", kUri}}}}}}
        .dump();
  const trelk::lsp::LineIndex index(text);
  if (kind >= 2) {
    const trelk::lsp::Position use =
        index.position(text.rfind("x + compute"), trelk::lsp::PositionEncoding::utf16);
    return json{{"jsonrpc", "2.0"}, {"id", 1},
                {"method", kind == 2 ? "textDocument/definition" : "textDocument/hover"},
                {"params", {{"textDocument", {{"uri", kUri}}},
                            {"position", {{"line", use.line}, {"character", use.character}}}}}}
        .dump();
  }
  const trelk::lsp::Position last =
      index.position(text.rfind("\"a\""), trelk::lsp::PositionEncoding::utf16);
  return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/hover"},
              {"params", {{"textDocument", {{"uri", kUri}}},
                          {"position", {{"line", last.line}, {"character", last.character + 1}}}}}}
      .dump();
}

void BM_Request(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(1)));
  OpenServer open(text);
  const std::string request = makeRequest(static_cast<int>(state.range(0)), text);
  for (auto _ : state)
    benchmark::DoNotOptimize(open.exchange(request).front().size());
}

// The baseline: parsing the request and writing the answer, the same JSON
// texts, with nothing between. Writing is making the answer's tree (a copy
// of it stands for making it) and dumping it.
void answerAlone(benchmark::State &state, OpenServer &open, const std::string &request) {
  const json answer = json::parse(open.exchange(request).front());
  for (auto _ : state) {
    const json parsed = json::parse(request, nullptr, false);
    benchmark::DoNotOptimize(parsed.size());
    const json made = answer;
    benchmark::DoNotOptimize(ozmet::tools::dumpJson(made).size());
  }
  state.counters["answer_bytes"] = static_cast<double>(ozmet::tools::dumpJson(answer).size());
}

void BM_RequestJsonAlone(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(1)));
  OpenServer open(text);
  answerAlone(state, open, makeRequest(static_cast<int>(state.range(0)), text));
}

void requestShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"request", "document_bytes"});
  for (int kind : {0, 1, 2, 3})
    for (std::int64_t bytes : {std::int64_t(10) << 10, std::int64_t(1) << 20, std::int64_t(16) << 20})
      benchmark->Args({kind, bytes});
}

// The didChange of a one-character insertion in the middle of `text`, and
// the one that removes it again.
struct MiddleEdit {
  explicit MiddleEdit(const std::string &text) {
    const trelk::lsp::LineIndex index(text);
    const trelk::lsp::Position middle =
        index.position(text.size() / 2, trelk::lsp::PositionEncoding::utf16);
    const json at{{"line", middle.line}, {"character", middle.character}};
    const json after{{"line", middle.line}, {"character", middle.character + 1}};
    auto change = [](const json &range, const char *newText, int version) {
      return json{{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                  {"params", {{"textDocument", {{"uri", kUri}, {"version", version}}},
                              {"contentChanges", {{{"range", range}, {"text", newText}}}}}}}
          .dump();
    };
    insert = change(json{{"start", at}, {"end", at}}, "x", 2);
    remove = change(json{{"start", at}, {"end", after}}, "", 3);
  }
  std::string insert;
  std::string remove;
};

// A one-character insertion in the middle of the document, then its
// removal, each answered with the document's diagnostics.
void BM_EditToDiagnostics(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  OpenServer open(text);
  const MiddleEdit edit(text);
  const std::string &insert = edit.insert;
  const std::string &remove = edit.remove;
  bool inserted = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(open.exchange(inserted ? remove : insert).size());
    inserted = !inserted;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The same edits, each followed by a hover of the use of "x" on the last
// line, which reads the names: beside BM_EditToDiagnostics and the hover's
// BM_RequestJsonAlone, what the names cost after a keystroke.
void BM_HoverAfterEdit(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  OpenServer open(text);
  const MiddleEdit edit(text);
  const std::string &insert = edit.insert;
  const std::string &remove = edit.remove;
  const std::string hover = makeRequest(3, text);
  benchmark::DoNotOptimize(open.exchange(hover).size());
  bool inserted = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(open.exchange(inserted ? remove : insert).size());
    benchmark::DoNotOptimize(open.exchange(hover).front().size());
    inserted = !inserted;
  }
}

// The baseline: one memchr pass over the same bytes.
void BM_MemchrPass(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// Parts of the edit alone: the line index of the text, and the parse that
// loads its includes into a new source manager.
void BM_EditPartLineIndex(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(trelk::lsp::LineIndex(text).lineCount());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_EditPartParse(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  const ozmet::tools::FileSystem files = ozmet::tools::memoryFileSystem({{"/w/a", kIncludedText}});
  for (auto _ : state) {
    trelk::SourceMgr sourceMgr;
    sourceMgr.addBuffer(trelk::TextBuffer::fromString(text, "/w/main.src"), trelk::SMLoc());
    benchmark::DoNotOptimize(ozmet::tools::loadIncludedFiles(sourceMgr, {}, "/w", files).size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The pass that reads a text's names with its directives, alone.
void BM_EditPartNames(benchmark::State &state) {
  const std::string &text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        ozmet::tools::scanSourceNames(text, ozmet::tools::NameScan::directivesAndNames).uses.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void editShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgName("document_bytes")
      ->Arg(10 << 10)
      ->Arg(1 << 20)
      ->Arg(16 << 20)
      ->Unit(benchmark::kMicrosecond);
}

// A database of `entries` documents, the first giving /w/small.src the
// folder /w/inc, the others files of their own.
const std::string &largeDatabase() {
  static const std::string text = [] {
    std::string built = "filepath: /w/small.src\nincludes: /w/inc\n";
    built.reserve(std::size_t(90) << 20);
    for (int i = 0; i < 1000000; ++i)
      built += "---\nfilepath: /proj/src/d" + std::to_string(i % 1000) + "/f" + std::to_string(i) +
               ".src\nincludes: /proj/include;/proj/src/d" + std::to_string(i % 1000) + "\n";
    return built;
  }();
  return text;
}

// workspace/symbol over a document of 100 000 declarations, "name_0 = 0"
// on, whose query matches more than the 1 000 names sent.
const std::string &declarations() {
  static const std::string text = [] {
    std::string lines;
    for (int i = 0; i < 100000; ++i)
      lines += "name_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return lines;
  }();
  return text;
}

// Hovers on a small document's include, in rounds: 50 000 while nothing
// else runs (the baseline), then as many as come while the 1 000 000-entry
// database reloads on the server's loading thread, and so on; the two kinds
// alternate so that both see the same load on the machine. Each hover is
// timed alone, with whatever the answering thread has to do before it
// (putting a finished load in place, parsing the document again). The p99
// and the largest latency of each kind, and the ratio of the p99s, are
// counters; the mean of all is the benchmark's time.
void BM_HoverLatencyDuringReloads(benchmark::State &state) {
  trelk::lsp::Logger::setMinimumLevel(trelk::lsp::Logger::Level::error);
  std::atomic<unsigned> loadsEnded{0};
  ozmet::server::ServerOptions options;
  options.workingDirectory = "/w";
  options.files = ozmet::tools::memoryFileSystem({{"/w/inc/a.inc", "x\n"}});
  options.databasePaths = {"/w/db.yaml"};
  options.readDatabase = [](trelk::StringRef path, std::string &) {
    return trelk::TextBuffer::fromString(largeDatabase(), path.str());
  };
  options.loadInBackground = true;
  options.wake = [&loadsEnded] { ++loadsEnded; };
  ozmet::server::Server server(std::move(options));
  std::vector<std::string> outgoing;
  const auto exchange = [&](const json &message) {
    server.receive(message.dump());
    server.handleReceived(outgoing);
  };
  exchange(json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                {"params", {{"capabilities", json::object()}}}});
  exchange(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                {"params", {{"textDocument", {{"uri", "file:///w/small.src"}, {"version", 1},
                                              {"text", "include \"a.inc\"\n"}}}}}});
  // The first load in place: the document's diagnostics are sent.
  while (outgoing.size() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.handleIdle(outgoing);
  }
  const std::string hover =
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/hover"},
           {"params", {{"textDocument", {{"uri", "file:///w/small.src"}}},
                       {"position", {{"line", 0}, {"character", 10}}}}}}
          .dump();
  const std::string reload =
      json{{"jsonrpc", "2.0"}, {"method", "workspace/didChangeWatchedFiles"},
           {"params", {{"changes", json::array({{{"uri", "file:///w/db.yaml"}, {"type", 2}}})}}}}
          .dump();
  constexpr std::size_t kQuietRound = 50000;
  std::vector<double> quiet;
  std::vector<double> reloading;
  std::size_t quietInRound = 0;
  unsigned reloads = 0;
  // While a reload runs, the count of ended loads that it waits to grow.
  bool duringReload = false;
  unsigned endedBefore = 0;
  for (auto _ : state) {
    if (!duringReload && quietInRound == kQuietRound) {
      duringReload = true;
      endedBefore = loadsEnded.load();
      quietInRound = 0;
      ++reloads;
      server.receive(reload);
    }
    outgoing.clear();
    const auto start = std::chrono::steady_clock::now();
    server.handleIdle(outgoing);
    server.receive(hover);
    server.handleReceived(outgoing);
    const double latency =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(outgoing.back().size());
    if (duringReload) {
      reloading.push_back(latency);
      // The hover that put the loaded database in place was the last.
      if (loadsEnded != endedBefore && outgoing.size() > 1)
        duringReload = false;
    } else {
      quiet.push_back(latency);
      ++quietInRound;
    }
  }
  const auto p99 = [](std::vector<double> &latencies) {
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
  };
  const double quietP99 = p99(quiet);
  const double reloadingP99 = p99(reloading);
  state.counters["p99_quiet_us"] = quietP99;
  state.counters["p99_reloading_us"] = reloadingP99;
  state.counters["p99_ratio"] = quietP99 == 0 ? 0 : reloadingP99 / quietP99;
  state.counters["max_quiet_us"] = quiet.empty() ? 0 : quiet.back();
  state.counters["max_reloading_us"] = reloading.empty() ? 0 : reloading.back();
  state.counters["reloads"] = reloads;
  state.counters["hovers_reloading"] = static_cast<double>(reloading.size());
}

const std::string kSymbolRequest =
    json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "workspace/symbol"}, {"params", {{"query", "e99"}}}}.dump();

void BM_WorkspaceSymbol(benchmark::State &state) {
  OpenServer open(declarations());
  for (auto _ : state)
    benchmark::DoNotOptimize(open.exchange(kSymbolRequest).front().size());
}

void BM_WorkspaceSymbolAnswerAlone(benchmark::State &state) {
  OpenServer open(declarations());
  answerAlone(state, open, kSymbolRequest);
}

// A folder on disk of `files` files, made once, removed at exit; the
// document lies in it and types a directive's name. Its modification time
// is set a minute back, so that the server takes its listing as settled.
struct Folder {
  explicit Folder(int files) : files(files) {
    char name[] = "/tmp/ozmet-bench-folder-XXXXXX";
    if (!::mkdtemp(name))
      std::abort();
    path = name;
    for (int i = 0; i < files; ++i) {
      const std::string file = path + "/file_" + std::to_string(i) + ".inc";
      ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  ~Folder() {
    for (int i = 0; i < files; ++i)
      ::unlink((path + "/file_" + std::to_string(i) + ".inc").c_str());
    ::rmdir(path.c_str());
  }
  int files;
  std::string path;
};

const Folder &folderOf(int files) {
  static const Folder small(100);
  static const Folder large(100000);
  return files == small.files ? small : large;
}

// state.range(0): 0 completes the empty name (every file matches, the
// answer stops at its bound of items), 1 a name that no file starts with
// (the answer is empty); state.range(1): the files in the folder.
std::string completionRequest(const std::string &uri, int kind) {
  return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/completion"},
              {"params", {{"textDocument", {{"uri", uri}}},
                          {"position", {{"line", 0}, {"character", kind == 0 ? 9 : 11}}}}}}
      .dump();
}

struct CompletionServer {
  CompletionServer(int kind, int files)
      : uri("file://" + folderOf(files).path + "/main.src"),
        open(kind == 0 ? "include \"\"\n" : "include \"zz\"\n", uri.c_str(), ozmet::tools::diskFileSystem()),
        request(completionRequest(uri, kind)) {}
  std::string uri;
  OpenServer open;
  std::string request;
};

// Every request after the first, which read the folder.
void BM_CompletionInFolder(benchmark::State &state) {
  CompletionServer server(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(server.open.exchange(server.request).front().size());
}

void BM_CompletionAnswerAlone(benchmark::State &state) {
  CompletionServer server(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  answerAlone(state, server.open, server.request);
}

void completionShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"name", "files"})->Unit(benchmark::kMicrosecond);
  for (int files : {100, 100000})
    for (int kind : {0, 1})
      benchmark->Args({kind, files});
}

// The first request in a folder, by a server that has not listed it: the
// folder read whole, its names put in order, and the answer.
void BM_CompletionFirstInFolder(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<CompletionServer>(static_cast<int>(state.range(0)),
                                                     static_cast<int>(state.range(1)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(server->open.exchange(server->request).front().size());
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}

// The baseline of the first request: one readdir pass over the folder.
void BM_FolderReadAlone(benchmark::State &state) {
  const ozmet::tools::FileSystem disk = ozmet::tools::diskFileSystem();
  const std::string &folder = folderOf(static_cast<int>(state.range(1))).path;
  for (auto _ : state) {
    std::vector<ozmet::tools::FolderEntry> entries;
    disk.list(folder, "", std::size_t(1) << 20, std::size_t(1) << 20, entries);
    benchmark::DoNotOptimize(entries.size());
  }
}

void firstListingShapes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"name", "files"})->Args({1, 100000})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_HoverLatencyDuringReloads)->Iterations(800000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkspaceSymbol)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkspaceSymbolAnswerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompletionInFolder)->Apply(completionShapes);
BENCHMARK(BM_CompletionAnswerAlone)->Apply(completionShapes);
BENCHMARK(BM_CompletionFirstInFolder)->Apply(firstListingShapes);
BENCHMARK(BM_FolderReadAlone)->Apply(firstListingShapes);
BENCHMARK(BM_Request)->Apply(requestShapes);
BENCHMARK(BM_RequestJsonAlone)->Apply(requestShapes);
BENCHMARK(BM_EditToDiagnostics)->Apply(editShapes);
BENCHMARK(BM_HoverAfterEdit)->Apply(editShapes);
BENCHMARK(BM_MemchrPass)->Apply(editShapes);
BENCHMARK(BM_EditPartLineIndex)->Apply(editShapes);
BENCHMARK(BM_EditPartParse)->Apply(editShapes);
BENCHMARK(BM_EditPartNames)->Apply(editShapes);
BENCHMARK_MAIN();
