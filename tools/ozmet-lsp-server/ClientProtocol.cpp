/*
 * Turns the client's JSON-RPC messages into typed values for the server and turns its answers back
 * into JSON. A body passes through parseMessage, then decodeMessage, which sorts it into request,
 * notification, response or invalid; the decoders for the single methods then read its params.
 * Those decoders return an Error for malformed params, while a document that is not open mostly
 * comes through as a null pointer. What initialize said of the client, kept in ClientFeatures,
 * shapes the results built later. Client columns become byte offsets on the way in, and byte
 * ranges become client columns on the way out, so both directions must use the same encoding.
 */
#include "ClientProtocol.h"

#include "ProtocolJson.h"

#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"

#include <initializer_list>
#include <utility>

namespace ozmet::server {
namespace {

using nlohmann::json;
using trelk::lsp::Error;
using trelk::lsp::Expected;
using trelk::lsp::Logger;
using trelk::lsp::PositionEncoding;
using trelk::lsp::URIForFile;

// is_number_integer holds for signed and unsigned integers alike, so 7 and -7 pass, while null,
// true and 1.5 are refused.
bool isValidId(const json &id) { return id.is_string() || id.is_number_integer(); }

// A request id as a key: numbers and strings never collide.
// The kind's letter tells the number 1 from the string "1"; an integer is
// written as dumpJson writes it, without the serializer's set-up.
std::string idKey(const json &id) {
  if (id.is_string())
    return "s" + id.get_ref<const std::string &>();
  // Unsigned has to be asked first: is_number_integer is true for unsigned values too, and reading
  // one above the signed 64-bit maximum as std::int64_t would give another number. The two
  // branches agree on the same small number, so 7 becomes "n7" whichever way it is stored.
  if (id.is_number_unsigned())
    return "n" + std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer())
    return "n" + std::to_string(id.get<std::int64_t>());
  return "n" + tools::dumpJson(id);
}

// The member `key` if it is a boolean true.
bool isTrue(const json &object, const char *key) {
  // A member of another type, such as the number 1 or the string "true", counts as false, as does
  // a missing one.
  const json *member = tools::findMember(object, key);
  return member && member->is_boolean() && member->get<bool>();
}

// object[key1][key2]..., or null when a step is missing.
const json *memberPath(const json &object, std::initializer_list<const char *> keys) {
  const json *at = &object;
  // The walk stops at the first missing step, before the null pointer could be dereferenced for
  // the next key.
  for (const char *key : keys)
    if (!(at = tools::findMember(*at, key)))
      return nullptr;
  return at;
}

// params.textDocument.uri when it is a string.
std::optional<std::string> documentUri(const json &params) {
  const json *textDocument = tools::findMember(params, "textDocument");
  return textDocument ? tools::stringMember(*textDocument, "uri") : std::nullopt;
}

// params.textDocument.version when it is an integer.
std::optional<std::int64_t> documentVersion(const json &params) {
  const json *version = memberPath(params, {"textDocument", "version"});
  // A version that is null or a fraction is treated like an absent one; the callers choose what
  // absence means.
  if (!version || !version->is_number_integer())
    return std::nullopt;
  return version->get<std::int64_t>();
}

// A place that an answer names, as the client counts it in that file.
trelk::lsp::Location locationToClient(const FilePlace &place, PositionEncoding encoding) {
  // The place brings the line index of its own file, so it may lie in another file than the one
  // the request was about. Its start and end are byte offsets, which that index turns into lines
  // and columns.
  return {place.uri,
          {place.lineIndex->position(place.start, encoding), place.lineIndex->position(place.end, encoding)}};
}

// A feature whose enclosing capability is missing keeps the default that ClientFeatures gives it;
// when the capability is there, anything but a boolean true turns the feature off.
ClientFeatures decodeClientFeatures(const json &capabilities) {
  ClientFeatures client;
  // The protocol lets the server pick any encoding the client offers; the
  // order of the offer is no preference. utf-8 is the library's own count
  // (no conversion at all), and utf-32 cannot fall inside a character as
  // utf-16 can; utf-16 is what every client takes.
  if (const json *offered = memberPath(capabilities, {"general", "positionEncodings"});
      offered && offered->is_array()) {
    // The whole offer is read before choosing, so its order cannot matter: ["utf-16", "utf-32",
    // "utf-8"] gives utf8, ["utf-16", "utf-32"] gives utf32, and an empty array or unknown names
    // give utf16. An entry that is no string equals neither name.
    bool utf8 = false;
    bool utf32 = false;
    for (const json &name : *offered) {
      utf8 = utf8 || name == "utf-8";
      utf32 = utf32 || name == "utf-32";
    }
    client.encoding = utf8    ? PositionEncoding::utf8
                      : utf32 ? PositionEncoding::utf32
                              : PositionEncoding::utf16;
  }
  // One "markdown" anywhere in the list is enough, even after "plaintext".
  if (const json *formats = memberPath(capabilities, {"textDocument", "hover", "contentFormat"});
      formats && formats->is_array())
    for (const json &format : *formats)
      client.markdownHover = client.markdownHover || format == "markdown";
  if (const json *definition = memberPath(capabilities, {"textDocument", "definition"}))
    client.definitionLinks = isTrue(*definition, "linkSupport");
  if (const json *symbols = memberPath(capabilities, {"textDocument", "documentSymbol"}))
    client.hierarchicalSymbols = isTrue(*symbols, "hierarchicalDocumentSymbolSupport");
  if (const json *watched = memberPath(capabilities, {"workspace", "didChangeWatchedFiles"}))
    client.watchedFilesRegistration = isTrue(*watched, "dynamicRegistration");
  if (const json *window = tools::findMember(capabilities, "window"))
    client.workDoneProgress = isTrue(*window, "workDoneProgress");
  if (const json *publish = memberPath(capabilities, {"textDocument", "publishDiagnostics"}))
    client.relatedInformation = isTrue(*publish, "relatedInformation");
  if (const json *sync = memberPath(capabilities, {"textDocument", "synchronization"}))
    client.reportsSaves = isTrue(*sync, "didSave");
  return client;
}

} // namespace

