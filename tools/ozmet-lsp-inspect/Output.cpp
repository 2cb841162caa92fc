/*
 * Turns a finished InspectionReport into one string, without changing the report or writing to a
 * stream. The text form appends section after section to a single std::string through the small
 * helpers of the unnamed namespace. The JSON form builds a tree of nlohmann values and serialises
 * it once at the end. Both number the buffers from 1 and leave out the token details of a position
 * that is not in the source.
 */
#include "Output.h"

#include "ProtocolJson.h"

#include "trelk/Format.h"

namespace ozmet::inspect {
namespace {

using nlohmann::json;
using trelk::lsp::Position;
using trelk::lsp::PositionEncoding;
using trelk::lsp::Range;

// ---- Text ----

void appendPosition(std::string &out, const Position &position) {
  // Positions are held counting from 0, so 0:8 prints as 1:9. The sum is taken in 64 bits, so
  // 2147483647 prints as 2147483648 instead of overflowing a 32-bit sum.
  trelk::formatv("{0}:{1}", std::int64_t(position.line) + 1,
                 std::int64_t(position.character) + 1)
      .appendTo(out);
}

// The end of a protocol range is exclusive: 0:8 to 0:20 prints as 1:9-1:21, where column 21 is one
// past the last.
void appendRange(std::string &out, const Range &range) {
  appendPosition(out, range.start);
  out += '-';
  appendPosition(out, range.end);
}

// `indent` may be any prefix, such as "source: " or " -> ", and may be empty. Both views are
// copied by length, so neither needs a terminating NUL.
void appendLine(std::string &out, trelk::StringRef indent,
                trelk::StringRef text) {
  out.append(indent.data(), indent.size());
  out.append(text.data(), text.size());
  out += '\n';
}

// `text` as a JSON string, so that every byte shows.
void appendQuotedText(std::string &out, const std::string &text) {
  // Escaping also keeps a text of several lines on one output line: a line feed in it comes out as
  // the two characters \n.
  out += tools::dumpJson(json(text));
}

// There is no default case, so a compiler can warn when an encoding is added; the return after the
// switch only serves values outside the enumeration.
const char *unitName(PositionEncoding encoding) {
  switch (encoding) {
  case PositionEncoding::utf8:
    return "bytes";
  case PositionEncoding::utf16:
    return "UTF-16 code units";
  case PositionEncoding::utf32:
    return "characters";
  }
  return "";
}

} // namespace

// The headings for directories, buffers and links are printed even when their lists are empty.
// Positions have no heading, so a report without any ends after the links.
std::string renderText(const InspectionReport &report) {
  std::string out;
  appendLine(out, "source: ", report.source.path());
  trelk::formatv("columns count {0} ({1})\n", unitName(report.encoding),
                 trelk::lsp::positionEncodingName(report.encoding))
      .appendTo(out);

  appendLine(out, "",
             report.includeDirectoriesFromEntry
                 ? "include directories, from the source's own entry:"
                 : "include directories, from the fallback list:");
  for (const std::string &directory : report.includeDirectories)
    appendLine(out, "  ", directory);
  if (report.includeDirectories.empty())
    appendLine(out, "  ", "(none)");

  appendLine(out, "", "buffers:");
  for (std::size_t i = 0; i < report.buffers.size(); ++i) {
    const BufferReport &buffer = report.buffers[i];
    // The number is the index plus one, while `bufferId` below is printed unchanged, so the ids in
    // the report have to count from 1 as well.
    trelk::formatv("  {0} {1}", i + 1, buffer.path).appendTo(out);
    if (buffer.includedFrom) {
      out += ", included at ";
      appendPosition(out, buffer.includedFrom->position);
      trelk::formatv(" of buffer {0}", buffer.includedFrom->bufferId)
          .appendTo(out);
    }
    out += '\n';
  }

  appendLine(out, "", "document links:");
  for (const IncludeReport &include : report.includes) {
    out += "  ";
    appendRange(out, include.link.range);
    appendLine(out, " -> ", include.link.target);
    out += "    hover";
    // The hover's range is optional; without it the line goes straight on from "hover" to the
    // comma and the markup kind.
    if (include.hover.range) {
      out += ' ';
      appendRange(out, *include.hover.range);
    }
    out += ", ";
    out += tools::markupKindName(include.hover.contents.kind);
    out += ": ";
    appendQuotedText(out, include.hover.contents.value);
    out += '\n';
  }
  if (report.includes.empty())
    appendLine(out, "  ", "(none)");

  for (const PositionReport &position : report.positions) {
    // `position.at` already counts from 1, so it is printed as it stands and must not go through
    // appendPosition, which would add one again.
    trelk::formatv("at {0}:{1}:", position.at.line, position.at.column)
        .appendTo(out);
    // The token members are read only for a position in the source. Otherwise the line just begun
    // is finished, as in "at 40:1: not in the source".
    if (!position.inSource) {
      appendLine(out, " ", "not in the source");
      continue;
    }
    out += "\n  token ";
    appendRange(out, position.tokenRange);
    out += ": ";
    appendQuotedText(out, position.tokenText);
    out += "\n  doc comment: ";
    // A missing comment prints as a bare none, an empty one as a pair of quotes, so the two stay
    // distinct.
    if (position.docComment)
      appendQuotedText(out, *position.docComment);
    else
      out += "none";
    out += '\n';
  }
  return out;
}

std::string renderJson(const InspectionReport &report) {
  // nlohmann::json keeps object members sorted by key, so the order of the assignments below does
  // not affect the output.
  json document;
  document["positionEncoding"] =
      trelk::lsp::positionEncodingName(report.encoding).str();
  // nlohmann reads a braced list as an object only if each element is a pair led by a string; any
  // other element would turn the whole list into an array.
  document["source"] = {{"path", report.source.path().str()},
                        {"uri", report.source.uriText().str()}};
  document["includeDirectories"] = {
      {"origin", report.includeDirectoriesFromEntry ? "entry" : "fallback"},
      {"directories", report.includeDirectories}};

  // Starting from json::array() makes an empty list print as []; a default-constructed json would
  // print as null.
  json buffers = json::array();
  for (std::size_t i = 0; i < report.buffers.size(); ++i) {
    const BufferReport &buffer = report.buffers[i];
    json includedFrom = nullptr;
    if (buffer.includedFrom)
      includedFrom = {{"buffer", buffer.includedFrom->bufferId},
                      {"position", tools::toJson(buffer.includedFrom->position)}};
    buffers.push_back(
        {{"id", i + 1}, {"path", buffer.path}, {"includedFrom", includedFrom}});
  }
  document["buffers"] = std::move(buffers);

  json includes = json::array();
  for (const IncludeReport &include : report.includes)
    includes.push_back({{"documentLink", tools::toJson(include.link)},
                        {"hover", tools::toJson(include.hover)}});
  document["includes"] = std::move(includes);

  json positions = json::array();
  for (const PositionReport &position : report.positions) {
    json entry{{"position", tools::toJson(Position::fromOneBased(
                                position.at.line, position.at.column))},
               {"inSource", position.inSource}};
    // Outside the source the three token members are absent, not null; a null docComment therefore
    // means a token without a comment.
    if (position.inSource) {
      entry["tokenRange"] = tools::toJson(position.tokenRange);
      entry["token"] = position.tokenText;
      entry["docComment"] =
          position.docComment ? json(*position.docComment) : json(nullptr);
    }
    positions.push_back(std::move(entry));
  }
  document["positions"] = std::move(positions);

  json diagnostics = json::array();
  for (const FileDiagnostic &problem : report.diagnostics)
    diagnostics.push_back({{"uri", problem.uri},
                           {"diagnostic", tools::toJson(problem.diagnostic)}});
  document["diagnostics"] = std::move(diagnostics);

  return tools::dumpJson(document, 2) + "\n";
}

} // namespace ozmet::inspect
