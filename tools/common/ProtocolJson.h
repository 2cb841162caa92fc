// The protocol records as JSON, in the one JSON library the programs use
// (nlohmann-json). Positions are written as they are: converting them to the
// encoding a client counts in happens before, where the text is known.
#ifndef OZMET_TOOLS_PROTOCOLJSON_H
#define OZMET_TOOLS_PROTOCOLJSON_H

#include "trelk/lsp/Protocol.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ozmet::tools {

nlohmann::json toJson(const trelk::lsp::Position &position);
nlohmann::json toJson(const trelk::lsp::Range &range);
nlohmann::json toJson(const trelk::lsp::MarkupContent &content);
// A hover without a range has no "range" member.
nlohmann::json toJson(const trelk::lsp::Hover &hover);
nlohmann::json toJson(const trelk::lsp::Diagnostic &diagnostic);

// The protocol's name of `kind`: "plaintext" or "markdown".
const char *markupKindName(trelk::lsp::MarkupKind kind);

// `value` as JSON text, compact when `indent` is negative, else pretty with
// that many spaces per level. Never throws for the text it holds: bytes that
// are not UTF-8 (a raw path may hold any) are written as U+FFFD, one per
// ill-formed sequence, so the result is always valid JSON.
std::string dumpJson(const nlohmann::json &value, int indent = -1);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_PROTOCOLJSON_H
