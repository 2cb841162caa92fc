#include "Server.h"

#include "ClientProtocol.h"
#include "Document.h"
#include "Handlers.h"
#include "IncludeCache.h"
#include "ProtocolJson.h"

#include "lsp/CompilationDatabase.h"
#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#ifndef OZMET_SERVER_VERSION
#error "OZMET_SERVER_VERSION must name the program's version"
#endif

namespace ozmet::server {
namespace {

using nlohmann::json;
using trelk::StringRef;
using trelk::lsp::Logger;

// The protocol's error codes that this server sends.
enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kServerNotInitialized = -32002,
  kRequestCancelled = -32800,
};

void logLine(Logger::Level level, const char *format, StringRef argument) {
  Logger::log(level, format, trelk::formatv(format, argument));
}

enum class Lifecycle { uninitialized, running, shutDown };

// A handler's answer: a result, or an error to send instead.
struct Reply {
  Reply(json result) : result(std::move(result)) {} // NOLINT: implicit by design

  static Reply error(int code, std::string message) {
    Reply reply(nullptr);
    reply.errorCode = code;
    reply.errorMessage = std::move(message);
    return reply;
  }

  // No answer yet: the request is handled again once what it needs is
  // there (see Server::State::deferred).
  static Reply later() {
    Reply reply(nullptr);
    reply.deferred = true;
    return reply;
  }

  json result;
  int errorCode = 0;
  std::string errorMessage;
  bool deferred = false;
};

// A received message: its JSON, or nothing when the body was not JSON.
using Received = std::optional<json>;

std::string formatMegabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// How long a load runs before its progress is shown, and how often it is
// reported then.
constexpr std::chrono::milliseconds kProgressDelay(200);
constexpr std::chrono::milliseconds kProgressInterval(100);

using Clock = std::chrono::steady_clock;
using Purpose = DatabaseLoader::Purpose;

std::unique_ptr<trelk::TextBuffer> readDatabaseFile(StringRef path, std::string &reason) {
  return ozmet::openInputFile(path, &reason);
}

// "12.5 of 80.0 MB", the bytes of a load.
std::string bytesText(std::uint64_t loaded, std::uint64_t total) {
  return trelk::formatv("{0} of {1} MB", formatMegabytes(loaded), formatMegabytes(total)).str();
}

} // namespace

struct Server::State {
  explicit State(ServerOptions options)
      : options(std::move(options)), rootDirectory(this->options.workingDirectory),
        includeCache(this->options.files, [this](StringRef path) -> std::optional<StringRef> {
          const Document *document = documents.find(path);
          return document ? std::optional<StringRef>(document->text()) : std::nullopt;
        }),
        loader(this->options.loadInBackground, this->options.wake) {}

  ServerOptions options;
  Lifecycle lifecycle = Lifecycle::uninitialized;
  ClientFeatures client;
  // The workspace root, or the working directory when the client names
  // none: relative paths are taken from here.
  std::string rootDirectory;
  std::vector<std::string> databasePaths;
  ozmet::lsp::CompilationDatabase database{{}};
  std::uint64_t databaseLoads = 0;
  // The database files that loaded whole into `database`.
  std::set<std::string> databasesLoadedWhole;
  Documents documents;
  // Every parse reads included files through here: the open documents'
  // texts, and the disk as last seen.
  tools::IncludeCache includeCache;

  DatabaseLoader loader;
  // Whether a load put a database in place yet: until then the documents'
  // diagnostics wait, since without include directories they would only
  // say that nothing is found.
  bool databaseReady = false;
  // The latest install and check started, the install's progress, when it
  // started and whether its problems are shown (not at initialization).
  std::uint64_t installSerial = 0;
  // The progress of the latest install while it waits or runs; null once
  // it ended.
  std::shared_ptr<LoadProgress> installProgress;
  Clock::time_point installStarted;
  bool tellClientOfInstall = false;
  std::uint64_t checkSerial = 0;
  // The versions of the editor's texts that the latest check loaded.
  std::map<std::string, std::int64_t> checkVersions;
  // The progress shown for the install that runs: asked for (the create
  // request's id key), then begun under `progressToken`, or refused.
  enum class ProgressShown { none, asked, begun, refused };
  ProgressShown progressShown = ProgressShown::none;
  std::string progressToken;
  std::string progressRequestKey;
  Clock::time_point lastProgressReport;
  // The diagnostics of each database file as last loaded from disk, sent
  // again when the editor closes it; and the files whose published
  // diagnostics are not empty.
  std::map<std::string, std::vector<trelk::lsp::Diagnostic>> diskDiagnostics;
  std::set<std::string> databasesWithDiagnostics;
  // The filepath values of each database file open in the editor, as the
  // latest check found them in the text of version `version`.
  struct EditorEntries {
    std::int64_t version = 0;
    std::vector<DatabaseEntryPlace> entries;
  };
  std::map<std::string, EditorEntries, std::less<>> editorEntries;

