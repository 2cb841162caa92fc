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

json toJson(const trelk::lsp::Location &location) {
  return json{{"uri", location.uri}, {"range", toJson(location.range)}};
}

json toJson(const trelk::lsp::LocationLink &link) {
  json result{{"targetUri", link.targetUri},
              {"targetRange", toJson(link.targetRange)},
              {"targetSelectionRange", toJson(link.targetSelectionRange)}};
  if (link.originSelectionRange)
    result["originSelectionRange"] = toJson(*link.originSelectionRange);
  return result;
}

json toJson(const trelk::lsp::DocumentLink &link) {
  return json{{"range", toJson(link.range)}, {"target", link.target}};
}

const json *findMember(const json &object, const char *key) {
  if (!object.is_object())
    return nullptr;
  const auto member = object.find(key);
  return member == object.end() ? nullptr : &*member;
}

std::optional<std::string> stringMember(const json &object, const char *key) {
  const json *member = findMember(object, key);
  if (!member || !member->is_string())
    return std::nullopt;
  return member->get_ref<const std::string &>();
}

namespace {

// A protocol uinteger that also fits the records' 32-bit signed fields.
std::optional<std::int32_t> coordinateMember(const json &object,
                                             const char *key) {
  const json *member = findMember(object, key);
  if (!member)
    return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value <= 0x7fffffffu)
      return static_cast<std::int32_t>(value);
  } else if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    if (value >= 0 && value <= 0x7fffffff)
      return static_cast<std::int32_t>(value);
  }
  return std::nullopt;
}

} // namespace

std::optional<trelk::lsp::Position> positionFromJson(const json &value) {
  const std::optional<std::int32_t> line = coordinateMember(value, "line");
  const std::optional<std::int32_t> character =
      coordinateMember(value, "character");
  if (!line || !character)
    return std::nullopt;
  return trelk::lsp::Position{*line, *character};
}

std::optional<trelk::lsp::Range> rangeFromJson(const json &value) {
  const json *start = findMember(value, "start");
  const json *end = findMember(value, "end");
  if (!start || !end)
    return std::nullopt;
  std::optional<trelk::lsp::Position> startPosition = positionFromJson(*start);
  std::optional<trelk::lsp::Position> endPosition = positionFromJson(*end);
  if (!startPosition || !endPosition)
    return std::nullopt;
  return trelk::lsp::Range{*startPosition, *endPosition};
}

std::optional<trelk::lsp::TextDocumentContentChangeEvent>
contentChangeFromJson(const json &value) {
  std::optional<std::string> text = stringMember(value, "text");
  if (!text)
    return std::nullopt;
  trelk::lsp::TextDocumentContentChangeEvent change{std::nullopt,
                                                    std::move(*text)};
  if (const json *range = findMember(value, "range")) {
    change.range = rangeFromJson(*range);
    if (!change.range)
      return std::nullopt;
  }
  return change;
}

std::string dumpJson(const json &value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace ozmet::tools
