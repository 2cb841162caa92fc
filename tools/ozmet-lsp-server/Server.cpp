#include "Server.h"

#include "ClientProtocol.h"
#include "Document.h"
#include "Handlers.h"
#include "IncludeCache.h"
#include "ProtocolJson.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"

#include <algorithm>
#include <deque>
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

  json result;
  int errorCode = 0;
  std::string errorMessage;
};

// A received message: its JSON, or nothing when the body was not JSON.
using Received = std::optional<json>;

} // namespace

struct Server::State {
  explicit State(ServerOptions options)
      : options(std::move(options)), rootDirectory(this->options.workingDirectory),
        includeCache(this->options.files, [this](StringRef path) -> std::optional<StringRef> {
          const Document *document = documents.find(path);
          return document ? std::optional<StringRef>(document->text()) : std::nullopt;
        }) {}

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
  // changed, and publishes its diagnostics when they changed.
  void reparse(Document &document) {
    const std::vector<trelk::lsp::Diagnostic> before = std::move(document.diagnostics);
    parseDocument(document, parseSettings());
    const auto same = [](const trelk::lsp::Diagnostic &a, const trelk::lsp::Diagnostic &b) {
      return a.range == b.range && a.severity == b.severity && a.message == b.message &&
             a.source == b.source;
    };
    if (!std::equal(before.begin(), before.end(), document.diagnostics.begin(),
                    document.diagnostics.end(), same))
      publishDiagnostics(document);
    watchIncludedFiles(document);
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
  // one changed.
  void revalidateIncludedFiles() {
    if (lifecycle == Lifecycle::running && !client.watchedFilesRegistration &&
        includeCache.revalidate(now()))
      documents.forEach([this](Document &document) { reparse(document); });
  }

  void publishDiagnostics(const Document &document) {
    notify("textDocument/publishDiagnostics", diagnosticsParams(document, client));
  }

  // Loads the database files afresh, logging each problem in them. The new
  // database replaces the one in use unless a file that loaded whole into
  // that one no longer does (it is missing, half written, a directory or
  // unreadable, say, while it is being written): the one in use then stays
  // until every such file loads again, so that a file caught mid-write
  // never leaves the documents without include directories. Each file that
  // does not load whole is reported to the client when `tellClient` is set.
  // Gives whether the database was replaced.
  bool loadDatabases(bool tellClient) {
    ozmet::lsp::CompilationDatabase loaded{{}};
    std::set<std::string> loadedWhole;
    std::vector<std::string> problems;
    bool keep = false;
    for (const std::string &path : databasePaths) {
      std::string problem;
      const auto onDiagnostic = [&problem](const trelk::SMDiagnostic &diagnostic) {
        const std::string place =
            trelk::formatv("{0}:{1}", diagnostic.line, diagnostic.column).str();
        logLine(Logger::Level::error, "{0}",
                trelk::formatv("{0}:{1}: {2}", diagnostic.bufferName, place, diagnostic.message)
                    .str());
        if (problem.empty())
          problem = place + ": " + diagnostic.message;
      };
      const bool whole = options.loadDatabase ? options.loadDatabase(loaded, path, onDiagnostic)
                                              : loaded.loadDatabase(path, onDiagnostic);
      if (whole) {
        loadedWhole.insert(path);
        continue;
      }
      const bool loadedBefore = databasesLoadedWhole.count(path) != 0;
      keep = keep || loadedBefore;
      problems.push_back(trelk::formatv("the compilation database {0} did not load ({1}){2}", path,
                                        problem.empty() ? "it cannot be read; the log says why"
                                                        : problem,
                                        loadedBefore ? "; the databases loaded before stay in use "
                                                       "until it loads again"
                                                     : "")
                             .str());
    }
    for (const std::string &problem : problems) {
      logLine(Logger::Level::warning, "{0}", problem);
      if (tellClient)
        notify("window/showMessage", warningMessageParams(problem));
    }
    if (keep)
      return false;
    database = std::move(loaded);
    ++databaseLoads;
    databasesLoadedWhole = std::move(loadedWhole);
    return true;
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

  void handle(const Received &message);
  void handleRequest(const Message &message);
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
  void didSave(DidCloseParams params);
  void didChangeWatchedFiles(DidChangeWatchedFilesParams params);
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
    {"textDocument/didSave", decodeAndHandle<decodeDidClose, &State::didSave>},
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
  switch (message.kind) {
  case Message::Kind::response:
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
      respond(message.id, entry.answer(*this, *message.params));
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
  databasePaths = options.databasePaths;
  for (const std::string &path : params.databasePaths)
    if (std::optional<std::string> absolute = absolutePath(path))
      databasePaths.push_back(*absolute);
  loadDatabases(false);
  lifecycle = Lifecycle::running;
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
  // Open before it is parsed, so that its parse reads it as the editor
  // has it, as every later one does.
  Document &opened = documents.open(std::move(document));
  parseDocument(opened, parseSettings());
  publishDiagnostics(opened);
  watchIncludedFiles(opened);
  editorTextChanged(opened.path, true);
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
  publishDiagnostics(document);
  watchIncludedFiles(document);
  editorTextChanged(document.path, false);
}

void Server::State::didClose(DidCloseParams params) {
  if (!params.document)
    return;
  notify("textDocument/publishDiagnostics", clearedDiagnosticsParams(*params.document));
  const std::string path = params.document->path;
  documents.close(path);
  editorTextChanged(path, true);
}

void Server::State::didSave(DidCloseParams params) {
  // The editor's text stays what documents read while it is open; once
  // it is closed, the disk holds what was saved.
  if (params.document)
    includeCache.forget(params.document->path);
}

void Server::State::didChangeWatchedFiles(DidChangeWatchedFilesParams params) {
  const bool databaseChanged =
      std::any_of(params.paths.begin(), params.paths.end(), [this](const std::string &path) {
        return std::find(databasePaths.begin(), databasePaths.end(), path) != databasePaths.end();
      });
  bool includedFileChanged = false;
  for (const std::string &path : params.paths)
    includedFileChanged = includeCache.forget(path) || includedFileChanged;
  if (!databaseChanged || !loadDatabases(true)) {
    if (includedFileChanged)
      documents.forEach([this](Document &document) { reparse(document); });
    return;
  }
  documents.forEach([this](Document &document) {
    parseDocument(document, parseSettings());
    publishDiagnostics(document);
  });
}

Reply Server::State::documentLink(DocumentParams params) {
  if (!params.document)
    return Reply{nullptr};
  return Reply{documentLinksResult(*params.document, documentLinks(*params.document, documents),
                                   client)};
}

Reply Server::State::hover(DocumentPositionParams params) {
  if (!params.document)
    return Reply{nullptr};
  return Reply{hoverResult(*params.document,
                           server::hover(*params.document, params.offset, client.markdownHover),
                           client)};
}

Reply Server::State::definition(DocumentPositionParams params) {
  if (!params.document)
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
  if (!params.document)
    return Reply{nullptr};
  const ozmet::lsp::FileInfo &fileInfo = database.getFileInfo(params.document->path);
  return Reply{completionResult(
      *params.document,
      server::completion(*params.document, params.offset,
                         {fileInfo.includeDirectories, rootDirectory, options.files}),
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
  if (envelope.kind == Message::Kind::notification && envelope.method == "$/cancelRequest") {
    // Only a request still waiting can be cancelled; one answered already
    // stays answered.
    const std::optional<std::string> cancelled = decodeCancelledId(*envelope.params);
    if (cancelled && state_->waiting.count(*cancelled))
      state_->cancelled.insert(*cancelled);
  }
  state_->received.emplace_back(std::move(message));
}

void Server::handleReceived(std::vector<std::string> &outgoing) {
  while (handleNext(outgoing)) {
  }
}

bool Server::handleNext(std::vector<std::string> &outgoing) {
  if (state_->received.empty() || state_->exitStatus)
    return false;
  state_->outgoing = &outgoing;
  state_->revalidateIncludedFiles();
  const Received message = std::move(state_->received.front());
  state_->received.pop_front();
  state_->handle(message);
  state_->outgoing = nullptr;
  return true;
}

void Server::handleIdle(std::vector<std::string> &outgoing) {
  state_->outgoing = &outgoing;
  if (!state_->exitStatus)
    state_->revalidateIncludedFiles();
  state_->outgoing = nullptr;
}

std::chrono::steady_clock::time_point Server::nextRevalidation() const {
  return state_->includeCache.nextRevalidation();
}

std::optional<int> Server::exitStatus() const { return state_->exitStatus; }

} // namespace ozmet::server