  std::deque<Received> received;
  // The keys of the requests received and not yet answered, and of those
  // among them that the client cancelled.
  std::multiset<std::string> waiting;
  std::set<std::string> cancelled;
  std::optional<int> exitStatus;
  int nextRequestNumber = 1;
  // Whether the client sent `initialized`, after which the server may send
  // requests; the included files it was asked to watch.
  bool clientInitialized = false;
  std::set<std::string, std::less<>> watchedIncludedFiles;
  int nextWatcherNumber = 1;
  std::vector<std::string> *outgoing = nullptr;
  bool startInstallAfterAnswer = false;

  void send(const json &message) { outgoing->push_back(tools::dumpJson(message)); }

  void respond(const json &id, Reply reply) {
    json message{{"jsonrpc", "2.0"}, {"id", id}};
    if (reply.errorCode != 0)
      message["error"] = json{{"code", reply.errorCode},
                              {"message", std::move(reply.errorMessage)}};
    else
      message["result"] = std::move(reply.result);
    send(message);
  }

  void notify(const char *method, json params) {
    send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  DecodeContext decodeContext() { return {documents, client.encoding}; }

  ParseSettings parseSettings() const {
    return {database, rootDirectory, includeCache.files(),
            includeCache.generation() + databaseLoads};
  }

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }

  // Parses `document` again from its own text, after a file it may read
  // changed, and publishes its diagnostics when they changed. A database
  // file's diagnostics come from its loads instead.
  void reparse(Document &document) {
    if (document.isDatabase)
      return;
    const std::vector<trelk::lsp::Diagnostic> before = std::move(document.diagnostics);
    parseDocument(document, parseSettings());
    const auto same = [](const trelk::lsp::Diagnostic &a, const trelk::lsp::Diagnostic &b) {
      return a.range == b.range && a.severity == b.severity && a.message == b.message &&
             a.source == b.source;
    };
    if (databaseReady && !std::equal(before.begin(), before.end(), document.diagnostics.begin(),
                                     document.diagnostics.end(), same))
      publishDiagnostics(document);
    watchIncludedFiles(document);
  }

  // `document` was just parsed from the editor's new text (`opened`: the
  // first one): a database file is checked again, any other document's
  // diagnostics go out once a database is ready, and the documents that
  // read it follow.
  void parsedEditorText(const Document &document, bool opened) {
    if (document.isDatabase)
      startCheck();
    else if (databaseReady)
      publishDiagnostics(document);
    watchIncludedFiles(document);
    editorTextChanged(document.path, opened);
  }

  // The editor opened, changed or closed the document at `path`: the
  // other documents that read it are parsed again (every other one when it
  // was opened or closed, since a name that found nothing may now).
  void editorTextChanged(StringRef path, bool openedOrClosed) {
    const std::uint64_t generation = includeCache.generation();
    includeCache.editorTextChanged(path);
    // Unchanged when no parse read the file or missed it.
    if (includeCache.generation() == generation)
      return;
    documents.forEach([&](Document &document) {
      if (document.path != path && (openedOrClosed || readsFile(document, path)))
        reparse(document);
    });
  }

  static bool readsFile(const Document &document, StringRef path) {
    bool reads = false;
    forEachIncludedFile(document, [&](StringRef included) { reads = reads || included == path; });
    return reads;
  }

  // A client that reports watched files is asked to report changes of the
  // files `document` includes, once each; the files come from what each
  // directive's name gave, so an edit costs a look at those names alone.
  void watchIncludedFiles(const Document &document) {
    if (!client.watchedFilesRegistration || !clientInitialized)
      return;
    std::vector<std::string> fresh;
    const auto consider = [&](StringRef path) {
      if (watchedIncludedFiles.count(std::string_view(path)) == 0) {
        watchedIncludedFiles.emplace(path.str());
        fresh.push_back(path.str());
      }
    };
    forEachIncludedFile(document, consider);
    if (fresh.empty())
      return;
    send(json{{"jsonrpc", "2.0"},
              {"id", "ozmet-register-" + std::to_string(nextRequestNumber++)},
              {"method", "client/registerCapability"},
              {"params", watchedFilesRegistrationParams(
                             fresh, "ozmet-included-" + std::to_string(nextWatcherNumber++))}});
  }

