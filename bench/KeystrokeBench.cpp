// The keystroke loop end to end: the language server program, driven over
// pipes the way an editor drives it, beside a bare echo of the same frames
// (stdio-echo) in the same run.
//
// A session opens one document of the include-directive language (code
// lines with an include directive about every 100 lines, naming 20 files
// in the workspace's inc/ folder in turn), then makes 500 one-character
// edits at random places (an insertion or a removal within a line), each
// sent as a didChange followed at once, in the same write, by a
// documentLink request. The figure is the time from writing that pair to
// reading the publishDiagnostics of the change's version, the client
// waiting for both answers before its next edit; for the echo, the time
// until the didChange frame comes back. The server's resident memory
// (VmRSS) is read after the document is open (with the documentLink an
// editor asks for at once, sent with the didOpen), after the first edit
// and after all of them.
//
// BM_KeystrokeSyscalls runs the same session (fewer edits) with the server
// under `strace -f` and counts the stat, open and read calls on the
// included files made between the first edit and the last answer, beside
// what the revalidation at most once a second may make in that time.
//
// The server is the program built beside this benchmark, or the one that
// OZMET_LSP_SERVER names (an installed one); OZMET_KEYSTROKE_EDITS sets
// another number of edits.
#include "Inputs.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef OZMET_BENCH_SERVER
#error "OZMET_BENCH_SERVER must name the server program built beside the benchmark"
#endif
#ifndef OZMET_BENCH_ECHO
#error "OZMET_BENCH_ECHO must name the stdio-echo program"
#endif

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kIncludedFiles = 20;
constexpr int kLinesPerInclude = 100;
constexpr int kStraceEdits = 20;
// How long the client waits for any byte before it gives the session up.
constexpr int kPatienceMs = 120000;

std::string serverProgram() {
  const char *named = std::getenv("OZMET_LSP_SERVER");
  return named && *named ? named : OZMET_BENCH_SERVER;
}

int editCount() {
  const char *named = std::getenv("OZMET_KEYSTROKE_EDITS");
  const int count = named ? std::atoi(named) : 0;
  return count > 0 ? count : 500;
}

double wallClockSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A folder of its own with the included files, removed at the end.
class Workspace {
public:
  Workspace() {
    char pattern[] = "/tmp/ozmet-keystrokes-XXXXXX";
    if (char *made = ::mkdtemp(pattern))
      root_ = made;
    std::filesystem::create_directory(root_ + "/inc");
    for (int i = 0; i < kIncludedFiles; ++i)
      std::ofstream(includedPath(i)) << "// Included file " << i << ".\n"
                                      << ozmet::bench::makeCodeLines(1024);
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  const std::string &root() const { return root_; }
  std::string includedPath(int i) const {
    char name[32];
    std::snprintf(name, sizeof name, "/inc/f%02d.src", i);
    return root_ + name;
  }
  std::string mainPath() const { return root_ + "/main.src"; }
  std::string uri(const std::string &path) const { return "file://" + path; }

private:
  std::string root_;
};

// The document's lines, without their line feeds: code lines with an
// include directive every kLinesPerInclude lines, at least `bytes` in all.
std::vector<std::string> makeLines(std::size_t bytes) {
  const std::string code = ozmet::bench::makeCodeLines(bytes);
  std::vector<std::string> lines;
  int includes = 0;
  for (std::size_t start = 0; start < code.size();) {
    if (lines.size() % kLinesPerInclude == kLinesPerInclude / 2) {
      char directive[48];
      std::snprintf(directive, sizeof directive, "include \"inc/f%02d.src\"",
                    includes++ % kIncludedFiles);
      lines.emplace_back(directive);
    } else {
      const std::size_t end = code.find('\n', start);
      lines.push_back(code.substr(start, end - start));
      start = end + 1;
    }
  }
  return lines;
}

std::string joinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    (text += line) += '\n';
  return text;
}

