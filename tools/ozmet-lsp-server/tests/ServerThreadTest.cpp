// The server with its databases loading in the background: answers and
// edits during a load, its progress and its cancellation. Part of the
// ThreadSanitizer preset's tests (their names hold "Thread").
#include "MemoryFileSystem.h"
#include "Server.h"

#include "trelk/lsp/Logger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ozmet::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Says when the loading thread woke the server, as the program's pipe does.
class Wakes {
public:
  std::function<void()> callback() {
    return [this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
      }
      woken_.notify_all();
    };
  }
  // Waits until a wake after the last one seen, or `timeout`.
  void wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, timeout, [this] { return count_ != seen_; });
    seen_ = count_;
  }

private:
  std::mutex mutex_;
  std::condition_variable woken_;
  unsigned count_ = 0;
  unsigned seen_ = 0;
};

// A server whose loads run in the background, fed and drained by the test
// as the program's loop does.
class ThreadedServer {
public:
  explicit ThreadedServer(ServerOptions options) {
    options.loadInBackground = true;
    options.wake = wakes_.callback();
    server_ = std::make_unique<Server>(std::move(options));
  }

  void send(const json &message) { server_->receive(message.dump()); }

  // What the server sent since the last call (and waitFor did not take),
  // handling what was received and what fell due.
  std::vector<json> drain() {
    std::vector<std::string> outgoing;
    server_->handleReceived(outgoing);
    server_->handleIdle(outgoing);
    std::vector<json> sent = std::move(unread_);
    unread_.clear();
    for (const std::string &message : outgoing)
      sent.push_back(json::parse(message));
    return sent;
  }

  // Drains until `found` holds for a message sent, which it gives (leaving
  // those after it for drain), or a minute passed (null then).
  json waitFor(const std::function<bool(const json &)> &found) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<json> sent = drain();
      for (std::size_t i = 0; i < sent.size(); ++i)
        if (found(sent[i])) {
          unread_.assign(sent.begin() + i + 1, sent.end());
          return sent[i];
        }
      wakes_.wait(20ms);
    }
    return nullptr;
  }

private:
  Wakes wakes_;
  std::unique_ptr<Server> server_;
  std::vector<json> unread_;
};

