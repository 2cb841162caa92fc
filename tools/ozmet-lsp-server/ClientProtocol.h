// The protocol as the client speaks it, converted in this one layer: each
// message's params decoded from JSON into a record of the server's own, its
// document found and its positions turned into byte offsets of that
// document's text; and each answer, its ranges counted as the client counts,
// encoded as JSON. The server's state and the handlers never read JSON and
// never see a client's column.
//
// One way to add a method: a params record and a decode function
// `decodeX(const nlohmann::json &params, const DecodeContext &)` that gives
// the record or why the params are malformed, then one line in the
// dispatch table in Server.cpp naming the decode function and the handler.
// A request whose params are a document and a place in it (hover,
// definition) takes decodeDocumentPosition as it is.
#ifndef OZMET_SERVER_CLIENTPROTOCOL_H
#define OZMET_SERVER_CLIENTPROTOCOL_H

#include "Document.h"
#include "Handlers.h"

#include "trelk/ArrayRef.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/Expected.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::server {

// What the client said it can take, at initialization.
struct ClientFeatures {
  trelk::lsp::PositionEncoding encoding = trelk::lsp::PositionEncoding::utf16;
  bool markdownHover = false;
  bool definitionLinks = false;
  bool hierarchicalSymbols = false;
  bool watchedFilesRegistration = false;
  // window.workDoneProgress: the server may show a long load's progress.
  bool workDoneProgress = false;
  // textDocument.publishDiagnostics.relatedInformation.
  bool relatedInformation = false;
  // textDocument.synchronization.didSave: the client says when it saved a
  // document.
  bool reportsSaves = false;
};

// What decoding needs besides the JSON: the open documents, which a URI
// names, and the encoding that the client counts positions in. The
// records decoded point into `documents`: use them before a document
// opens or closes.
struct DecodeContext {
  Documents &documents;
  trelk::lsp::PositionEncoding encoding;
};

// The JSON of one message body, as tools::readJson reads it, or absent when
// the body is no JSON. A body that is JSON but for lone surrogate escapes
// or bytes that are not UTF-8 is read with each replaced by U+FFFD, as the
// client counts such a unit in positions; for bytes that are not UTF-8 a
// warning is logged. Nothing throws but std::bad_alloc.
std::optional<nlohmann::json> parseMessage(trelk::StringRef body);

// The envelope of a message: what it is, and what the dispatch needs.
struct Message {
  enum class Kind {
    // A method and an id that is a number or a string.
    request,
    // A method and no id.
    notification,
    // No method, an id, and a result or an error: the client's answer to
    // one of the server's own requests.
    response,
    // Anything else; answered -32600 with `problem`, under `id` when it
    // has one that can be echoed, else under null.
    invalid,
  };
  Kind kind = Kind::invalid;
  // The method; empty unless a request or a notification.
  std::string method;
  // The id as the client wrote it, to echo, and as a key that tells ids
  // apart (the number 1 and the string "1" are two ids); null and empty
  // when there is no id that can be echoed.
  nlohmann::json id;
  std::string idKey;
  // The params, or an empty object when the message has none; valid as
  // long as the message decoded is.
  const nlohmann::json *params = nullptr;
  std::string problem;
  // For a response: whether it holds an error rather than a result.
  bool failed = false;
};

// The envelope of `message` (any JSON value). Nothing throws but
// std::bad_alloc.
Message decodeMessage(const nlohmann::json &message);

// The key of the request that `params` of a $/cancelRequest names, as
// Message::idKey gives it; absent when params.id is neither a number nor a
// string.
std::optional<std::string> decodeCancelledId(const nlohmann::json &params);

// The params of initialize. Malformed when not an object, or when
// initializationOptions.compilationDatabases is there but is no array of
// strings.
struct InitializeParams {
  ClientFeatures client;
  // Where the workspace's root lies: the path of rootUri when the client
  // sent one as a string (absent when it names no file), else rootPath as
  // the client wrote it, absolute or relative.
  std::optional<std::string> rootPath;
  // initializationOptions.compilationDatabases as the client wrote them,
  // absolute or relative.
  std::vector<std::string> databasePaths;
};
trelk::lsp::Expected<InitializeParams> decodeInitialize(const nlohmann::json &params,
                                                        const DecodeContext &context);

