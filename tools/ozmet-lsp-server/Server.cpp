#include "Server.h"

#include "ClientPositions.h"
#include "Document.h"
#include "Handlers.h"
#include "IncludeCache.h"
#include "ProtocolJson.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"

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
using trelk::lsp::PositionEncoding;
using trelk::lsp::URIForFile;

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

// What the client said it can take, at initialization.
struct ClientFeatures {
  PositionEncoding encoding = PositionEncoding::utf16;
  bool markdownHover = false;
  bool definitionLinks = false;
  bool watchedFilesRegistration = false;
};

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

// A request id as a key: numbers and strings never collide.
std::string idKey(const json &id) { return (id.is_string() ? "s" : "n") + tools::dumpJson(id); }

bool isValidId(const json &id) {
  return id.is_string() || id.is_number_integer();
}

// The member `key` if it is a boolean true.
bool isTrue(const json &object, const char *key) {
  const json *member = tools::findMember(object, key);
  return member && member->is_boolean() && member->get<bool>();
}

// object[key1][key2]..., or null when a step is missing.
const json *memberPath(const json &object,
                       std::initializer_list<const char *> keys) {
  const json *at = &object;
  for (const char *key : keys)
    if (!(at = tools::findMember(*at, key)))
      return nullptr;
  return at;
}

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

  ParseSettings parseSettings() const {
    return {database, rootDirectory, includeCache.files()};
  }

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }

  // Parses `document` again from its own text, after a file it may read
  // changed, and publishes its diagnostics when they changed.
  void reparse(Document &document) {
    const std::vector<trelk::lsp::Diagnostic> before = std::move(document.diagnostics);
    std::string text = document.text().str();
    parseDocument(document, std::move(text), parseSettings());
    const auto same = [](const trelk::lsp::Diagnostic &a, const trelk::lsp::Diagnostic &b) {
      return a.range == b.range && a.severity == b.severity && a.message == b.message &&
             a.source == b.source;
    };
    if (!std::equal(before.begin(), before.end(), document.diagnostics.begin(),
                    document.diagnostics.end(), same))
      publishDiagnostics(document);
  }

  // The editor opened, changed or closed the document at `path`: the
  // other documents that read it are parsed again (every other one when it
  // was opened or closed, since a name that found nothing may now).
  void editorTextChanged(StringRef path, bool openedOrClosed) {
    includeCache.editorTextChanged(path);
    documents.forEach([&](Document &document) {
      if (document.path != path && (openedOrClosed || readsFile(document, path)))
        reparse(document);
    });
  }

  static bool readsFile(const Document &document, StringRef path) {
    for (unsigned id = 2; id <= document.sourceMgr->bufferCount(); ++id)
      if (document.sourceMgr->buffer(id).name() == path)
        return true;
    return false;
  }

  // For clients that tell of no change on disk: every second at most, the
  // included files are stat'ed again, and the documents parsed again when
  // one changed.
  void revalidateIncludedFiles() {
    if (lifecycle == Lifecycle::running && includeCache.revalidate(now()))
      documents.forEach([this](Document &document) { reparse(document); });
  }

  void publishDiagnostics(const Document &document) {
    json diagnostics = json::array();
    for (trelk::lsp::Diagnostic diagnostic : document.diagnostics) {
      diagnostic.range = rangeToClient(document, diagnostic.range, client.encoding);
      diagnostics.push_back(tools::toJson(diagnostic));
    }
    notify("textDocument/publishDiagnostics",
           json{{"uri", document.uri},
                {"version", document.version},
                {"diagnostics", std::move(diagnostics)}});
  }

  void loadDatabases() {
    database = options.loadDatabases ? options.loadDatabases(databasePaths)
                                     : ozmet::lsp::CompilationDatabase(databasePaths);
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

  // The open document that params.textDocument.uri names, or null.
  Document *documentOf(const json &params) {
    const json *textDocument = tools::findMember(params, "textDocument");
    std::optional<std::string> uri =
        textDocument ? tools::stringMember(*textDocument, "uri") : std::nullopt;
    if (!uri)
      return nullptr;
    auto file = URIForFile::fromURI(*uri);
    return file ? documents.find(file->path()) : nullptr;
  }

  void handle(const Received &message);
  void handleRequest(const std::string &method, const json &id, const json &params);
  void handleNotification(const std::string &method, const json &params);

  // The handlers, one per method.
  Reply initialize(const json &params);
  Reply shutdown(const json &params);
  Reply documentLink(const json &params);
  Reply hover(const json &params);
  Reply definition(const json &params);
  void initialized(const json &params);
  void exit(const json &params);
  void didOpen(const json &params);
  void didChange(const json &params);
  void didClose(const json &params);
  void didSave(const json &params);
  void didChangeWatchedFiles(const json &params);

  struct Place {
    Document *document = nullptr;
    std::size_t offset = 0;
  };
  std::optional<Reply> readPlace(const json &params, Place &place);
};