  // For clients that tell of no change on disk: every second at most, the
  // included files are stat'ed again, and the documents parsed again when
  // one changed. The folders that completion listed are stat'ed so for
  // every client, since none is asked to watch them.
  bool revalidates() const {
    return lifecycle == Lifecycle::running &&
           (!client.watchedFilesRegistration || includeCache.listingCount() != 0);
  }
  void revalidateIncludedFiles() {
    if (revalidates() &&
        includeCache.revalidate(now(), client.watchedFilesRegistration
                                           ? tools::IncludeCache::Revalidation::listedFolders
                                           : tools::IncludeCache::Revalidation::everything))
      documents.forEach([this](Document &document) { reparse(document); });
  }

  void publishDiagnostics(const Document &document) {
    notify("textDocument/publishDiagnostics", diagnosticsParams(document, client));
  }

  bool isDatabasePath(StringRef path) const {
    return std::find(databasePaths.begin(), databasePaths.end(), path) != databasePaths.end();
  }

  DatabaseLoadJob loadJob() const {
    DatabaseLoadJob job;
    job.paths = databasePaths;
    job.read = options.readDatabase ? options.readDatabase : readDatabaseFile;
    job.encoding = client.encoding;
    return job;
  }

  // Starts loading the database files afresh from disk; the database in
  // use stays until the load ends (see installLoaded).
  void startInstall(bool tellClient) {
    tellClientOfInstall = tellClient;
    installStarted = Clock::now();
    installSerial = loader.start(loadJob(), Purpose::install, installProgress);
    finishLoads();
  }

  // Starts loading the database files with the editor's texts of those
  // open in the editor, for those files' diagnostics.
  void startCheck() {
    DatabaseLoadJob job = loadJob();
    job.log = false;
    std::map<std::string, std::int64_t> versions;
    documents.forEach([&](Document &document) {
      if (!document.isDatabase)
        return;
      job.editorTexts.emplace(document.path, document.textDocument.text().str());
      versions.emplace(document.path, document.textDocument.version());
    });
    if (versions.empty())
      return;
    checkVersions = std::move(versions);
    std::shared_ptr<LoadProgress> progress;
    checkSerial = loader.start(std::move(job), Purpose::check, progress);
    finishLoads();
  }

  void finishLoads() {
    while (std::optional<DatabaseLoader::Finished> finished = loader.takeFinished()) {
      if (finished->purpose == Purpose::install)
        installLoaded(std::move(*finished));
      else
        checkLoaded(std::move(*finished));
    }
  }

  // Sends the diagnostics of the database file at `path`, unless they are
  // none and none were sent before.
  void publishDatabaseDiagnostics(const std::string &path, const std::string &uri,
                                  std::optional<std::int64_t> version,
                                  const std::vector<trelk::lsp::Diagnostic> &diagnostics) {
    if (diagnostics.empty() && databasesWithDiagnostics.erase(path) == 0)
      return;
    if (!diagnostics.empty())
      databasesWithDiagnostics.insert(path);
    notify("textDocument/publishDiagnostics",
           databaseDiagnosticsParams(uri, version, diagnostics, client));
  }

  // An install load ended. Its database replaces the one in use unless it
  // was stopped (cancelled), or a file that loaded whole into that one no
  // longer does (it is missing, half written, a directory or unreadable,
  // say, while it is being written): the one in use then stays until
  // every such file loads again, so that a file caught mid-write never
  // leaves the documents without include directories. Each file that does
  // not load whole is reported to the client when the load was to tell.
  void installLoaded(DatabaseLoader::Finished finished) {
    if (finished.serial == installSerial) {
      endProgress(finished.loaded.stopped ? "cancelled" : "loaded");
      installProgress.reset();
    }
    LoadedDatabases &loaded = finished.loaded;
    if (loaded.stopped) {
      logLine(Logger::Level::warning, "{0}",
              "a load of the compilation databases was cancelled; the database loaded before "
              "stays in use");
    } else {
      std::set<std::string> loadedWhole;
      std::vector<std::string> problems;
      bool keep = false;
      for (DatabaseFileReport &file : loaded.files) {
        if (file.loadedWhole) {
          loadedWhole.insert(file.path);
        } else {
          const bool loadedBefore = databasesLoadedWhole.count(file.path) != 0;
          keep = keep || loadedBefore;
          problems.push_back(
              trelk::formatv("the compilation database {0} did not load ({1}){2}", file.path,
                             file.problem.empty() ? "it cannot be read; the log says why"
                                                  : file.problem,
                             loadedBefore ? "; the databases loaded before stay in use "
                                            "until it loads again"
                                          : "")
                  .str());
        }
        if (!documents.find(file.path) || !documents.find(file.path)->isDatabase)
          publishDatabaseDiagnostics(file.path, file.uri, std::nullopt, file.diagnostics);
        diskDiagnostics[file.path] = std::move(file.diagnostics);
      }
      for (const std::string &problem : problems) {
        logLine(Logger::Level::warning, "{0}", problem);
        if (tellClientOfInstall)
          notify("window/showMessage", warningMessageParams(problem));
      }
      if (!keep) {
        loader.dispose(std::exchange(database, std::move(loaded.database)));
        // Other include directories: every directive is worked out again.
        ++databaseLoads;
        databasesLoadedWhole = std::move(loadedWhole);
        reparseOpenDocuments();
      }
    }
    if (!databaseReady) {
      databaseReady = true;
      // The documents opened meanwhile get their diagnostics now.
      if (loaded.stopped)
        reparseOpenDocuments();
    }
    // Duplicates across files may have come or gone under the editor's texts too.
    startCheck();
  }

