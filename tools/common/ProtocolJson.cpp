/*
 * Converts between the language server protocol's records and JSON, and between JSON and text. The
 * toJson overloads build on one another, from positions and ranges up to diagnostics and
 * completion lists, and leave out some optional members that hold nothing. The reading side goes
 * through findMember, so a missing member or one of the wrong type gives an absent result instead
 * of an exception. Text is parsed strictly first and repaired only when that fails; writing
 * replaces invalid UTF-8 rather than failing on it.
 */
#include "ProtocolJson.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>

namespace ozmet::tools {

using nlohmann::json;

namespace {

// An object of the members given, each value moved in. Built member by
// member: the brace form would first build a two-element array per member.
json makeObject(std::initializer_list<std::pair<const char *, json *>> members) {
  // The list's elements are const, so it holds pointers, through which the values can still be
  // moved. Each value is left moved-from, so a caller must not use it again.
  json object = json::object();
  for (const auto &[key, value] : members)
    object.emplace(key, std::move(*value));
  return object;
}

// The value of the four hex digits at the start of `digits`, or -1.
int hexQuad(trelk::StringRef digits) {
  // An unsigned target makes from_chars refuse a minus sign, and base 16 takes no "0x" prefix.
  // Fewer than four digits, or a stop before the fourth as in "12g4", gives -1.
  unsigned value = 0;
  const char *end = digits.data() + std::min<std::size_t>(4, digits.size());
  const std::from_chars_result read = std::from_chars(digits.data(), end, value, 16);
  return digits.size() >= 4 && read.ptr == end && read.ec == std::errc() ? static_cast<int>(value)
                                                                        : -1;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with each lone surrogate escape replaced by "\\ufffd". Every other
// escape, a pair's two halves and an escaped backslash among them, is kept.
std::string replaceLoneSurrogateEscapes(trelk::StringRef text) {
  std::string replaced;
  std::size_t copied = 0;
  auto replaceEscapeAt = [&](std::size_t at) {
    replaced.append(text.data() + copied, at - copied);
    replaced += "\\ufffd";
    copied = at + 6;
  };
  // Where the escape of a high surrogate that still waits for its low half
  // starts, or npos.
  std::size_t waitingHigh = trelk::StringRef::npos;
  for (std::size_t at = text.find('\\'); at != trelk::StringRef::npos;) {
    // The digits are read only after a "u" was found, so at + 2 is never past the end of the text.
    // A unit of -1 stands for any other escape and counts as neither kind of surrogate.
    const int unit = text.substr(at + 1, 1) == "u" ? hexQuad(text.drop_front(at + 2)) : -1;
    const bool pairsUp = waitingHigh != trelk::StringRef::npos && waitingHigh + 6 == at &&
                         isLowSurrogate(unit);
    if (waitingHigh != trelk::StringRef::npos && !pairsUp)
      replaceEscapeAt(waitingHigh);
    if (isLowSurrogate(unit) && !pairsUp)
      replaceEscapeAt(at);
    waitingHigh = isHighSurrogate(unit) ? at : trelk::StringRef::npos;
    at = text.find('\\', at + (unit >= 0 ? 6 : 2));
  }
  // A high half that was the text's last escape has had nothing after it to settle it in the loop.
  if (waitingHigh != trelk::StringRef::npos)
    replaceEscapeAt(waitingHigh);
  replaced.append(text.data() + copied, text.size() - copied);
  return replaced;
}

} // namespace

json toJson(const trelk::lsp::Position &position) {
  json line = position.line;
  json character = position.character;
  return makeObject({{"line", &line}, {"character", &character}});
}

json toJson(const trelk::lsp::Range &range) {
  json start = toJson(range.start);
  json end = toJson(range.end);
  return makeObject({{"start", &start}, {"end", &end}});
}

const char *markupKindName(trelk::lsp::MarkupKind kind) {
  // Any kind other than markdown is sent as plain text.
  return kind == trelk::lsp::MarkupKind::markdown ? "markdown" : "plaintext";
}

json toJson(const trelk::lsp::MarkupContent &content) {
  json kind = markupKindName(content.kind);
  json value = content.value;
  return makeObject({{"kind", &kind}, {"value", &value}});
}

json toJson(const trelk::lsp::Hover &hover) {
  json contents = toJson(hover.contents);
  json result = makeObject({{"contents", &contents}});
  if (hover.range)
    result.emplace("range", toJson(*hover.range));
  return result;
}

json toJson(const trelk::lsp::Diagnostic &diagnostic) {
  json range = toJson(diagnostic.range);
  // The enumerator's number is sent as it is, so the enum's values must be the protocol's own.
  json severity = static_cast<int>(diagnostic.severity);
  json message = diagnostic.message;
  json source = diagnostic.source;
  // The member is left out when there is nothing related. Only one of the two returns runs, so the
  // locals are moved from once.
  if (diagnostic.relatedInformation.empty())
    return makeObject({{"range", &range},
                       {"severity", &severity},
                       {"message", &message},
                       {"source", &source}});
  json related = json::array();
  for (const trelk::lsp::DiagnosticRelatedInformation &information :
       diagnostic.relatedInformation) {
    json location = toJson(information.location);
    json text = information.message;
    related.push_back(makeObject({{"location", &location}, {"message", &text}}));
  }
  return makeObject({{"range", &range},
                     {"severity", &severity},
                     {"message", &message},
                     {"source", &source},
                     {"relatedInformation", &related}});
}

json toJson(const trelk::lsp::Location &location) {
  json uri = location.uri;
  json range = toJson(location.range);
  return makeObject({{"uri", &uri}, {"range", &range}});
}

json toJson(const trelk::lsp::LocationLink &link) {
  json targetUri = link.targetUri;
  json targetRange = toJson(link.targetRange);
  json targetSelectionRange = toJson(link.targetSelectionRange);
  json result = makeObject({{"targetUri", &targetUri},
                            {"targetRange", &targetRange},
                            {"targetSelectionRange", &targetSelectionRange}});
  if (link.originSelectionRange)
    result.emplace("originSelectionRange", toJson(*link.originSelectionRange));
  return result;
}

json toJson(const trelk::lsp::DocumentLink &link) {
  json range = toJson(link.range);
  json target = link.target;
  return makeObject({{"range", &range}, {"target", &target}});
}

json toJson(const trelk::lsp::DocumentSymbol &symbol) {
  json name = symbol.name;
  json kind = static_cast<int>(symbol.kind);
  json range = toJson(symbol.range);
  json selectionRange = toJson(symbol.selectionRange);
  json result = makeObject({{"name", &name},
                            {"kind", &kind},
                            {"range", &range},
                            {"selectionRange", &selectionRange}});
  // An empty detail is left out, not sent as an empty string.
  if (!symbol.detail.empty())
    result.emplace("detail", symbol.detail);
  return result;
}

json toJson(const trelk::lsp::SymbolInformation &symbol) {
  json name = symbol.name;
  json kind = static_cast<int>(symbol.kind);
  json location = toJson(symbol.location);
  json result = makeObject({{"name", &name}, {"kind", &kind}, {"location", &location}});
  if (!symbol.containerName.empty())
    result.emplace("containerName", symbol.containerName);
  return result;
}

json toJson(const trelk::lsp::CompletionItem &item) {
  json label = item.label;
  json kind = static_cast<int>(item.kind);
  json result = makeObject({{"label", &label}, {"kind", &kind}});
  if (!item.detail.empty())
    result.emplace("detail", item.detail);
  if (!item.filterText.empty())
    result.emplace("filterText", item.filterText);
  // The edit's object is built only when the item has one; without it the client chooses from the
  // other members what to insert.
  if (item.textEdit) {
    json range = toJson(item.textEdit->range);
    json newText = item.textEdit->newText;
    result.emplace("textEdit", makeObject({{"range", &range}, {"newText", &newText}}));
  }
  return result;
}

json toJson(const trelk::lsp::CompletionList &list) {
  json items = json::array();
  // Reserves through the underlying vector so that a long list does not reallocate, and move its
  // items, while it grows.
  items.get_ref<json::array_t &>().reserve(list.items.size());
  for (const trelk::lsp::CompletionItem &item : list.items)
    items.push_back(toJson(item));
  json isIncomplete = list.isIncomplete;
  return makeObject({{"isIncomplete", &isIncomplete}, {"items", &items}});
}

// The pointer refers into `object` and lasts only as long as that member does. A member that holds
// null gives a pointer to that null, not nullptr.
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
  // The parser stores integers without a minus sign as unsigned and negative ones as signed.
  // Unsigned is tested first because is_number_integer is true for both. 2147483647 is accepted;
  // 2147483648, -1 and 1.0 are absent.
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
  // Both coordinates are required; none is defaulted to 0.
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
  // A change without a range replaces the whole document, so a range that is there but cannot be
  // read rejects the change instead of being dropped, which would turn a small edit into a full
  // replacement.
  if (const json *range = findMember(value, "range")) {
    change.range = rangeFromJson(*range);
    if (!change.range)
      return std::nullopt;
  }
  return change;
}

std::string replaceInvalidUtf8(trelk::StringRef text) {
  // Written as a JSON string with the replacements made, then read back.
  const json parsed = json::parse(dumpJson(json(text.str())), nullptr, false);
  // The replacement character takes the place of what is invalid: the bytes 61 FF 62 come back as
  // "a", U+FFFD, "b". Parsing is told not to throw, so a failure would show as a value that is no
  // string.
  return parsed.is_string() ? parsed.get<std::string>() : std::string();
}

JsonReading readJson(trelk::StringRef text) {
  // With exceptions off, a syntax error gives a discarded value, which callers must test for.
  JsonReading reading{json::parse(text.begin(), text.end(), nullptr, false)};
  if (!reading.value.is_discarded())
    return reading;
  // Bytes are repaired before escapes, so the second scan works on valid UTF-8.
  const std::string wellFormed = replaceInvalidUtf8(text);
  const std::string repaired = replaceLoneSurrogateEscapes(wellFormed);
  // When neither repair changed anything, a second parse would fail as the first did, so the
  // discarded value is returned.
  if (repaired != text) {
    reading.value = json::parse(repaired, nullptr, false);
    // Set for replaced bytes only: a text whose sole trouble was a lone surrogate escape leaves it
    // false.
    reading.replacedInvalidUtf8 = wellFormed != text;
  }
  return reading;
}

std::string dumpJson(const json &value, int indent) {
  // The default error handler would throw on a string that is not valid UTF-8; this one writes
  // U+FFFD instead. Other non-ASCII text is written as it is, and a negative indent gives a single
  // line.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace ozmet::tools
