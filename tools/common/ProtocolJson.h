// The protocol records as JSON and back, in the one JSON library the
// programs use (nlohmann-json). Positions are written and read as they are:
// converting them to and from the encoding a client counts in happens
// beside, where the text is known.
#ifndef OZMET_TOOLS_PROTOCOLJSON_H
#define OZMET_TOOLS_PROTOCOLJSON_H

#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ozmet::tools {

nlohmann::json toJson(const trelk::lsp::Position &position);
nlohmann::json toJson(const trelk::lsp::Range &range);
nlohmann::json toJson(const trelk::lsp::MarkupContent &content);
// A hover without a range has no "range" member.
nlohmann::json toJson(const trelk::lsp::Hover &hover);
nlohmann::json toJson(const trelk::lsp::Diagnostic &diagnostic);
nlohmann::json toJson(const trelk::lsp::Location &location);
// A link without an origin range has no "originSelectionRange" member.
nlohmann::json toJson(const trelk::lsp::LocationLink &link);
nlohmann::json toJson(const trelk::lsp::DocumentLink &link);
// Empty details, filter texts and container names are left out.
nlohmann::json toJson(const trelk::lsp::DocumentSymbol &symbol);
nlohmann::json toJson(const trelk::lsp::SymbolInformation &symbol);
nlohmann::json toJson(const trelk::lsp::CompletionItem &item);
nlohmann::json toJson(const trelk::lsp::CompletionList &list);

// The records read from JSON as a client sends them. Each is absent when
// `value` is not such a record: a member missing or of the wrong type, a
// number that is negative, fractional or above 2^31 - 1. Members the record
// does not know are ignored. Nothing throws.
std::optional<trelk::lsp::Position> positionFromJson(const nlohmann::json &value);
std::optional<trelk::lsp::Range> rangeFromJson(const nlohmann::json &value);
// An event with a "range" member that is no range is absent, not a change
// of the whole document.
std::optional<trelk::lsp::TextDocumentContentChangeEvent>
contentChangeFromJson(const nlohmann::json &value);

// The member `key` of `object` when `object` is an object that has it;
// null otherwise, never throwing.
const nlohmann::json *findMember(const nlohmann::json &object, const char *key);
// The string member `key`, or absent when it is missing or no string.
std::optional<std::string> stringMember(const nlohmann::json &object,
                                        const char *key);

// The protocol's name of `kind`: "plaintext" or "markdown".
const char *markupKindName(trelk::lsp::MarkupKind kind);

// `text` with each ill-formed UTF-8 sequence in it replaced by U+FFFD, as
// dumpJson replaces them; well-formed text comes back as it is.
std::string replaceInvalidUtf8(trelk::StringRef text);

// What readJson read: the value, discarded (`is_discarded()`) when the text
// is not JSON even repaired, and whether bytes that are not UTF-8 were
// replaced to read it.
struct JsonReading {
  nlohmann::json value;
  bool replacedInvalidUtf8 = false;
};

// `text` (a message's body) read as JSON. A text that does not read as it
// stands is repaired once and read again, so that a message a client meant
// is not lost: each ill-formed UTF-8 sequence becomes U+FFFD, as
// replaceInvalidUtf8 makes it (some clients send a document's bytes as they
// are, and count each such sequence as one character), and each lone
// surrogate escape, "\ud800" without a low half after it or a low half
// without a high one before it, becomes "\ufffd": valid JSON that
// JavaScript clients write for a lone UTF-16 unit, which they count as one
// unit, as U+FFFD is. An escaped backslash before "u" starts no escape. A
// text that reads as it stands is read once, with no copy. Nothing throws.
JsonReading readJson(trelk::StringRef text);

// `value` as JSON text, compact when `indent` is negative, else pretty with
// that many spaces per level. Never throws for the text it holds: bytes that
// are not UTF-8 (a raw path may hold any) are written as U+FFFD, one per
// ill-formed sequence, so the result is always valid JSON.
std::string dumpJson(const nlohmann::json &value, int indent = -1);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_PROTOCOLJSON_H