// The params of a method that takes none, or ignores them (shutdown,
// initialized, exit); never malformed.
struct NoParams {};
trelk::lsp::Expected<NoParams> decodeNoParams(const nlohmann::json &params,
                                              const DecodeContext &context);

// A document that params.textDocument.uri names: null when no document is
// open under it (a URI that names no file names no open document).
// Malformed when there is no textDocument.uri that is a string.
struct DocumentParams {
  Document *document = nullptr;
};
trelk::lsp::Expected<DocumentParams> decodeDocument(const nlohmann::json &params,
                                                    const DecodeContext &context);

// A document and a place in it, as params.textDocument.uri and
// params.position name them: `offset` is the position's byte offset in the
// document's text, clamped as trelk::lsp::LineIndex::offset says (0 when
// `document` is null). Malformed as DocumentParams, and when the position
// is no position (a coordinate negative, fractional or above 2^31 - 1).
struct DocumentPositionParams {
  Document *document = nullptr;
  std::size_t offset = 0;
};
trelk::lsp::Expected<DocumentPositionParams>
decodeDocumentPosition(const nlohmann::json &params, const DecodeContext &context);

// The params of references: a document and a place in it, as
// DocumentPositionParams, and context.includeDeclaration (false without a
// context). Malformed as DocumentPositionParams, and when there is a
// context without that boolean.
struct ReferenceParams {
  DocumentPositionParams place;
  bool includeDeclaration = false;
};
trelk::lsp::Expected<ReferenceParams> decodeReferences(const nlohmann::json &params,
                                                       const DecodeContext &context);

// The params of workspace/symbol. Malformed without a query that is a
// string.
struct WorkspaceSymbolParams {
  std::string query;
};
trelk::lsp::Expected<WorkspaceSymbolParams>
decodeWorkspaceSymbol(const nlohmann::json &params, const DecodeContext &context);

// The params of didOpen. Malformed without a textDocument's uri and text
// that are strings, and when the uri names no file. A version that is no
// integer is 0.
struct DidOpenParams {
  // The URI as the client sent it, and its file's path in normal form.
  std::string uri;
  std::string path;
  std::int64_t version = 0;
  std::string text;
};
trelk::lsp::Expected<DidOpenParams> decodeDidOpen(const nlohmann::json &params,
                                                  const DecodeContext &context);

// The params of didChange: the open document, the changes in order, their
// ranges counted as the client counts (they apply to texts that only the
// changes before them make), and the new version when it is an integer.
// Malformed, with a phrase naming the document that the server logs, when
// no open document is named, when contentChanges is no array, and when
// one of the changes is no change (see tools::contentChangeFromJson).
struct DidChangeParams {
  Document *document = nullptr;
  std::optional<std::int64_t> version;
  std::vector<trelk::lsp::TextDocumentContentChangeEvent> changes;
};
trelk::lsp::Expected<DidChangeParams> decodeDidChange(const nlohmann::json &params,
                                                      const DecodeContext &context);

// The params of didClose: the open document that params.textDocument.uri
// names, or null. Never malformed: params that name no open document
// close none.
struct DidCloseParams {
  Document *document = nullptr;
};
trelk::lsp::Expected<DidCloseParams> decodeDidClose(const nlohmann::json &params,
                                                    const DecodeContext &context);

// The params of didSave: the open document that params.textDocument.uri
// names, or null. Never malformed.
struct DidSaveParams {
  Document *document = nullptr;
};
trelk::lsp::Expected<DidSaveParams> decodeDidSave(const nlohmann::json &params,
                                                  const DecodeContext &context);

// The params of window/workDoneProgress/cancel: the token, as a key that
// tells a number from a string (as Message::idKey does). Malformed when
// params.token is neither.
struct WorkDoneProgressCancelParams {
  std::string tokenKey;
};
trelk::lsp::Expected<WorkDoneProgressCancelParams>
decodeWorkDoneProgressCancel(const nlohmann::json &params, const DecodeContext &context);

// The key of a string id or progress token that the server made, as
// Message::idKey and WorkDoneProgressCancelParams::tokenKey give it back.
std::string stringIdKey(const std::string &id);