namespace {

struct RequestMethod {
  const char *name;
  Reply (Server::State::*handler)(const json &params);
};

struct NotificationMethod {
  const char *name;
  void (Server::State::*handler)(const json &params);
};

// The dispatch table. Anything not listed is answered -32601 when it is a
// request and ignored when it is a notification. $/cancelRequest takes
// effect as it is received, before any request is handled (see
// Server::receive), so it needs no handler here.
const RequestMethod kRequests[] = {
    {"initialize", &Server::State::initialize},
    {"shutdown", &Server::State::shutdown},
    {"textDocument/documentLink", &Server::State::documentLink},
    {"textDocument/hover", &Server::State::hover},
    {"textDocument/definition", &Server::State::definition},
};

const NotificationMethod kNotifications[] = {
    {"initialized", &Server::State::initialized},
    {"exit", &Server::State::exit},
    {"textDocument/didOpen", &Server::State::didOpen},
    {"textDocument/didChange", &Server::State::didChange},
    {"textDocument/didClose", &Server::State::didClose},
    {"textDocument/didSave", &Server::State::didSave},
    {"workspace/didChangeWatchedFiles", &Server::State::didChangeWatchedFiles},
};

} // namespace

void Server::State::handle(const Received &message) {
  if (!message) {
    respond(nullptr, Reply::error(kParseError, "the message is not JSON"));
    return;
  }
  const json *id = tools::findMember(*message, "id");
  const std::optional<std::string> method = tools::stringMember(*message, "method");
  if (!method) {
    // A response to one of the server's own requests (or a malformed
    // message, answered when it carries an id we can echo).
    const bool isResponse = id && (tools::findMember(*message, "result") ||
                                   tools::findMember(*message, "error"));
    if (!isResponse && id && isValidId(*id))
      respond(*id, Reply::error(kInvalidRequest, "the message has no method"));
    else if (!isResponse)
      respond(nullptr, Reply::error(kInvalidRequest, "the message has no method"));
    return;
  }
  logLine(Logger::Level::debug, "handling {0}", *method);
  static const json kNoParams = json::object();
  const json *params = tools::findMember(*message, "params");
  if (!params)
    params = &kNoParams;
  if (!id) {
    handleNotification(*method, *params);
    return;
  }
  if (!isValidId(*id)) {
    respond(nullptr, Reply::error(kInvalidRequest, "the request's id is neither a number nor a string"));
    return;
  }
  const std::string key = idKey(*id);
  const auto waitingEntry = waiting.find(key);
  if (waitingEntry != waiting.end())
    waiting.erase(waitingEntry);
  if (cancelled.erase(key) != 0) {
    respond(*id, Reply::error(kRequestCancelled, "the request was cancelled"));
    return;
  }
  handleRequest(*method, *id, *params);
}

void Server::State::handleRequest(const std::string &method, const json &id,
                                  const json &params) {
  if (lifecycle == Lifecycle::uninitialized && method != "initialize") {
    respond(id, Reply::error(kServerNotInitialized, "the server is not initialized yet"));
    return;
  }
  if (lifecycle == Lifecycle::shutDown) {
    respond(id, Reply::error(kInvalidRequest, "the server is shut down"));
    return;
  }
  if (lifecycle == Lifecycle::running && method == "initialize") {
    respond(id, Reply::error(kInvalidRequest, "the server is initialized already"));
    return;
  }
  for (const RequestMethod &entry : kRequests)
    if (method == entry.name) {
      respond(id, (this->*entry.handler)(params));
      return;
    }
  respond(id, Reply::error(kMethodNotFound, "unknown method " + method));
}