  // A check ended: the diagnostics of the database files open in the
  // editor, unless a newer check is on its way.
  void checkLoaded(DatabaseLoader::Finished finished) {
    if (finished.serial != checkSerial || finished.loaded.stopped)
      return;
    for (DatabaseFileReport &file : finished.loaded.files) {
      const Document *document = documents.find(file.path);
      const auto version = checkVersions.find(file.path);
      if (!file.fromEditor || !document || !document->isDatabase ||
          version == checkVersions.end())
        continue;
      publishDatabaseDiagnostics(file.path, document->uri, version->second, file.diagnostics);
      editorEntries[file.path] = EditorEntries{version->second, std::move(file.entries)};
    }
    handleDeferred();
  }

  void handleDeferred() {
    for (const json &request : std::exchange(deferred, {}))
      handle(request);
  }

  void reparseOpenDocuments() {
    documents.forEach([this](Document &document) {
      if (document.isDatabase)
        return;
      parseDocument(document, parseSettings());
      publishDiagnostics(document);
      watchIncludedFiles(document);
    });
  }

  bool installRunning() const { return installProgress != nullptr; }

  unsigned progressPercentage() const {
    const std::uint64_t total = installProgress->bytesTotal.load();
    const std::uint64_t loaded = installProgress->bytesLoaded.load();
    return total == 0 ? 0 : static_cast<unsigned>(std::min<std::uint64_t>(100, loaded * 100 / total));
  }

  std::string progressMessage() const {
    return bytesText(installProgress->bytesLoaded.load(), installProgress->bytesTotal.load());
  }

  // Shows the progress of the install that runs, once it ran long enough,
  // to a client that shows progress.
  void stepProgress() {
    if (!installRunning() || !client.workDoneProgress)
      return;
    const Clock::time_point now = Clock::now();
    if (progressShown == ProgressShown::none && now - installStarted >= kProgressDelay) {
      const std::string number = std::to_string(nextRequestNumber++);
      const std::string id = "ozmet-progress-" + number;
      progressToken = "ozmet-load-" + number;
      progressRequestKey = "s\"" + id + "\"";
      progressShown = ProgressShown::asked;
      send(json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "window/workDoneProgress/create"},
                {"params", progressCreateParams(progressToken)}});
    } else if (progressShown == ProgressShown::begun && now - lastProgressReport >= kProgressInterval) {
      lastProgressReport = now;
      notify("$/progress", progressReportParams(progressToken, progressMessage(), progressPercentage()));
    }
  }

  // The client answered the server's request whose id key is `key`.
  void answered(const std::string &key, bool failed) {
    if (progressShown != ProgressShown::asked || key != progressRequestKey)
      return;
    if (failed || !installRunning()) {
      // A client that refused the progress is not asked again for this load.
      progressShown = installRunning() ? ProgressShown::refused : ProgressShown::none;
      return;
    }
    progressShown = ProgressShown::begun;
    lastProgressReport = Clock::now();
    notify("$/progress", progressBeginParams(progressToken, "Loading the compilation database",
                                             progressMessage(), progressPercentage()));
  }

  void endProgress(const char *message) {
    if (progressShown == ProgressShown::begun)
      notify("$/progress", progressEndParams(progressToken, message));
    progressShown = ProgressShown::none;
    progressRequestKey.clear();
  }

  // The next progress step of an install that runs, or time_point::max().
  Clock::time_point nextProgressStep() const {
    if (!installRunning() || !client.workDoneProgress)
      return Clock::time_point::max();
    if (progressShown == ProgressShown::none)
      return installStarted + kProgressDelay;
    if (progressShown == ProgressShown::begun)
      return lastProgressReport + kProgressInterval;
    return Clock::time_point::max();
  }

  // The earlier of the next progress step and the next revalidation.
  Clock::time_point nextWakeUp() const {
    const Clock::time_point progress = nextProgressStep();
    return revalidates() ? std::min(progress, includeCache.nextRevalidation()) : progress;
  }

  // The absolute path of a path the client gave, taken from the root when
  // relative; absent (and logged) when it cannot be one.
  std::optional<std::string> absolutePath(StringRef path) {
    auto file = tools::fileInWorkingDirectory(path, rootDirectory);
    if (!file) {
      logLine(Logger::Level::warning, "ignored the path {0}", file.error().message);
      return std::nullopt;
    }
    return file->path().str();
  }

  // Between initialize and the first database in place, no database can
  // answer: the messages wait, in order (the loader's thread is busy, the
  // answering one is not).
  bool waitsForFirstDatabase() const { return lifecycle != Lifecycle::uninitialized && !databaseReady; }
  // Finishes the loads that ended and handles the next message received,
  // when one may be handled now (see Server::handleNext).
  bool handleNext();
  void handle(const Received &message);
  // The requests about a database file open in the editor that came
  // before the check of its text ended, handled again, in order, when a
  // check ends; and the message being handled, which one of them is.
  std::vector<json> deferred;
  const json *handling = nullptr;
  void handleRequest(const Message &message);
  const std::vector<DatabaseEntryPlace> *databaseEntries(const Document &document) const;
  void handleNotification(const Message &message);

  // The handlers, one per method, each of its decoded params.
  Reply initialize(InitializeParams params);
  Reply shutdown(NoParams params);
  Reply documentLink(DocumentParams params);
  Reply hover(DocumentPositionParams params);
  Reply definition(DocumentPositionParams params);
  Reply references(ReferenceParams params);
  Reply documentSymbol(DocumentParams params);
  Reply workspaceSymbol(WorkspaceSymbolParams params);
  Reply completion(DocumentPositionParams params);
  void initialized(NoParams params);
  void exit(NoParams params);
  void didOpen(DidOpenParams params);
  void didChange(DidChangeParams params);
  void didClose(DidCloseParams params);
  void didSave(DidSaveParams params);
  void didChangeWatchedFiles(DidChangeWatchedFilesParams params);
  void cancelProgress(WorkDoneProgressCancelParams params);
};