// The params of didChangeWatchedFiles: the paths, in normal form, of the
// files that changed; a change without a uri that names a file is passed
// over. Never malformed: params without an array of changes name none.
struct DidChangeWatchedFilesParams {
  std::vector<std::string> paths;
};
trelk::lsp::Expected<DidChangeWatchedFilesParams>
decodeDidChangeWatchedFiles(const nlohmann::json &params, const DecodeContext &context);

// The answers, as JSON for the client; each range in them is counted as
// the library counts in `document`'s text (lines end at line feeds,
// columns count bytes) and sent as the client counts, in
// `client.encoding`.

// The result of initialize: the server's capabilities, in the position
// encoding chosen for the client, and its name and `version`.
nlohmann::json initializeResult(const ClientFeatures &client, const char *version);

// The params of publishDiagnostics for `document`'s diagnostics.
nlohmann::json diagnosticsParams(const Document &document, const ClientFeatures &client);

// The params of the publishDiagnostics that clears the diagnostics of
// `document`, which the client closed.
nlohmann::json clearedDiagnosticsParams(const Document &document);

// The params of publishDiagnostics for a database file at `uri`, whose
// `diagnostics` are counted as the client counts already (the load that
// made them had its text), with the version of the editor's text they are
// about, when they are. For a client that takes no related information,
// each diagnostic's related places are said in its message instead.
nlohmann::json databaseDiagnosticsParams(const std::string &uri,
                                         std::optional<std::int64_t> version,
                                         const std::vector<trelk::lsp::Diagnostic> &diagnostics,
                                         const ClientFeatures &client);

// The params of window/workDoneProgress/create for `token`.
nlohmann::json progressCreateParams(const std::string &token);
// The params of the $/progress notifications of `token`: its begin (a
// progress the client may cancel), a report, and its end. `percentage`
// from 0 to 100.
nlohmann::json progressBeginParams(const std::string &token, const std::string &title,
                                   const std::string &message, unsigned percentage);
nlohmann::json progressReportParams(const std::string &token, const std::string &message,
                                    unsigned percentage);
nlohmann::json progressEndParams(const std::string &token, const std::string &message);

// The result of documentLink: `links`, which lie in `document`.
nlohmann::json documentLinksResult(const Document &document,
                                   const std::vector<trelk::lsp::DocumentLink> &links,
                                   const ClientFeatures &client);

// The result of hover: `hover`, which lies in `document`, or null.
nlohmann::json hoverResult(const Document &document,
                           const std::optional<trelk::lsp::Hover> &hover,
                           const ClientFeatures &client);

// The result of definition: `links`, whose origins lie in `document`, as
// links when the client takes them, else as locations (one alone, as
// clients without links expect); null without a link.
nlohmann::json definitionResult(const Document &document,
                                const std::vector<DefinitionLink> &links,
                                const ClientFeatures &client);

// The result of references: a location for each place.
nlohmann::json referencesResult(const std::vector<FilePlace> &places,
                                const ClientFeatures &client);

// The result of documentSymbol: `symbols`, which lie in `document`, as
// DocumentSymbol records when the client takes them, else as
// SymbolInformation.
nlohmann::json documentSymbolsResult(const Document &document,
                                     const std::vector<trelk::lsp::DocumentSymbol> &symbols,
                                     const ClientFeatures &client);

// The result of workspace/symbol: SymbolInformation for each match.
nlohmann::json workspaceSymbolsResult(const std::vector<SymbolMatch> &matches,
                                      const ClientFeatures &client);

// The result of completion: `list`, whose text edits lie in `document`.
nlohmann::json completionResult(const Document &document, const trelk::lsp::CompletionList &list,
                                const ClientFeatures &client);

// The params of a window/showMessage notification of a warning that says
// `message`.
nlohmann::json warningMessageParams(const std::string &message);

// The params of the client/registerCapability request that asks the
// client to report changes of the files at `paths` (absolute), one watcher
// each, its glob pattern matching the path whatever bytes it holds
// (trelk::lsp::appendGlobPatternMatching), in the registration `id`.
nlohmann::json watchedFilesRegistrationParams(trelk::ArrayRef<std::string> paths,
                                              const std::string &id = "ozmet-databases");

} // namespace ozmet::server

#endif // OZMET_SERVER_CLIENTPROTOCOL_H