std::string frame(const std::string &body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A program run with its stdin and stdout on pipes to this process.
class Child {
public:
  explicit Child(const std::vector<std::string> &argv) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::close(toChild[0]);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      std::vector<char *> args;
      for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (in_ >= 0)
      ::close(in_);
    if (out_ >= 0)
      ::close(out_);
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && in_ >= 0; }

  // Writes all of `bytes`, reading what comes back meanwhile, so that
  // neither side blocks on a full pipe.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t count = ::write(in_, bytes.data(), bytes.size());
      if (count > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(count));
        continue;
      }
      if (count < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      if (!pump(true))
        return false;
    }
    return true;
  }

  // Waits until a frame arrives that `wanted` accepts, dropping the
  // others; gives the time of the read that completed it.
  std::optional<Clock::time_point>
  await(const std::function<bool(std::string_view body)> &wanted) {
    for (;;) {
      while (std::optional<std::string_view> body = nextFrame())
        if (wanted(*body))
          return frameTime_;
      if (!pump(false))
        return std::nullopt;
    }
  }

  // Ends the input and waits for the program to end.
  void finish() {
    ::close(in_);
    in_ = -1;
    char sink[4096];
    ::fcntl(out_, F_SETFL, 0);
    while (::read(out_, sink, sizeof sink) > 0) {
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  // Waits for bytes to read (or, when `writing`, for room to write) and
  // reads what there is. False when the program went away or kept silent
  // too long.
  bool pump(bool writing) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}};
    const int ready = ::poll(fds, writing ? 2 : 1, kPatienceMs);
    if (ready <= 0)
      return ready < 0 && errno == EINTR;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char chunk[std::size_t(64) << 10];
      const ssize_t count = ::read(out_, chunk, sizeof chunk);
      if (count == 0)
        return false;
      if (count > 0) {
        if (consumed_ > 0 && consumed_ == inbound_.size()) {
          inbound_.clear();
          consumed_ = 0;
        }
        inbound_.append(chunk, static_cast<std::size_t>(count));
        readTime_ = Clock::now();
      }
    }
    return true;
  }

  std::optional<std::string_view> nextFrame() {
    const std::string_view rest = std::string_view(inbound_).substr(consumed_);
    const std::size_t headerEnd = rest.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos)
      return std::nullopt;
    const std::size_t length = std::strtoul(
        rest.data() + std::strlen("Content-Length: "), nullptr, 10);
    if (rest.size() < headerEnd + 4 + length)
      return std::nullopt;
    consumed_ += headerEnd + 4 + length;
    frameTime_ = readTime_;
    return rest.substr(headerEnd + 4, length);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string inbound_;
  std::size_t consumed_ = 0;
  Clock::time_point readTime_;
  Clock::time_point frameTime_;
};

std::size_t residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtoul(line.c_str() + 6, nullptr, 10);
  return 0;
}

// One random one-character edit of the client's copy, as a didChange body.
class Editor {
public:
  Editor(std::vector<std::string> lines, std::string uri)
      : lines_(std::move(lines)), uri_(std::move(uri)) {}

  std::string nextChange(int version) {
    const std::size_t line = random_.between(0, lines_.size() - 1);
    std::string &text = lines_[line];
    const bool insert = text.empty() || random_.next() % 2 == 0;
    const std::size_t column = random_.between(0, insert ? text.size() : text.size() - 1);
    const json start{{"line", line}, {"character", column}};
    const json end{{"line", line}, {"character", insert ? column : column + 1}};
    std::string newText;
    if (insert) {
      newText.assign(1, static_cast<char>('a' + random_.between(0, 25)));
      text.insert(column, newText);
    } else {
      text.erase(column, 1);
    }
    return json{{"jsonrpc", "2.0"},
                {"method", "textDocument/didChange"},
                {"params",
                 {{"textDocument", {{"uri", uri_}, {"version", version}}},
                  {"contentChanges",
                   json::array({{{"range", {{"start", start}, {"end", end}}}, {"text", newText}}})}}}}
        .dump();
  }

private:
  std::vector<std::string> lines_;
  std::string uri_;
  ozmet::bench::Random random_{0x6b657973};
};

bool isResponse(std::string_view body, int id) {
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  return body.substr(0, prefix.size()) == prefix;
}

bool isPublishOf(std::string_view body, int version) {
  constexpr std::string_view kPrefix =
      "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\"";
  if (body.substr(0, kPrefix.size()) != kPrefix)
    return false;
  const json message = json::parse(body, nullptr, false);
  const json *found = message.is_discarded() ? nullptr : &message["params"]["version"];
  return found && found->is_number_integer() && found->get<int>() == version;
}

// What one session measured.
struct Session {
  bool complete = false;
  std::vector<double> latenciesUs;
  std::size_t residentAfterOpenKb = 0;
  std::size_t residentAfterFirstEditKb = 0;
  std::size_t residentAfterEditsKb = 0;
  // The wall clock (CLOCK_REALTIME, as strace -ttt prints it) around the
  // edits.
  double editsStart = 0;
  double editsEnd = 0;
};