namespace {

// A request's params decoded by `decode` and handled by `handler`; params
// that do not decode are answered -32602 with the decoder's reason.
template <auto decode, auto handler>
Reply decodeAndAnswer(Server::State &state, const json &params) {
  auto decoded = decode(params, state.decodeContext());
  if (!decoded)
    return Reply::error(kInvalidParams, decoded.error().message);
  return (state.*handler)(std::move(*decoded));
}

// A notification's params decoded by `decode` and handled by `handler`;
// params that do not decode are ignored, with a log line saying why.
template <auto decode, auto handler>
void decodeAndHandle(Server::State &state, const json &params) {
  auto decoded = decode(params, state.decodeContext());
  if (!decoded) {
    logLine(Logger::Level::warning, "ignored {0}", decoded.error().message);
    return;
  }
  (state.*handler)(std::move(*decoded));
}

struct RequestMethod {
  const char *name;
  Reply (*answer)(Server::State &state, const json &params);
  // Whether the answer reads the open documents' source managers and
  // names, which a parse by directive leaves to be made when asked for.
  bool readsParses;
};

struct NotificationMethod {
  const char *name;
  void (*handle)(Server::State &state, const json &params);
};

using State = Server::State;

// The dispatch table: each method with the decoder of its params and its
// handler. Anything not listed is answered -32601 when it is a request and
// ignored when it is a notification. $/cancelRequest takes effect as it is
// received, before any request is handled (see Server::receive), so it
// needs no handler here.
const RequestMethod kRequests[] = {
    {"initialize", decodeAndAnswer<decodeInitialize, &State::initialize>, false},
    {"shutdown", decodeAndAnswer<decodeNoParams, &State::shutdown>, false},
    {"textDocument/documentLink", decodeAndAnswer<decodeDocument, &State::documentLink>, false},
    {"textDocument/hover", decodeAndAnswer<decodeDocumentPosition, &State::hover>, true},
    {"textDocument/definition", decodeAndAnswer<decodeDocumentPosition, &State::definition>, true},
    {"textDocument/references", decodeAndAnswer<decodeReferences, &State::references>, true},
    {"textDocument/documentSymbol", decodeAndAnswer<decodeDocument, &State::documentSymbol>, true},
    {"textDocument/completion", decodeAndAnswer<decodeDocumentPosition, &State::completion>, true},
    {"workspace/symbol", decodeAndAnswer<decodeWorkspaceSymbol, &State::workspaceSymbol>, true},
};

const NotificationMethod kNotifications[] = {
    {"initialized", decodeAndHandle<decodeNoParams, &State::initialized>},
    {"exit", decodeAndHandle<decodeNoParams, &State::exit>},
    {"textDocument/didOpen", decodeAndHandle<decodeDidOpen, &State::didOpen>},
    {"textDocument/didChange", decodeAndHandle<decodeDidChange, &State::didChange>},
    {"textDocument/didClose", decodeAndHandle<decodeDidClose, &State::didClose>},
    {"textDocument/didSave", decodeAndHandle<decodeDidSave, &State::didSave>},
    {"window/workDoneProgress/cancel",
     decodeAndHandle<decodeWorkDoneProgressCancel, &State::cancelProgress>},
    {"workspace/didChangeWatchedFiles",
     decodeAndHandle<decodeDidChangeWatchedFiles, &State::didChangeWatchedFiles>},
};

} // namespace