// Gives no value when the body cannot be read as JSON, which the JSON library marks by a discarded
// value.
std::optional<json> parseMessage(trelk::StringRef body) {
  tools::JsonReading reading = tools::readJson(body);
  if (reading.value.is_discarded())
    return std::nullopt;
  // Such a message is still used, only with a warning: its text may then differ from the client's
  // bytes.
  if (reading.replacedInvalidUtf8)
    Logger::log(Logger::Level::warning, "{0}",
                trelk::formatv("{0}", "replaced bytes that are not UTF-8 in a message by U+FFFD"));
  // The value is a member of a local, which a plain return would copy, along with any document
  // text it holds.
  return std::move(reading.value);
}

// With a method, the presence of an id tells a request from a notification; without one, an id
// together with a result or an error makes a response, and anything else is invalid. The params of
// the returned Message are a pointer into `message` or to a static object, so `message` must
// outlive it and stay unchanged.
Message decodeMessage(const json &message) {
  // Static because the returned Message may point to it after this function has ended.
  static const json kNoParams = json::object();
  Message decoded;
  const json *id = tools::findMember(message, "id");
  // Done before the method is looked at, so that a message found to be invalid still carries its
  // id when that is usable.
  if (id && isValidId(*id)) {
    decoded.id = *id;
    decoded.idKey = idKey(*id);
  }
  const std::optional<std::string> method = tools::stringMember(message, "method");
  if (!method) {
    // The id only has to be present: an error sent with a null id is still a response, but its
    // idKey stays empty.
    const bool isResponse =
        id && (tools::findMember(message, "result") || tools::findMember(message, "error"));
    decoded.kind = isResponse ? Message::Kind::response : Message::Kind::invalid;
    // This is set for a response as well; `kind` is what tells the two cases apart.
    decoded.problem = "the message has no method";
    decoded.failed = isResponse && tools::findMember(message, "error") != nullptr;
    return decoded;
  }
  // A key from idKey starts with a letter, even for the id "", so an empty key means that an id
  // was there but isValidId refused it, as with null or 1.5. Without this check such a message
  // would pass for a request that nobody can match. The kind stays at Message's default here.
  if (id && decoded.idKey.empty()) {
    decoded.problem = "the request's id is neither a number nor a string";
    return decoded;
  }
  decoded.kind = id ? Message::Kind::request : Message::Kind::notification;
  decoded.method = *method;
  decoded.params = tools::findMember(message, "params");
  // With an empty object in place of absent params, the decoders can look for members without
  // testing for null first.
  if (!decoded.params)
    decoded.params = &kNoParams;
  return decoded;
}

// Builds the key the same way decodeMessage did for the request, so cancelling 7 finds the request
// 7 ("n7") and not the request "7" ("s7").
std::optional<std::string> decodeCancelledId(const json &params) {
  const json *id = tools::findMember(params, "id");
  if (!id || !isValidId(*id))
    return std::nullopt;
  return idKey(*id);
}