void Server::State::handleNotification(const std::string &method,
                                       const json &params) {
  if (lifecycle == Lifecycle::uninitialized && method != "exit")
    return;
  for (const NotificationMethod &entry : kNotifications)
    if (method == entry.name) {
      (this->*entry.handler)(params);
      return;
    }
}

Reply Server::State::initialize(const json &params) {
  if (!params.is_object())
    return Reply::error(kInvalidParams, "initialize needs an object of params");
  const json *capabilities = tools::findMember(params, "capabilities");
  static const json kNone = json::object();
  if (!capabilities)
    capabilities = &kNone;

  // utf-8 when offered, else utf-32 when offered, else utf-16.
  if (const json *offered = memberPath(*capabilities, {"general", "positionEncodings"});
      offered && offered->is_array()) {
    bool utf8 = false;
    bool utf32 = false;
    for (const json &name : *offered) {
      utf8 = utf8 || name == "utf-8";
      utf32 = utf32 || name == "utf-32";
    }
    client.encoding = utf8 ? PositionEncoding::utf8
                      : utf32 ? PositionEncoding::utf32
                              : PositionEncoding::utf16;
  }
  if (const json *formats = memberPath(*capabilities, {"textDocument", "hover", "contentFormat"});
      formats && formats->is_array())
    for (const json &format : *formats)
      client.markdownHover = client.markdownHover || format == "markdown";
  if (const json *definition = memberPath(*capabilities, {"textDocument", "definition"}))
    client.definitionLinks = isTrue(*definition, "linkSupport");
  if (const json *watched = memberPath(*capabilities, {"workspace", "didChangeWatchedFiles"}))
    client.watchedFilesRegistration = isTrue(*watched, "dynamicRegistration");

  if (std::optional<std::string> rootUri = tools::stringMember(params, "rootUri")) {
    if (auto root = URIForFile::fromURI(*rootUri))
      rootDirectory = root->path().str();
  } else if (std::optional<std::string> rootPath = tools::stringMember(params, "rootPath")) {
    if (std::optional<std::string> root = absolutePath(*rootPath))
      rootDirectory = *root;
  }

  databasePaths = options.databasePaths;
  if (const json *named = memberPath(params, {"initializationOptions", "compilationDatabases"})) {
    if (!named->is_array())
      return Reply::error(kInvalidParams, "initializationOptions.compilationDatabases is not an array of paths");
    for (const json &path : *named) {
      if (!path.is_string())
        return Reply::error(kInvalidParams, "initializationOptions.compilationDatabases is not an array of paths");
      if (std::optional<std::string> absolute = absolutePath(path.get_ref<const std::string &>()))
        databasePaths.push_back(*absolute);
    }
  }
  loadDatabases();
  lifecycle = Lifecycle::running;

  return Reply{json{
      {"capabilities",
       {{"positionEncoding", trelk::lsp::positionEncodingName(client.encoding).str()},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"documentLinkProvider", {{"resolveProvider", false}}},
        {"hoverProvider", true},
        {"definitionProvider", true}}},
      {"serverInfo", {{"name", "ozmet-lsp-server"}, {"version", OZMET_SERVER_VERSION}}}}};
}

Reply Server::State::shutdown(const json &) {
  lifecycle = Lifecycle::shutDown;
  return Reply{nullptr};
}

void Server::State::exit(const json &) {
  exitStatus = lifecycle == Lifecycle::shutDown ? 0 : 1;
}

void Server::State::initialized(const json &) {
  if (!client.watchedFilesRegistration || databasePaths.empty())
    return;
  json watchers = json::array();
  for (const std::string &path : databasePaths)
    watchers.push_back(json{{"globPattern", path}});
  send(json{{"jsonrpc", "2.0"},
            {"id", "ozmet-register-" + std::to_string(nextRequestNumber++)},
            {"method", "client/registerCapability"},
            {"params",
             {{"registrations",
               json::array({json{{"id", "ozmet-databases"},
                                 {"method", "workspace/didChangeWatchedFiles"},
                                 {"registerOptions", {{"watchers", std::move(watchers)}}}}})}}}});
}