void Server::State::handle(const Received &received) {
  if (!received) {
    respond(nullptr, Reply::error(kParseError, "the message is not JSON"));
    return;
  }
  const Message message = decodeMessage(*received);
  handling = &*received;
  switch (message.kind) {
  case Message::Kind::response:
    answered(message.idKey, message.failed);
    return;
  case Message::Kind::invalid:
    respond(message.id, Reply::error(kInvalidRequest, message.problem));
    return;
  case Message::Kind::notification:
    logLine(Logger::Level::debug, "handling {0}", message.method);
    handleNotification(message);
    return;
  case Message::Kind::request:
    logLine(Logger::Level::debug, "handling {0}", message.method);
    // Whatever the answer, the request is no longer waiting, nor is a
    // cancellation of it kept.
    if (const auto entry = waiting.find(message.idKey); entry != waiting.end())
      waiting.erase(entry);
    if (cancelled.erase(message.idKey) != 0) {
      respond(message.id, Reply::error(kRequestCancelled, "the request was cancelled"));
      return;
    }
    handleRequest(message);
    return;
  }
}

void Server::State::handleRequest(const Message &message) {
  const std::string &method = message.method;
  if (lifecycle == Lifecycle::uninitialized && method != "initialize") {
    respond(message.id, Reply::error(kServerNotInitialized, "the server is not initialized yet"));
    return;
  }
  if (lifecycle == Lifecycle::shutDown) {
    respond(message.id, Reply::error(kInvalidRequest, "the server is shut down"));
    return;
  }
  if (lifecycle == Lifecycle::running && method == "initialize") {
    respond(message.id, Reply::error(kInvalidRequest, "the server is initialized already"));
    return;
  }
  for (const RequestMethod &entry : kRequests)
    if (method == entry.name) {
      if (entry.readsParses)
        documents.forEach([](Document &document) { document.sourceManager(); });
      Reply reply = entry.answer(*this, *message.params);
      if (reply.deferred) {
        // Still waiting, so that a $/cancelRequest finds it.
        waiting.insert(message.idKey);
        deferred.push_back(*handling);
        return;
      }
      respond(message.id, std::move(reply));
      return;
    }
  respond(message.id, Reply::error(kMethodNotFound, "unknown method " + method));
}

void Server::State::handleNotification(const Message &message) {
  if (lifecycle == Lifecycle::uninitialized && message.method != "exit")
    return;
  for (const NotificationMethod &entry : kNotifications)
    if (message.method == entry.name) {
      entry.handle(*this, *message.params);
      return;
    }
}

Reply Server::State::initialize(InitializeParams params) {
  client = params.client;
  if (params.rootPath)
    if (std::optional<std::string> root = absolutePath(*params.rootPath))
      rootDirectory = *root;
  // A file named twice (on the command line and by the client, say) is
  // loaded once: a second load would find every entry a duplicate.
  databasePaths.clear();
  const auto addDatabase = [this](std::string path) {
    if (!isDatabasePath(path))
      databasePaths.push_back(std::move(path));
  };
  for (const std::string &path : options.databasePaths)
    addDatabase(path);
  for (const std::string &path : params.databasePaths)
    if (std::optional<std::string> absolute = absolutePath(path))
      addDatabase(std::move(*absolute));
  lifecycle = Lifecycle::running;
  // The load starts once the answer is sent (see handleReceived), so that
  // nothing about it reaches the client before.
  startInstallAfterAnswer = true;
  return Reply{initializeResult(client, OZMET_SERVER_VERSION)};
}

Reply Server::State::shutdown(NoParams) {
  lifecycle = Lifecycle::shutDown;
  return Reply{nullptr};
}

void Server::State::exit(NoParams) {
  exitStatus = lifecycle == Lifecycle::shutDown ? 0 : 1;
}

void Server::State::initialized(NoParams) {
  clientInitialized = true;
  if (!client.watchedFilesRegistration || databasePaths.empty())
    return;
  send(json{{"jsonrpc", "2.0"},
            {"id", "ozmet-register-" + std::to_string(nextRequestNumber++)},
            {"method", "client/registerCapability"},
            {"params", watchedFilesRegistrationParams(databasePaths)}});
}