// Runs the session against `program`; `echo` when it is stdio-echo, whose
// answer to each frame is the frame itself.
Session runSession(const std::vector<std::string> &program, bool echo,
                   const Workspace &workspace,
                   const std::vector<std::string> &lines, int edits) {
  Session session;
  Child child(program);
  if (!child.running())
    return session;
  const std::string uri = workspace.uri(workspace.mainPath());
  const auto sendAndAwait = [&](const std::vector<std::string> &bodies,
                                const std::function<bool(std::string_view)> &answer)
      -> std::optional<Clock::time_point> {
    std::string bytes;
    for (const std::string &body : bodies)
      bytes += frame(body);
    if (!child.send(bytes))
      return std::nullopt;
    return child.await(answer);
  };

  const std::string initialize =
      json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
           {"params", {{"processId", nullptr}, {"rootUri", workspace.uri(workspace.root())},
                       {"capabilities", json::object()}}}}
          .dump();
  if (!sendAndAwait({initialize}, [&](std::string_view body) {
        return echo ? body == initialize : isResponse(body, 0);
      }))
    return session;
  const std::string initialized =
      json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}.dump();
  const std::string didOpen =
      json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
           {"params", {{"textDocument", {{"uri", uri}, {"languageId", "ozmet"},
                                         {"version", 1}, {"text", joinLines(lines)}}}}}}
          .dump();
  // An editor asks for the links of a document it opens at once.
  const int openLinkId = edits + 2;
  const std::string openLink =
      json{{"jsonrpc", "2.0"}, {"id", openLinkId}, {"method", "textDocument/documentLink"},
           {"params", {{"textDocument", {{"uri", uri}}}}}}
          .dump();
  if (!sendAndAwait({initialized, didOpen, openLink}, [&](std::string_view body) {
        return echo ? body == openLink : isResponse(body, openLinkId);
      }))
    return session;
  session.residentAfterOpenKb = residentKilobytes(child.pid());

  Editor editor(lines, uri);
  session.editsStart = wallClockSeconds();
  for (int edit = 1; edit <= edits; ++edit) {
    const int version = edit + 1;
    const std::string change = editor.nextChange(version);
    const std::string link =
        json{{"jsonrpc", "2.0"}, {"id", edit}, {"method", "textDocument/documentLink"},
             {"params", {{"textDocument", {{"uri", uri}}}}}}
            .dump();
    const std::string bytes = frame(change) + frame(link);
    const Clock::time_point sent = Clock::now();
    if (!child.send(bytes))
      return session;
    // The two answers, in either order.
    bool diagnosed = false;
    bool linked = false;
    while (!diagnosed || !linked) {
      const std::optional<Clock::time_point> at = child.await([&](std::string_view body) {
        if (!diagnosed && (echo ? body == change : isPublishOf(body, version)))
          return diagnosed = true;
        if (!linked && (echo ? body == link : isResponse(body, edit)))
          return linked = true;
        return false;
      });
      if (!at)
        return session;
      if (diagnosed && session.latenciesUs.size() < static_cast<std::size_t>(edit))
        session.latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(*at - sent).count());
    }
    if (edit == 1)
      session.residentAfterFirstEditKb = residentKilobytes(child.pid());
  }
  session.editsEnd = wallClockSeconds();
  session.residentAfterEditsKb = residentKilobytes(child.pid());

  if (!echo) {
    const std::string shutdown =
        json{{"jsonrpc", "2.0"}, {"id", edits + 1}, {"method", "shutdown"}}.dump();
    if (!sendAndAwait({shutdown}, [&](std::string_view body) { return isResponse(body, edits + 1); }))
      return session;
    child.send(frame(json{{"jsonrpc", "2.0"}, {"method", "exit"}}.dump()));
  }
  child.finish();
  session.complete = true;
  return session;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

const std::vector<std::string> &documentLines(std::size_t bytes) {
  static std::map<std::size_t, std::vector<std::string>> made;
  std::vector<std::string> &lines = made[bytes];
  if (lines.empty())
    lines = makeLines(bytes);
  return lines;
}

std::size_t includeCount(const std::vector<std::string> &lines) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string &line) { return line.rfind("include ", 0) == 0; }));
}

// The server's p99 per document size, so that the larger ones can be set
// beside the smallest.
std::map<std::int64_t, double> &serverP99ByBytes() {
  static std::map<std::int64_t, double> figures;
  return figures;
}