void Server::State::didOpen(const json &params) {
  const json *item = tools::findMember(params, "textDocument");
  std::optional<std::string> uri = item ? tools::stringMember(*item, "uri") : std::nullopt;
  std::optional<std::string> text = item ? tools::stringMember(*item, "text") : std::nullopt;
  if (!uri || !text) {
    logLine(Logger::Level::warning, "ignored {0}", "a didOpen without a textDocument's uri and text");
    return;
  }
  auto file = URIForFile::fromURI(*uri);
  if (!file) {
    logLine(Logger::Level::warning, "ignored a document that is no file: {0}", file.error().message);
    return;
  }
  Document document;
  document.uri = std::move(*uri);
  document.path = file->path().str();
  if (const json *version = tools::findMember(*item, "version"); version && version->is_number_integer())
    document.version = version->get<std::int64_t>();
  parseDocument(document, std::move(*text), parseSettings());
  const Document &opened = documents.open(std::move(document));
  publishDiagnostics(opened);
  editorTextChanged(opened.path, true);
}

void Server::State::didChange(const json &params) {
  Document *document = documentOf(params);
  const json *changes = tools::findMember(params, "contentChanges");
  if (!document) {
    logLine(Logger::Level::warning, "ignored {0}", "a didChange of no open document");
    return;
  }
  if (!changes || !changes->is_array()) {
    logLine(Logger::Level::warning, "ignored a didChange of {0} without an array of contentChanges",
            document->uri);
    return;
  }
  // All or nothing: a change that cannot be made leaves the document as it
  // was, text and version, so that it never parts from the client's copy
  // without a word; its diagnostics, unchanged, are not sent again.
  std::vector<trelk::lsp::TextDocumentContentChangeEvent> events;
  for (const json &change : *changes) {
    std::optional<trelk::lsp::TextDocumentContentChangeEvent> event =
        tools::contentChangeFromJson(change);
    if (!event) {
      logLine(Logger::Level::warning, "ignored a didChange of {0}",
              trelk::formatv("{0}: content change {1} is no change", document->uri,
                             events.size() + 1)
                  .str());
      return;
    }
    events.push_back(std::move(*event));
  }
  ChangedText changed = applyContentChanges(*document, events, client.encoding);
  if (!changed.text) {
    logLine(Logger::Level::warning, "ignored a didChange of {0}",
            trelk::formatv("{0}: {1}", document->uri, changed.problem).str());
    return;
  }
  if (const json *version = memberPath(params, {"textDocument", "version"});
      version && version->is_number_integer())
    document->version = version->get<std::int64_t>();
  parseDocument(*document, std::move(*changed.text), parseSettings());
  publishDiagnostics(*document);
  editorTextChanged(document->path, false);
}

void Server::State::didClose(const json &params) {
  Document *document = documentOf(params);
  if (!document)
    return;
  notify("textDocument/publishDiagnostics",
         json{{"uri", document->uri}, {"diagnostics", json::array()}});
  const std::string path = document->path;
  documents.close(path);
  editorTextChanged(path, true);
}

void Server::State::didSave(const json &params) {
  // The editor's text stays what documents read while it is open; once
  // it is closed, the disk holds what was saved.
  if (const Document *document = documentOf(params))
    includeCache.forget(document->path);
}

void Server::State::didChangeWatchedFiles(const json &params) {
  const json *changes = tools::findMember(params, "changes");
  if (!changes || !changes->is_array())
    return;
  bool databaseChanged = false;
  bool includedFileChanged = false;
  for (const json &change : *changes) {
    const std::optional<std::string> uri = tools::stringMember(change, "uri");
    if (!uri)
      continue;
    const auto file = URIForFile::fromURI(*uri);
    if (!file)
      continue;
    databaseChanged = databaseChanged ||
                      std::find(databasePaths.begin(), databasePaths.end(),
                                file->path().str()) != databasePaths.end();
    includedFileChanged = includeCache.forget(file->path()) || includedFileChanged;
  }
  if (!databaseChanged) {
    if (includedFileChanged)
      documents.forEach([this](Document &document) { reparse(document); });
    return;
  }
  loadDatabases();
  documents.forEach([this](Document &document) {
    std::string text = document.text().str();
    parseDocument(document, std::move(text), parseSettings());
    publishDiagnostics(document);
  });
}