Expected<InitializeParams> decodeInitialize(const json &params, const DecodeContext &) {
  // An empty object passes, as everything read below is optional.
  if (!params.is_object())
    return Error{"initialize needs an object of params"};
  static const json kNone = json::object();
  const json *capabilities = tools::findMember(params, "capabilities");
  InitializeParams decoded;
  decoded.client = decodeClientFeatures(capabilities ? *capabilities : kNone);
  // rootPath is the fallback only when rootUri is absent or no string. A rootUri that is a string
  // but names no file leaves the root unset, without trying rootPath.
  if (std::optional<std::string> rootUri = tools::stringMember(params, "rootUri")) {
    if (auto root = URIForFile::fromURI(*rootUri))
      decoded.rootPath = root->path().str();
  } else {
    decoded.rootPath = tools::stringMember(params, "rootPath");
  }
  // Without this option the list stays empty. One entry that is no string refuses the whole
  // initialize, so a list is never taken in part; the order of the paths is kept.
  if (const json *named = memberPath(params, {"initializationOptions", "compilationDatabases"})) {
    const char *const kNotPaths =
        "initializationOptions.compilationDatabases is not an array of paths";
    if (!named->is_array())
      return Error{kNotPaths};
    for (const json &path : *named) {
      if (!path.is_string())
        return Error{kNotPaths};
      decoded.databasePaths.push_back(path.get<std::string>());
    }
  }
  return decoded;
}

Expected<NoParams> decodeNoParams(const json &, const DecodeContext &) { return NoParams{}; }

Expected<DocumentParams> decodeDocument(const json &params, const DecodeContext &context) {
  const std::optional<std::string> uri = documentUri(params);
  if (!uri)
    return Error{"the params need a textDocument's uri"};
  // A uri that is not open is no error at this point: the pointer is then null, and whoever uses
  // the params must test it.
  return DocumentParams{context.documents.findByUri(*uri)};
}

Expected<DocumentPositionParams> decodeDocumentPosition(const json &params,
                                                        const DecodeContext &context) {
  const std::optional<std::string> uri = documentUri(params);
  const json *position = tools::findMember(params, "position");
  const std::optional<trelk::lsp::Position> at =
      position ? tools::positionFromJson(*position) : std::nullopt;
  // Only the form of the params is judged here; whether the document is open shows in the pointer
  // below.
  if (!uri || !at)
    return Error{"the params need a textDocument's uri and a position"};
  DocumentPositionParams decoded;
  decoded.document = context.documents.findByUri(*uri);
  // The client's position can only be resolved against the document's text. Without a document the
  // offset keeps its default and says nothing.
  if (decoded.document)
    decoded.offset = decoded.document->textDocument.offset(*at, context.encoding);
  return decoded;
}

Expected<ReferenceParams> decodeReferences(const json &params, const DecodeContext &context) {
  Expected<DocumentPositionParams> place = decodeDocumentPosition(params, context);
  // The shared decoder runs first, while `context` still names the DecodeContext; the JSON member
  // of that name hides it in the block below.
  if (!place)
    return place.error();
  ReferenceParams decoded{*place, false};
  // A request without a context is taken as not wanting the declaration, but a context that is
  // there must say so with a boolean.
  if (const json *context = tools::findMember(params, "context")) {
    const json *include = tools::findMember(*context, "includeDeclaration");
    if (!include || !include->is_boolean())
      return Error{"the params' context does not say includeDeclaration"};
    decoded.includeDeclaration = include->get<bool>();
  }
  return decoded;
}

Expected<WorkspaceSymbolParams> decodeWorkspaceSymbol(const json &params, const DecodeContext &) {
  std::optional<std::string> query = tools::stringMember(params, "query");
  // The test is for presence, not for emptiness, so an empty query is passed on.
  if (!query)
    return Error{"the params need a query"};
  return WorkspaceSymbolParams{std::move(*query)};
}