json notification(const char *method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

json request(int id, const char *method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json initializeRequest(bool progress) {
  return request(0, "initialize", {{"capabilities", {{"window", {{"workDoneProgress", progress}}}}}});
}

bool isMethod(const json &message, const char *method) {
  return message.value("method", "") == method;
}

bool isDiagnosticsOf(const json &message, const std::string &uri) {
  return isMethod(message, "textDocument/publishDiagnostics") && message["params"]["uri"] == uri;
}

const char *const kSource = "file:///w/m.src";
const json kWatchedChange{{"changes", json::array({{{"uri", "file:///w/db.yaml"}, {"type", 2}}})}};

// A database of `entries` documents besides /w/m.src's, which gets
// `directory`.
std::string databaseText(std::size_t entries, const std::string &directory) {
  std::string text = "filepath: /w/m.src\nincludes: " + directory + "\n";
  for (std::size_t i = 0; i < entries; ++i)
    text += "---\nfilepath: /w/src/f" + std::to_string(i) + ".src\nincludes: /w/inc;/w/other\n";
  return text;
}

ServerOptions optionsWith(DatabaseReader reader) {
  ServerOptions options;
  options.workingDirectory = "/w";
  options.files = tools::memoryFileSystem({{"/w/inc/a.inc", ""}, {"/w/other/a.inc", ""}});
  options.databasePaths = {"/w/db.yaml"};
  options.readDatabase = std::move(reader);
  return options;
}

// Quiet: the loads log their duplicates and problems.
class QuietLog {
public:
  QuietLog()
      : previous_(trelk::lsp::Logger::setSink([](trelk::lsp::Logger::Level, trelk::StringRef) {})) {}
  ~QuietLog() { trelk::lsp::Logger::setSink(previous_); }

private:
  trelk::lsp::Logger::Sink previous_;
};

TEST(ServerThreadTest, ReloadsDuringAStormOfHoversAndEditsAnswerEveryRequest) {
  const QuietLog quiet;
  // Each load gives m.src the next folder: /w/inc, /w/other, /w/inc, ...
  // until `last` asks for one without a.inc.
  std::atomic<unsigned> loads{0};
  std::atomic<bool> last{false};
  ThreadedServer server(optionsWith([&](trelk::StringRef path, std::string &) {
    const std::string directory = last ? "/w/none" : (loads++ % 2 == 0 ? "/w/inc" : "/w/other");
    return trelk::TextBuffer::fromString(databaseText(20000, directory), path.str());
  }));
  server.send(initializeRequest(true));
  server.send(notification("textDocument/didOpen",
                           {{"textDocument", {{"uri", kSource}, {"version", 1}, {"text", "include \"a.inc\"\n"}}}}));
  ASSERT_NE(server.waitFor([](const json &m) { return isDiagnosticsOf(m, kSource); }), nullptr);

  int version = 1;
  int answered = 0;
  // Until several reloads were read, and at least kHovers hovers asked.
  constexpr int kHovers = 600;
  int hovers = 0;
  for (int id = 1; id <= kHovers || loads < 8; ++id) {
    hovers = id;
    server.send(request(id, "textDocument/hover",
                        {{"textDocument", {{"uri", kSource}}}, {"position", {{"line", 0}, {"character", 10}}}}));
    if (id % 5 == 0) {
      ++version;
      server.send(notification(
          "textDocument/didChange",
          {{"textDocument", {{"uri", kSource}, {"version", version}}},
           {"contentChanges",
            json::array({{{"range", {{"start", {{"line", 1}, {"character", 0}}},
                                     {"end", {{"line", 1}, {"character", 0}}}}},
                          {"text", "x"}}})}}));
    }
    if (id % 50 == 0)
      server.send(notification("workspace/didChangeWatchedFiles", kWatchedChange));
    for (const json &message : server.drain()) {
      if (isMethod(message, "window/workDoneProgress/create"))
        server.send(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
      if (message.contains("id") && message["id"].is_number()) {
        ++answered;
        // Whichever database is in place finds a.inc.
        EXPECT_NE(message["result"], nullptr) << message.dump();
      }
    }
  }
  // The last reload puts a database without a.inc's folder in place: the
  // document is parsed again and says so, and hovers find nothing.
  last = true;
  server.send(notification("workspace/didChangeWatchedFiles", kWatchedChange));
  const json missing = server.waitFor([](const json &m) {
    if (m.contains("id") && m["id"].is_number())
      return false;
    return isDiagnosticsOf(m, kSource) && !m["params"]["diagnostics"].empty();
  });
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing["params"]["diagnostics"][0]["message"], "cannot find include 'a.inc'");
  for (const json &message : server.drain())
    if (message.contains("id") && message["id"].is_number())
      ++answered;
  EXPECT_EQ(answered, hovers);
  server.send(request(hovers + 1, "textDocument/hover",
                      {{"textDocument", {{"uri", kSource}}}, {"position", {{"line", 0}, {"character", 10}}}}));
  const json hover = server.waitFor([&](const json &m) { return m.value("id", json()) == hovers + 1; });
  EXPECT_EQ(hover["result"], nullptr);
}

// Lets the loading thread read a database file only once the test opens
// the gate.
class Gate {
public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

TEST(ServerThreadTest, ALongReloadShowsItsProgressAndACancelledOneKeepsTheDatabase) {
  const QuietLog quiet;
  Gate gate;
  std::atomic<unsigned> loads{0};
  ThreadedServer server(optionsWith([&](trelk::StringRef path, std::string &) {
    gate.pass();
    return trelk::TextBuffer::fromString(databaseText(10, loads++ == 0 ? "/w/inc" : "/w/none"),
                                         path.str());
  }));
  server.send(initializeRequest(true));
  server.send(notification("textDocument/didOpen",
                           {{"textDocument", {{"uri", kSource}, {"version", 1}, {"text", "include \"a.inc\"\n"}}}}));
  const json opened = server.waitFor([](const json &m) { return isDiagnosticsOf(m, kSource); });
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened["params"]["diagnostics"], json::array());

  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "loaded");
    gate.close();
    server.send(notification("workspace/didChangeWatchedFiles", kWatchedChange));
    // Past the delay the client is asked for a progress, and once it made
    // one the progress begins.
    const json create = server.waitFor([](const json &m) { return isMethod(m, "window/workDoneProgress/create"); });
    ASSERT_NE(create, nullptr);
    const json token = create["params"]["token"];
    server.send(json{{"jsonrpc", "2.0"}, {"id", create["id"]}, {"result", nullptr}});
    const json begin = server.waitFor([](const json &m) { return isMethod(m, "$/progress"); });
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin["params"]["token"], token);
    EXPECT_EQ(begin["params"]["value"]["kind"], "begin");
    EXPECT_EQ(begin["params"]["value"]["cancellable"], true);
    const json report = server.waitFor([](const json &m) { return isMethod(m, "$/progress"); });
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report["params"]["value"]["kind"], "report");
    // A request about the document is answered meanwhile, by the database
    // in use.
    server.send(request(7, "textDocument/hover",
                        {{"textDocument", {{"uri", kSource}}}, {"position", {{"line", 0}, {"character", 10}}}}));
    const json hover = server.waitFor([](const json &m) { return m.value("id", json()) == 7; });
    EXPECT_NE(hover["result"], nullptr);

    if (cancel) {
      server.send(notification("window/workDoneProgress/cancel", {{"token", token}}));
      // Messages are handled in order: once a later request is answered,
      // the cancel was handled before the load could end.
      server.send(request(8, "textDocument/hover",
                          {{"textDocument", {{"uri", kSource}}}, {"position", {{"line", 0}, {"character", 10}}}}));
      ASSERT_NE(server.waitFor([](const json &m) { return m.value("id", json()) == 8; }), nullptr);
    }
    gate.open();
    std::vector<json> sent;
    const json end = server.waitFor([&](const json &m) {
      sent.push_back(m);
      return isMethod(m, "$/progress") && m["params"]["value"]["kind"] == "end";
    });
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end["params"]["value"]["message"], cancel ? "cancelled" : "loaded");
    for (const json &message : server.drain())
      sent.push_back(message);
    bool republished = false;
    for (const json &message : sent)
      republished = republished || isDiagnosticsOf(message, kSource);
    // Cancelled, the database in use stays and nothing is sent again;
    // loaded, the new one (without a.inc's folder) is put in place.
    EXPECT_EQ(republished, !cancel);
  }
}