// The document and the byte offset in its text that params.textDocument
// and params.position name: an error reply when they are malformed, a null
// document when no such document is open.
std::optional<Reply> Server::State::readPlace(const json &params, Place &place) {
  const json *textDocument = tools::findMember(params, "textDocument");
  const json *position = tools::findMember(params, "position");
  const std::optional<trelk::lsp::Position> at =
      position ? tools::positionFromJson(*position) : std::nullopt;
  if (!textDocument || !tools::stringMember(*textDocument, "uri") || !at)
    return Reply::error(kInvalidParams, "the params need a textDocument's uri and a position");
  place.document = documentOf(params);
  if (place.document)
    place.offset = offsetFromClient(*place.document, *at, client.encoding);
  return std::nullopt;
}

Reply Server::State::documentLink(const json &params) {
  const json *textDocument = tools::findMember(params, "textDocument");
  if (!textDocument || !tools::stringMember(*textDocument, "uri"))
    return Reply::error(kInvalidParams, "the params need a textDocument's uri");
  const Document *document = documentOf(params);
  if (!document)
    return Reply{nullptr};
  json links = json::array();
  for (trelk::lsp::DocumentLink link : documentLinks(*document, documents)) {
    link.range = rangeToClient(*document, link.range, client.encoding);
    links.push_back(tools::toJson(link));
  }
  return Reply{std::move(links)};
}

Reply Server::State::hover(const json &params) {
  Place place;
  if (std::optional<Reply> error = readPlace(params, place))
    return std::move(*error);
  if (!place.document)
    return Reply{nullptr};
  std::optional<trelk::lsp::Hover> found =
      server::hover(*place.document, place.offset, client.markdownHover);
  if (!found)
    return Reply{nullptr};
  if (found->range)
    found->range = rangeToClient(*place.document, *found->range, client.encoding);
  return Reply{tools::toJson(*found)};
}

Reply Server::State::definition(const json &params) {
  Place place;
  if (std::optional<Reply> error = readPlace(params, place))
    return std::move(*error);
  if (!place.document)
    return Reply{nullptr};
  std::optional<trelk::lsp::LocationLink> link =
      server::definition(*place.document, documents, place.offset);
  if (!link)
    return Reply{nullptr};
  // The target ranges are the included file's start, the same in every
  // encoding; only the origin lies in this document.
  if (!client.definitionLinks)
    return Reply{tools::toJson(trelk::lsp::Location{link->targetUri, link->targetRange})};
  link->originSelectionRange =
      rangeToClient(*place.document, *link->originSelectionRange, client.encoding);
  return Reply{json::array({tools::toJson(*link)})};
}

Server::Server(ServerOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

Server::~Server() = default;

void Server::receive(StringRef body) {
  json message = json::parse(body.begin(), body.end(), nullptr, false);
  if (message.is_discarded()) {
    // Some clients send a document's bytes as they are, UTF-8 or not; its
    // text is then taken with U+FFFD for each ill-formed sequence, which
    // is how the client counts them in positions too.
    const std::string replaced = tools::replaceInvalidUtf8(body);
    if (replaced != StringRef(body)) {
      message = json::parse(replaced, nullptr, false);
      if (!message.is_discarded())
        logLine(Logger::Level::warning, "{0}",
                "replaced bytes that are not UTF-8 in a message by U+FFFD");
    }
  }
  if (message.is_discarded()) {
    state_->received.emplace_back(std::nullopt);
    return;
  }
  const json *id = tools::findMember(message, "id");
  if (id && isValidId(*id) && tools::findMember(message, "method"))
    state_->waiting.insert(idKey(*id));
  if (tools::stringMember(message, "method") == std::optional<std::string>("$/cancelRequest") && !id) {
    const json *cancelled = memberPath(message, {"params", "id"});
    // Only a request still waiting can be cancelled; one answered already
    // stays answered.
    if (cancelled && isValidId(*cancelled) && state_->waiting.count(idKey(*cancelled)))
      state_->cancelled.insert(idKey(*cancelled));
  }
  state_->received.emplace_back(std::move(message));
}

void Server::handleReceived(std::vector<std::string> &outgoing) {
  state_->outgoing = &outgoing;
  state_->revalidateIncludedFiles();
  while (!state_->received.empty() && !state_->exitStatus) {
    const Received message = std::move(state_->received.front());
    state_->received.pop_front();
    state_->handle(message);
  }
  state_->outgoing = nullptr;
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