void Server::State::didOpen(DidOpenParams params) {
  Document document;
  document.uri = std::move(params.uri);
  document.path = std::move(params.path);
  document.textDocument = trelk::lsp::TextDocument(std::move(params.text), params.version);
  document.isDatabase = isDatabasePath(document.path);
  // Open before it is parsed, so that its parse reads it as the editor
  // has it, as every later one does.
  Document &opened = documents.open(std::move(document));
  parseDocument(opened, parseSettings());
  parsedEditorText(opened, true);
}

void Server::State::didChange(DidChangeParams params) {
  Document &document = *params.document;
  // All or nothing: a change that cannot be made leaves the document as it
  // was, text and version, so that it never parts from the client's copy
  // without a word; its diagnostics, unchanged, are not sent again.
  // One ranged change, as a keystroke makes, is parsed again by the lines
  // it touched; its place is taken before the text changes.
  std::optional<TextEdit> edit;
  if (params.changes.size() == 1 && params.changes[0].range)
    edit = textEditOf(document,
                      document.textDocument.offset(params.changes[0].range->start, client.encoding),
                      document.textDocument.offset(params.changes[0].range->end, client.encoding),
                      params.changes[0].text);
  if (const std::optional<trelk::lsp::ContentChangeProblem> problem =
          document.textDocument.apply(params.changes, client.encoding)) {
    logLine(Logger::Level::warning, "ignored a didChange of {0}",
            trelk::formatv("{0}: {1}", document.uri, problem->message()).str());
    return;
  }
  if (params.version)
    document.textDocument.setVersion(*params.version);
  if (edit)
    editDocument(document, *edit, parseSettings());
  else
    parseDocument(document, parseSettings());
  parsedEditorText(document, false);
}

void Server::State::didClose(DidCloseParams params) {
  if (!params.document)
    return;
  const std::string path = params.document->path;
  if (params.document->isDatabase) {
    // The file on disk is what counts again.
    std::string uri = params.document->uri;
    documents.close(path);
    editorEntries.erase(path);
    // Those waiting for its check get their answer now: none.
    handleDeferred();
    const auto onDisk = diskDiagnostics.find(path);
    publishDatabaseDiagnostics(path, uri, std::nullopt,
                               onDisk == diskDiagnostics.end() ? std::vector<trelk::lsp::Diagnostic>()
                                                               : onDisk->second);
  } else {
    notify("textDocument/publishDiagnostics", clearedDiagnosticsParams(*params.document));
    documents.close(path);
  }
  editorTextChanged(path, true);
}

void Server::State::didSave(DidSaveParams params) {
  if (!params.document)
    return;
  // The editor's text stays what documents read while it is open; once
  // it is closed, the disk holds what was saved.
  includeCache.forget(params.document->path);
  if (params.document->isDatabase)
    startInstall(true);
}

void Server::State::cancelProgress(WorkDoneProgressCancelParams params) {
  if (installRunning() && progressShown != ProgressShown::none &&
      params.tokenKey == progressTokenKey(progressToken))
    loader.stop(Purpose::install);
}

void Server::State::didChangeWatchedFiles(DidChangeWatchedFilesParams params) {
  // A database file open in the editor changes the database when it is
  // saved, for a client that says so; on disk otherwise.
  const bool databaseChanged =
      std::any_of(params.paths.begin(), params.paths.end(), [this](const std::string &path) {
        const Document *open = documents.find(path);
        return isDatabasePath(path) && !(client.reportsSaves && open && open->isDatabase);
      });
  bool includedFileChanged = false;
  for (const std::string &path : params.paths)
    includedFileChanged = includeCache.forget(path) || includedFileChanged;
  if (includedFileChanged)
    documents.forEach([this](Document &document) { reparse(document); });
  // A database that loads parses every document again once in place.
  if (databaseChanged)
    startInstall(true);
}

// The filepath values of the database file open as `document`, when the
// latest check read the text it holds now; null while a check of a newer
// text is on its way.
const std::vector<DatabaseEntryPlace> *
Server::State::databaseEntries(const Document &document) const {
  const auto found = editorEntries.find(document.path);
  if (found == editorEntries.end() || found->second.version != document.textDocument.version())
    return nullptr;
  return &found->second.entries;
}

Reply Server::State::documentLink(DocumentParams params) {
  if (!params.document)
    return Reply{nullptr};
  if (params.document->isDatabase) {
    const std::vector<DatabaseEntryPlace> *entries = databaseEntries(*params.document);
    if (!entries)
      return Reply::later();
    return Reply{documentLinksResult(*params.document,
                                     databaseLinks(*params.document, *entries, rootDirectory),
                                     client)};
  }
  return Reply{documentLinksResult(*params.document, documentLinks(*params.document, documents),
                                   client)};
}