void BM_Keystrokes(benchmark::State &state) {
  const std::vector<std::string> &lines = documentLines(static_cast<std::size_t>(state.range(0)));
  const Workspace workspace;
  const int edits = editCount();
  for (auto _ : state) {
    const Session echo = runSession({OZMET_BENCH_ECHO}, true, workspace, lines, edits);
    const Session server = runSession({serverProgram()}, false, workspace, lines, edits);
    if (!echo.complete || !server.complete) {
      state.SkipWithError(echo.complete ? "the server session did not finish"
                                        : "the echo session did not finish");
      return;
    }
    const double serverP99 = percentile(server.latenciesUs, 0.99);
    const double echoP99 = percentile(echo.latenciesUs, 0.99);
    serverP99ByBytes()[state.range(0)] = serverP99;
    state.counters["includes"] = static_cast<double>(includeCount(lines));
    state.counters["server_p50_us"] = percentile(server.latenciesUs, 0.5);
    state.counters["server_p99_us"] = serverP99;
    state.counters["echo_p50_us"] = percentile(echo.latenciesUs, 0.5);
    state.counters["echo_p99_us"] = echoP99;
    state.counters["p99_over_echo"] = serverP99 / echoP99;
    const auto smallest = serverP99ByBytes().begin();
    if (smallest->first < state.range(0))
      state.counters["p99_over_smallest"] = serverP99 / smallest->second;
    state.counters["rss_open_MB"] = static_cast<double>(server.residentAfterOpenKb) / 1024;
    state.counters["rss_first_edit_MB"] =
        static_cast<double>(server.residentAfterFirstEditKb) / 1024;
    state.counters["rss_edits_MB"] = static_cast<double>(server.residentAfterEditsKb) / 1024;
    state.counters["rss_ratio"] = static_cast<double>(server.residentAfterEditsKb) /
                                  static_cast<double>(server.residentAfterOpenKb);
  }
}

// Counts the calls in strace's log (lines "PID SECONDS.MICROS call(...")
// that name one of the included files and started between `from` and `to`.
std::size_t includedFileCalls(const std::string &log, const Workspace &workspace,
                              double from, double to) {
  const std::string included = workspace.root() + "/inc/";
  std::ifstream in(log);
  std::size_t calls = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(included) == std::string::npos || line.find("resumed>") != std::string::npos)
      continue;
    std::istringstream fields(line);
    long pid = 0;
    double seconds = 0;
    if (fields >> pid >> seconds && seconds >= from && seconds <= to)
      ++calls;
  }
  return calls;
}

std::optional<std::string> findStrace() {
  for (const char *path : {"/usr/bin/strace", "/bin/strace"})
    if (::access(path, X_OK) == 0)
      return std::string(path);
  return std::nullopt;
}

void BM_KeystrokeSyscalls(benchmark::State &state) {
  const std::vector<std::string> &lines = documentLines(static_cast<std::size_t>(state.range(0)));
  const std::optional<std::string> strace = findStrace();
  if (!strace) {
    state.SkipWithError("strace is not installed");
    return;
  }
  const Workspace workspace;
  const std::string log = workspace.root() + "/strace.log";
  for (auto _ : state) {
    const Session server =
        runSession({*strace, "-f", "-ttt", "-y", "-s", "0", "-o", log, "-e",
                    "trace=%%stat,open,openat,openat2,read,pread64,readv", serverProgram()},
                   false, workspace, lines, kStraceEdits);
    if (!server.complete) {
      state.SkipWithError("the server session under strace did not finish");
      return;
    }
    const std::size_t calls =
        includedFileCalls(log, workspace, server.editsStart, server.editsEnd);
    state.counters["includes"] = static_cast<double>(includeCount(lines));
    state.counters["edits"] = kStraceEdits;
    state.counters["included_file_calls"] = static_cast<double>(calls);
    state.counters["calls_per_keystroke"] = static_cast<double>(calls) / kStraceEdits;
    state.counters["edits_seconds"] = server.editsEnd - server.editsStart;
    // What the revalidations at most once a second may make in that time:
    // one stat of each remembered path (the included files and the main
    // file) per second begun, and one more that the window cuts.
    const double revalidations = std::ceil(server.editsEnd - server.editsStart) + 1;
    const double allowed = revalidations * (kIncludedFiles + 1);
    state.counters["revalidation_calls_allowed"] = allowed;
    state.counters["calls_beyond_revalidation"] =
        std::max(0.0, static_cast<double>(calls) - allowed);
  }
}

void documentSizes(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgName("document_bytes");
  for (std::int64_t bytes : {std::int64_t(10) << 10, std::int64_t(1) << 20, std::int64_t(16) << 20})
    benchmark->Arg(bytes);
  benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Keystrokes)->Apply(documentSizes);
BENCHMARK(BM_KeystrokeSyscalls)->Apply(documentSizes);

} // namespace

BENCHMARK_MAIN();
