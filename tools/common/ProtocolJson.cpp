#include "ProtocolJson.h"

namespace ozmet::tools {

using nlohmann::json;

json toJson(const trelk::lsp::Position &position) {
  return json{{"line", position.line}, {"character", position.character}};
}

json toJson(const trelk::lsp::Range &range) {
  return json{{"start", toJson(range.start)}, {"end", toJson(range.end)}};
}

const char *markupKindName(trelk::lsp::MarkupKind kind) {
  return kind == trelk::lsp::MarkupKind::markdown ? "markdown" : "plaintext";
}

json toJson(const trelk::lsp::MarkupContent &content) {
  return json{{"kind", markupKindName(content.kind)}, {"value", content.value}};
}

json toJson(const trelk::lsp::Hover &hover) {
  json result{{"contents", toJson(hover.contents)}};
  if (hover.range)
    result["range"] = toJson(*hover.range);
  return result;
}

json toJson(const trelk::lsp::Diagnostic &diagnostic) {
  return json{{"range", toJson(diagnostic.range)},
              {"severity", static_cast<int>(diagnostic.severity)},
              {"message", diagnostic.message},
              {"source", diagnostic.source}};
}

std::string dumpJson(const json &value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace ozmet::tools