Expected<DidOpenParams> decodeDidOpen(const json &params, const DecodeContext &) {
  const json *item = tools::findMember(params, "textDocument");
  std::optional<std::string> uri = item ? tools::stringMember(*item, "uri") : std::nullopt;
  std::optional<std::string> text = item ? tools::stringMember(*item, "text") : std::nullopt;
  if (!uri || !text)
    return Error{"a didOpen without a textDocument's uri and text"};
  // This must come before the uri is moved from below. The document is kept under both names: the
  // path for the file, and the uri as the client spelled it, which findByUri is given in later
  // messages.
  auto file = URIForFile::fromURI(*uri);
  if (!file)
    return Error{"a document that is no file: " + file.error().message};
  DidOpenParams decoded;
  decoded.uri = std::move(*uri);
  decoded.path = file->path().str();
  // An open without a usable version counts as version 0, whereas decodeDidChange leaves a missing
  // version absent.
  decoded.version = documentVersion(params).value_or(0);
  decoded.text = std::move(*text);
  return decoded;
}

Expected<DidChangeParams> decodeDidChange(const json &params, const DecodeContext &context) {
  DidChangeParams decoded;
  const std::optional<std::string> uri = documentUri(params);
  decoded.document = uri ? context.documents.findByUri(*uri) : nullptr;
  // Unlike the decoders of requests, this one refuses an unknown document: there is no text to
  // change, and the messages below name the document by its uri.
  if (!decoded.document)
    return Error{"a didChange of no open document"};
  const json *changes = tools::findMember(params, "contentChanges");
  if (!changes || !changes->is_array())
    return Error{trelk::formatv("a didChange of {0} without an array of contentChanges",
                                decoded.document->uri)
                     .str()};
  // One malformed entry refuses them all. Each range is counted in the text that the changes
  // before it made, so leaving one out would shift the ranges after it.
  for (const json &change : *changes) {
    std::optional<trelk::lsp::TextDocumentContentChangeEvent> event =
        tools::contentChangeFromJson(change);
    // The changes decoded so far give the entry's number, counted from 1: after two good ones, the
    // bad one is reported as content change 3.
    if (!event)
      return Error{trelk::formatv("a didChange of {0}: content change {1} is no change",
                                  decoded.document->uri, decoded.changes.size() + 1)
                       .str()};
    decoded.changes.push_back(std::move(*event));
  }
  decoded.version = documentVersion(params);
  return decoded;
}

// A missing uri and a document that is not open both give a null pointer and no error;
// decodeDidSave does the same.
Expected<DidCloseParams> decodeDidClose(const json &params, const DecodeContext &context) {
  const std::optional<std::string> uri = documentUri(params);
  return DidCloseParams{uri ? context.documents.findByUri(*uri) : nullptr};
}

Expected<DidSaveParams> decodeDidSave(const json &params, const DecodeContext &context) {
  const std::optional<std::string> uri = documentUri(params);
  return DidSaveParams{uri ? context.documents.findByUri(*uri) : nullptr};
}

Expected<WorkDoneProgressCancelParams> decodeWorkDoneProgressCancel(const json &params,
                                                                    const DecodeContext &) {
  const json *token = tools::findMember(params, "token");
  if (!token || !isValidId(*token))
    return Error{"a progress cancel without a token that is a number or a string"};
  // The token is keyed like a request id, so it can be compared with stringIdKey of a token that
  // the server made up itself.
  return WorkDoneProgressCancelParams{idKey(*token)};
}

// The "s" must stay the same letter that idKey writes for strings, or keys of the server's own ids
// would no longer match what the client sends back.
std::string stringIdKey(const std::string &id) { return "s" + id; }

Expected<DidChangeWatchedFilesParams> decodeDidChangeWatchedFiles(const json &params,
                                                                  const DecodeContext &) {
  // Reads leniently: without an array of changes the list is empty, and entries whose uri is
  // missing or names no file are passed over. The kind of change (created, changed or deleted) is
  // not read, so the receiver has to look at the file itself.
  DidChangeWatchedFilesParams decoded;
  const json *changes = tools::findMember(params, "changes");
  if (!changes || !changes->is_array())
    return decoded;
  for (const json &change : *changes)
    if (const std::optional<std::string> uri = tools::stringMember(change, "uri"))
      if (const auto file = URIForFile::fromURI(*uri))
        decoded.paths.push_back(file->path().str());
  return decoded;
}