TEST(ServerThreadTest, RequestsAboutAnOpenDatabaseFileWaitForTheCheckOfItsText) {
  const QuietLog quiet;
  const std::string database = "filepath: /w/m.src\nincludes: /w/inc\n";
  ThreadedServer server(optionsWith([&](trelk::StringRef path, std::string &) {
    return trelk::TextBuffer::fromString(database, path.str());
  }));
  server.send(initializeRequest(false));
  const char *const uri = "file:///w/db.yaml";
  const json position{{"line", 0}, {"character", 12}};
  for (int version = 1; version <= 20; ++version) {
    const std::string text = "filepath: /w/v" + std::to_string(version) + ".src\nincludes: /w/inc\n";
    if (version == 1)
      server.send(notification("textDocument/didOpen",
                               {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}));
    else
      server.send(notification("textDocument/didChange",
                               {{"textDocument", {{"uri", uri}, {"version", version}}},
                                {"contentChanges", json::array({{{"text", text}}})}}));
    // Sent before the check of this text can have ended; one is cancelled.
    server.send(request(version, "textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", position}}));
    if (version == 7)
      server.send(notification("$/cancelRequest", {{"id", 7}}));
  }
  std::vector<json> answers(21);
  for (int answered = 0; answered < 20;) {
    const json answer = server.waitFor(
        [](const json &m) { return m.contains("id") && m["id"].is_number() && m["id"] != 0; });
    ASSERT_NE(answer, nullptr);
    answers.at(answer["id"].get<std::size_t>()) = answer;
    ++answered;
  }
  EXPECT_EQ(answers[7]["error"]["code"], -32800);
  // Each answered about the text that was there when its check ended: the
  // last one about the last text.
  EXPECT_EQ(answers[20]["result"]["contents"]["value"], "/w/v20.src\ngets the include directories\n/w/inc");
  for (int id = 1; id <= 20; ++id)
    if (id != 7) {
      SCOPED_TRACE(id);
      EXPECT_TRUE(answers[id]["result"]["contents"]["value"].get<std::string>().find("gets the include") !=
                  std::string::npos);
    }
}

} // namespace
} // namespace ozmet::server