Reply Server::State::hover(DocumentPositionParams params) {
  if (!params.document)
    return Reply{nullptr};
  if (params.document->isDatabase) {
    const std::vector<DatabaseEntryPlace> *entries = databaseEntries(*params.document);
    if (!entries)
      return Reply::later();
    return Reply{hoverResult(*params.document,
                             databaseHover(*params.document, *entries, params.offset), client)};
  }
  return Reply{hoverResult(*params.document,
                           server::hover(*params.document, params.offset, client.markdownHover),
                           client)};
}

Reply Server::State::definition(DocumentPositionParams params) {
  if (!params.document || params.document->isDatabase)
    return Reply{nullptr};
  return Reply{definitionResult(
      *params.document, server::definition(*params.document, documents, params.offset), client)};
}

Reply Server::State::references(ReferenceParams params) {
  const DocumentPositionParams &place = params.place;
  if (!place.document)
    return Reply{nullptr};
  return Reply{referencesResult(
      server::references(*place.document, documents, place.offset, params.includeDeclaration),
      client)};
}

Reply Server::State::documentSymbol(DocumentParams params) {
  if (!params.document)
    return Reply{nullptr};
  return Reply{documentSymbolsResult(*params.document, documentSymbols(*params.document), client)};
}

Reply Server::State::workspaceSymbol(WorkspaceSymbolParams params) {
  // As many as a client shows; a more precise query finds the rest.
  constexpr std::size_t kMaxSymbols = 1000;
  return Reply{workspaceSymbolsResult(workspaceSymbols(documents, params.query, kMaxSymbols), client)};
}

Reply Server::State::completion(DocumentPositionParams params) {
  if (!params.document || params.document->isDatabase)
    return Reply{nullptr};
  const ozmet::lsp::FileInfo &fileInfo = database.getFileInfo(params.document->path);
  return Reply{completionResult(
      *params.document,
      server::completion(*params.document, params.offset,
                         {fileInfo.includeDirectories, rootDirectory, includeCache.files()}),
      client)};
}

Server::Server(ServerOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

Server::~Server() = default;

void Server::receive(StringRef body) {
  std::optional<json> message = parseMessage(body);
  if (!message) {
    state_->received.emplace_back(std::nullopt);
    return;
  }
  const Message envelope = decodeMessage(*message);
  if (envelope.kind == Message::Kind::request)
    state_->waiting.insert(envelope.idKey);
  // A client that leaves does not wait for the first database.
  if ((envelope.method == "shutdown" || envelope.method == "exit") && !state_->databaseReady)
    state_->loader.stop(DatabaseLoader::Purpose::install);
  if (envelope.kind == Message::Kind::notification && envelope.method == "$/cancelRequest") {
    // Only a request still waiting can be cancelled; one answered already
    // stays answered.
    const std::optional<std::string> cancelled = decodeCancelledId(*envelope.params);
    if (cancelled && state_->waiting.count(*cancelled))
      state_->cancelled.insert(*cancelled);
  }
  state_->received.emplace_back(std::move(message));
}

bool Server::State::handleNext() {
  finishLoads();
  if (waitsForFirstDatabase()) {
    // Only the client's answers (to a progress request, say) go ahead.
    for (auto message = received.begin(); message != received.end();) {
      if (*message && decodeMessage(**message).kind == Message::Kind::response) {
        handle(*message);
        message = received.erase(message);
      } else {
        ++message;
      }
    }
    return false;
  }
  if (received.empty() || exitStatus)
    return false;
  revalidateIncludedFiles();
  const Received message = std::move(received.front());
  received.pop_front();
  handle(message);
  if (std::exchange(startInstallAfterAnswer, false))
    startInstall(false);
  return true;
}

void Server::handleReceived(std::vector<std::string> &outgoing) {
  while (handleNext(outgoing)) {
  }
}

bool Server::handleNext(std::vector<std::string> &outgoing) {
  state_->outgoing = &outgoing;
  const bool handled = state_->handleNext();
  // Once every message that may be is handled.
  if (!handled && !state_->exitStatus)
    state_->stepProgress();
  state_->outgoing = nullptr;
  return handled;
}

void Server::handleIdle(std::vector<std::string> &outgoing) {
  state_->outgoing = &outgoing;
  if (!state_->exitStatus)
    state_->revalidateIncludedFiles();
  state_->outgoing = nullptr;
  handleReceived(outgoing);
}

bool Server::messagesWaiting() const {
  return !state_->received.empty() && !state_->exitStatus;
}

std::chrono::steady_clock::time_point Server::nextWakeUp() const {
  return state_->nextWakeUp();
}

std::optional<int> Server::exitStatus() const { return state_->exitStatus; }

} // namespace ozmet::server