// The encoding announced here is the one the client will count in from now on, so it must be the
// same `client.encoding` that the decoders and results convert with. A "change" of 2 asks for
// incremental changes, the ranged edits that applyContentChanges makes, and "includeText" false
// keeps the text out of didSave.
json initializeResult(const ClientFeatures &client, const char *version) {
  return json{{"capabilities",
               {{"positionEncoding", trelk::lsp::positionEncodingName(client.encoding).str()},
                {"textDocumentSync",
                 {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                {"documentLinkProvider", {{"resolveProvider", false}}},
                {"hoverProvider", true},
                {"definitionProvider", true},
                {"referencesProvider", true},
                {"documentSymbolProvider", true},
                {"workspaceSymbolProvider", true},
                {"completionProvider",
                 {{"triggerCharacters", json::array({"\"", "/", "."})},
                  {"resolveProvider", false}}}}},
              {"serverInfo", {{"name", "ozmet-lsp-server"}, {"version", version}}}};
}

json diagnosticsParams(const Document &document, const ClientFeatures &client) {
  // Made an array explicitly, as a default json is null and would be sent as such when there are
  // no diagnostics.
  json diagnostics = json::array();
  // Each diagnostic is copied, because its range is rewritten for the client while the document
  // keeps the library's count.
  for (trelk::lsp::Diagnostic diagnostic : document.diagnostics) {
    diagnostic.range = document.textDocument.lineIndex().fromByteRange(diagnostic.range, client.encoding);
    diagnostics.push_back(tools::toJson(diagnostic));
  }
  return json{{"uri", document.uri},
              {"version", document.textDocument.version()},
              {"diagnostics", std::move(diagnostics)}};
}

// Publishing an empty list replaces what the client showed for this uri, which is how diagnostics
// are taken back.
json clearedDiagnosticsParams(const Document &document) {
  return json{{"uri", document.uri}, {"diagnostics", json::array()}};
}

// Ranges go out as given, without the conversion that diagnosticsParams makes, so the caller must
// pass them in the client's count.
json databaseDiagnosticsParams(const std::string &uri, std::optional<std::int64_t> version,
                               const std::vector<trelk::lsp::Diagnostic> &diagnostics,
                               const ClientFeatures &client) {
  json sent = json::array();
  for (trelk::lsp::Diagnostic diagnostic : diagnostics) {
    if (!client.relatedInformation) {
      for (const trelk::lsp::DiagnosticRelatedInformation &related : diagnostic.relatedInformation) {
        const auto file = URIForFile::fromURI(related.location.uri);
        diagnostic.message += trelk::formatv("; {0} at {1}:{2}:{3}", related.message,
                                             file ? file->path() : trelk::StringRef(related.location.uri),
                                             related.location.range.start.line + 1,
                                             related.location.range.start.character + 1)
                                  .str();
      }
      // Cleared so that the places are not sent a second time beside the message that now names
      // them.
      diagnostic.relatedInformation.clear();
    }
    sent.push_back(tools::toJson(diagnostic));
  }
  json params{{"uri", uri}, {"diagnostics", std::move(sent)}};
  // The member is left out when there is no version, rather than sent as null.
  if (version)
    params["version"] = *version;
  return params;
}

// The protocol wants this request made before the token's first progress. The same token then goes
// into begin, report and end, and stringIdKey of it is the key under which a cancel arrives.
json progressCreateParams(const std::string &token) { return json{{"token", token}}; }

// "cancellable" invites the client to send the cancel that decodeWorkDoneProgressCancel reads. The
// percentage is not clamped here; the protocol expects 0 to 100.
json progressBeginParams(const std::string &token, const std::string &title,
                         const std::string &message, unsigned percentage) {
  return json{{"token", token},
              {"value",
               {{"kind", "begin"},
                {"title", title},
                {"cancellable", true},
                {"message", message},
                {"percentage", percentage}}}};
}

json progressReportParams(const std::string &token, const std::string &message,
                          unsigned percentage) {
  return json{{"token", token},
              {"value", {{"kind", "report"}, {"message", message}, {"percentage", percentage}}}};
}

json progressEndParams(const std::string &token, const std::string &message) {
  return json{{"token", token}, {"value", {{"kind", "end"}, {"message", message}}}};
}

json documentLinksResult(const Document &document,
                         const std::vector<trelk::lsp::DocumentLink> &links,
                         const ClientFeatures &client) {
  json result = json::array();
  for (trelk::lsp::DocumentLink link : links) {
    link.range = document.textDocument.lineIndex().fromByteRange(link.range, client.encoding);
    result.push_back(tools::toJson(link));
  }
  return result;
}

// No hover is answered with null, which the protocol allows. A hover without a range is sent
// without one.
json hoverResult(const Document &document, const std::optional<trelk::lsp::Hover> &hover,
                 const ClientFeatures &client) {
  if (!hover)
    return nullptr;
  trelk::lsp::Hover sent = *hover;
  if (sent.range)
    sent.range = document.textDocument.lineIndex().fromByteRange(*sent.range, client.encoding);
  return tools::toJson(sent);
}

// The answer has one of three forms: null for no links; plain locations for a client without link
// support, where a single one is sent bare and several as an array; and otherwise an array of
// LocationLinks, even for one.
json definitionResult(const Document &document, const std::vector<DefinitionLink> &links,
                      const ClientFeatures &client) {
  if (links.empty())
    return nullptr;
  json result = json::array();
  for (const DefinitionLink &link : links) {
    const trelk::lsp::Location target = locationToClient(link.target, client.encoding);
    if (!client.definitionLinks) {
      result.push_back(tools::toJson(target));
      continue;
    }
    // The origin lies in the asking document and is converted by its index, while target and
    // selection use the index of the file they are in. Only the range of the selection is sent, so
    // it must lie in the target's file.
    result.push_back(tools::toJson(trelk::lsp::LocationLink{
        document.textDocument.lineIndex().fromByteRange(link.origin, client.encoding), target.uri, target.range,
        locationToClient(link.selection, client.encoding).range}));
  }
  // An element of a local is not moved by a plain return, hence the std::move.
  if (!client.definitionLinks && result.size() == 1)
    return std::move(result[0]);
  return result;
}

// Finding nothing gives an empty array, not null as in definitionResult.
json referencesResult(const std::vector<FilePlace> &places, const ClientFeatures &client) {
  json result = json::array();
  for (const FilePlace &place : places)
    result.push_back(tools::toJson(locationToClient(place, client.encoding)));
  return result;
}

json documentSymbolsResult(const Document &document,
                           const std::vector<trelk::lsp::DocumentSymbol> &symbols,
                           const ClientFeatures &client) {
  json result = json::array();
  // Working on a copy lets the ranges be rewritten, and the name moved out below, without touching
  // the caller's symbols.
  for (trelk::lsp::DocumentSymbol symbol : symbols) {
    symbol.range = document.textDocument.lineIndex().fromByteRange(symbol.range, client.encoding);
    symbol.selectionRange =
        document.textDocument.lineIndex().fromByteRange(symbol.selectionRange, client.encoding);
    // The flat form has room for one range only, so it carries the full range and drops the
    // selection range; the container's name is left empty.
    if (client.hierarchicalSymbols)
      result.push_back(tools::toJson(symbol));
    else
      result.push_back(tools::toJson(trelk::lsp::SymbolInformation{
          std::move(symbol.name), symbol.kind, {document.uri, symbol.range}, std::string()}));
  }
  return result;
}

json workspaceSymbolsResult(const std::vector<SymbolMatch> &matches, const ClientFeatures &client) {
  json result = json::array();
  // json has no reserve of its own, so the underlying array is reached; with many matches this
  // saves moving the results as the array grows.
  result.get_ref<json::array_t &>().reserve(matches.size());
  for (const SymbolMatch &match : matches)
    result.push_back(tools::toJson(trelk::lsp::SymbolInformation{
        match.name, match.kind, locationToClient(match.place, client.encoding), match.containerName}));
  return result;
}

json completionResult(const Document &document, const trelk::lsp::CompletionList &list,
                      const ClientFeatures &client) {
  trelk::lsp::CompletionList sent = list;
  // Only an item's textEdit has its range converted here; items without one are sent as they are.
  for (trelk::lsp::CompletionItem &item : sent.items)
    if (item.textEdit)
      item.textEdit->range =
          document.textDocument.lineIndex().fromByteRange(item.textEdit->range, client.encoding);
  return tools::toJson(sent);
}

json warningMessageParams(const std::string &message) {
  // The protocol's MessageType of a warning.
  constexpr int kWarning = 2;
  return json{{"type", kWarning}, {"message", message}};
}

// Makes one registration under `id` with a watcher for each path. What the client then reports
// comes back through decodeDidChangeWatchedFiles, and `id` is the name by which the protocol lets
// the registration be withdrawn.
json watchedFilesRegistrationParams(trelk::ArrayRef<std::string> paths, const std::string &id) {
  json watchers = json::array();
  for (const std::string &path : paths) {
    std::string pattern;
    trelk::lsp::appendGlobPatternMatching(pattern, path);
    watchers.push_back(json{{"globPattern", std::move(pattern)}});
  }
  return json{{"registrations",
               json::array({json{{"id", id},
                                 {"method", "workspace/didChangeWatchedFiles"},
                                 {"registerOptions", {{"watchers", std::move(watchers)}}}}})}};
}

} // namespace ozmet::server
