#include "Output.h"

#include "Json.h"

#include "trelk/Format.h"

namespace ozmet::inspect {
namespace {

using trelk::lsp::Position;
using trelk::lsp::Range;

const char *markupKindName(trelk::lsp::MarkupKind kind) {
  return kind == trelk::lsp::MarkupKind::markdown ? "markdown" : "plaintext";
}

// ---- Text ----

void appendPosition(std::string &out, const Position &position) {
  trelk::formatv("{0}:{1}", std::int64_t(position.line) + 1,
                 std::int64_t(position.character) + 1)
      .appendTo(out);
}

void appendRange(std::string &out, const Range &range) {
  appendPosition(out, range.start);
  out += '-';
  appendPosition(out, range.end);
}

void appendLine(std::string &out, trelk::StringRef indent,
                trelk::StringRef text) {
  out.append(indent.data(), indent.size());
  out.append(text.data(), text.size());
  out += '\n';
}

// ---- JSON ----

void writePosition(JsonWriter &json, const Position &position) {
  json.beginObject(JsonWriter::Layout::oneLine);
  json.key("line");
  json.number(position.line);
  json.key("character");
  json.number(position.character);
  json.endObject();
}

void writeRange(JsonWriter &json, const Range &range) {
  json.beginObject(JsonWriter::Layout::oneLine);
  json.key("start");
  writePosition(json, range.start);
  json.key("end");
  writePosition(json, range.end);
  json.endObject();
}

void writeHover(JsonWriter &json, const trelk::lsp::Hover &hover) {
  json.beginObject();
  json.key("contents");
  json.beginObject();
  json.key("kind");
  json.string(markupKindName(hover.contents.kind));
  json.key("value");
  json.string(hover.contents.value);
  json.endObject();
  if (hover.range) {
    json.key("range");
    writeRange(json, *hover.range);
  }
  json.endObject();
}

} // namespace

std::string renderText(const InspectionReport &report) {
  std::string out;
  appendLine(out, "source: ", report.source.path());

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
  for (const ozmet::lsp::SourceMgrInclude &include : report.includes) {
    out += "  ";
    appendRange(out, include.range);
    appendLine(out, " -> ", include.uri.uriText());
    const trelk::lsp::Hover hover = include.buildHover();
    out += "    hover";
    if (hover.range) {
      out += ' ';
      appendRange(out, *hover.range);
    }
    out += ", ";
    out += markupKindName(hover.contents.kind);
    out += ": ";
    appendJsonString(out, hover.contents.value);
    out += '\n';
  }
  if (report.includes.empty())
    appendLine(out, "  ", "(none)");

  for (const PositionReport &position : report.positions) {
    trelk::formatv("at {0}:{1}:", position.at.line, position.at.column)
        .appendTo(out);
    if (!position.inSource) {
      appendLine(out, " ", "not in the source");
      continue;
    }
    out += "\n  token ";
    appendRange(out, position.tokenRange);
    out += ": ";
    appendJsonString(out, position.tokenText);
    out += "\n  doc comment: ";
    if (position.docComment)
      appendJsonString(out, *position.docComment);
    else
      out += "none";
    out += '\n';
  }
  return out;
}

std::string renderJson(const InspectionReport &report) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();

  json.key("source");
  json.beginObject();
  json.key("path");
  json.string(report.source.path());
  json.key("uri");
  json.string(report.source.uriText());
  json.endObject();

  json.key("includeDirectories");
  json.beginObject();
  json.key("origin");
  json.string(report.includeDirectoriesFromEntry ? "entry" : "fallback");
  json.key("directories");
  json.beginArray();
  for (const std::string &directory : report.includeDirectories)
    json.string(directory);
  json.endArray();
  json.endObject();

  json.key("buffers");
  json.beginArray();
  for (std::size_t i = 0; i < report.buffers.size(); ++i) {
    const BufferReport &buffer = report.buffers[i];
    json.beginObject();
    json.key("id");
    json.number(static_cast<std::int64_t>(i + 1));
    json.key("path");
    json.string(buffer.path);
    json.key("includedFrom");
    if (buffer.includedFrom) {
      json.beginObject();
      json.key("buffer");
      json.number(buffer.includedFrom->bufferId);
      json.key("position");
      writePosition(json, buffer.includedFrom->position);
      json.endObject();
    } else {
      json.null();
    }
    json.endObject();
  }
  json.endArray();

  json.key("includes");
  json.beginArray();
  for (const ozmet::lsp::SourceMgrInclude &include : report.includes) {
    json.beginObject();
    json.key("documentLink");
    json.beginObject();
    json.key("range");
    writeRange(json, include.range);
    json.key("target");
    json.string(include.uri.uriText());
    json.endObject();
    json.key("hover");
    writeHover(json, include.buildHover());
    json.endObject();
  }
  json.endArray();

  json.key("positions");
  json.beginArray();
  for (const PositionReport &position : report.positions) {
    json.beginObject();
    json.key("position");
    writePosition(json, {static_cast<std::int32_t>(position.at.line - 1),
                         static_cast<std::int32_t>(position.at.column - 1)});
    json.key("inSource");
    json.boolean(position.inSource);
    if (position.inSource) {
      json.key("tokenRange");
      writeRange(json, position.tokenRange);
      json.key("token");
      json.string(position.tokenText);
      json.key("docComment");
      if (position.docComment)
        json.string(*position.docComment);
      else
        json.null();
    }
    json.endObject();
  }
  json.endArray();

  json.endObject();
  return out;
}

} // namespace ozmet::inspect
