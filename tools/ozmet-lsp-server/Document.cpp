#include "Document.h"

#include "trelk/SmallVector.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ozmet::server {
namespace {

using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::lsp::Diagnostic;
using trelk::lsp::DiagnosticSeverity;
using trelk::lsp::Position;
using trelk::lsp::Range;

// What a problem line says: "FILE:LINE:COL: [SEVERITY: ]MESSAGE".
struct Problem {
  unsigned bufferId = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  DiagnosticSeverity severity = DiagnosticSeverity::error;
  StringRef message;
};

// A decimal number from 1 at the front of `text`, taken off it.
std::optional<std::uint32_t> takeNumber(StringRef &text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 10 && text[digits] >= '0' &&
         text[digits] <= '9')
    value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
  if (digits == 0 || value == 0 || value > 0xffffffffu)
    return std::nullopt;
  text = text.drop_front(digits);
  return static_cast<std::uint32_t>(value);
}

// The problem that `line` states about a buffer named in `bufferIds`. The
// file name may itself hold colons, so each colon is tried in turn.
std::optional<Problem>
readProblem(StringRef line,
            const std::unordered_map<std::string_view, unsigned> &bufferIds) {
  for (std::size_t colon = line.find(':'); colon != StringRef::npos;
       colon = line.find(':', colon + 1)) {
    const auto buffer = bufferIds.find(line.take_front(colon));
    if (buffer == bufferIds.end())
      continue;
    StringRef rest = line.drop_front(colon + 1);
    Problem problem;
    problem.bufferId = buffer->second;
    std::optional<std::uint32_t> lineNumber = takeNumber(rest);
    if (!lineNumber || !rest.starts_with(":"))
      continue;
    rest = rest.drop_front(1);
    std::optional<std::uint32_t> column = takeNumber(rest);
    if (!column || !rest.starts_with(": "))
      continue;
    rest = rest.drop_front(2);
    if (rest.starts_with("warning: ")) {
      problem.severity = DiagnosticSeverity::warning;
      rest = rest.drop_front(9);
    } else if (rest.starts_with("error: ")) {
      rest = rest.drop_front(7);
    }
    problem.line = *lineNumber;
    problem.column = *column;
    problem.message = rest;
    return problem;
  }
  return std::nullopt;
}

Position positionOf(const SourceMgr &sourceMgr, SMLoc loc) {
  const auto [line, column] = sourceMgr.getLineAndColumn(loc, 1);
  return {static_cast<std::int32_t>(line - 1),
          static_cast<std::int32_t>(column - 1)};
}

// The quoted name whose opening quote is at `quote` in `text`, the main
// file's text: up to just past its closing quote on the same line, or the
// empty range at `quote` when no quoted name stands there.
Range quotedNameAt(const SourceMgr &sourceMgr, StringRef text,
                   std::size_t quote) {
  const SMLoc start = SMLoc::fromPointer(text.data() + quote);
  std::size_t end = quote;
  if (quote < text.size() && text[quote] == '"') {
    const std::size_t lineEnd = std::min(text.find('\n', quote), text.size());
    const std::size_t closing = text.substr(0, lineEnd).find('"', quote + 1);
    if (closing != StringRef::npos)
      end = closing + 1;
  }
  return {positionOf(sourceMgr, start),
          positionOf(sourceMgr, SMLoc::fromPointer(text.data() + end))};
}

// The quoted name in the main file of the directive that, directly or
// through other files, included buffer `bufferId`; absent when the buffer
// was not reached from the main file.
std::optional<Range> mainFileDirectiveOf(const SourceMgr &sourceMgr,
                                         unsigned bufferId) {
  SMLoc loc = sourceMgr.includedFrom(bufferId);
  // Each step goes to an earlier buffer, so the walk ends.
  for (unsigned steps = 0; loc.isValid() && steps < sourceMgr.bufferCount();
       ++steps) {
    const unsigned includer = sourceMgr.FindBufferContainingLoc(loc);
    if (includer == 1) {
      const StringRef text = sourceMgr.buffer(1).text();
      const std::size_t end = static_cast<std::size_t>(loc.pointer() - text.data());
      const std::size_t quote = end >= 2 ? text.rfind('"', end - 1) : StringRef::npos;
      return quote == StringRef::npos
                 ? Range{positionOf(sourceMgr, loc), positionOf(sourceMgr, loc)}
                 : quotedNameAt(sourceMgr, text, quote);
    }
    loc = sourceMgr.includedFrom(includer);
  }
  return std::nullopt;
}

} // namespace

std::vector<Diagnostic>
diagnosticsForProblems(const SourceMgr &sourceMgr,
                       const std::vector<std::string> &problems) {
  std::vector<Diagnostic> diagnostics;
  if (problems.empty())
    return diagnostics;
  std::unordered_map<std::string_view, unsigned> bufferIds;
  for (unsigned id = 1; id <= sourceMgr.bufferCount(); ++id)
    bufferIds.emplace(sourceMgr.buffer(id).name(), id);
  // The offsets of the main file's line starts, made on first need.
  std::vector<std::size_t> lineStarts;
  const StringRef mainText = sourceMgr.buffer(1).text();

  for (const std::string &line : problems) {
    const std::optional<Problem> problem = readProblem(line, bufferIds);
    if (!problem)
      continue;
    Diagnostic diagnostic;
    diagnostic.severity = problem->severity;
    diagnostic.source = "ozmet";
    if (problem->bufferId == 1) {
      if (lineStarts.empty()) {
        lineStarts.push_back(0);
        for (std::size_t lineFeed = mainText.find('\n');
             lineFeed != StringRef::npos;
             lineFeed = mainText.find('\n', lineFeed + 1))
          lineStarts.push_back(lineFeed + 1);
      }
      if (problem->line > lineStarts.size())
        continue;
      const std::size_t quote = lineStarts[problem->line - 1] + problem->column - 1;
      if (quote > mainText.size())
        continue;
      diagnostic.range = quotedNameAt(sourceMgr, mainText, quote);
      diagnostic.message = problem->message.str();
    } else {
      const std::optional<Range> directive =
          mainFileDirectiveOf(sourceMgr, problem->bufferId);
      if (!directive)
        continue;
      diagnostic.range = *directive;
      diagnostic.message = line;
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

void parseDocument(Document &document, std::string text,
                   const ParseSettings &settings) {
  auto sourceMgr = std::make_unique<SourceMgr>();
  sourceMgr->addBuffer(trelk::TextBuffer::fromString(std::move(text), document.path),
                       SMLoc());
  const ozmet::lsp::FileInfo &fileInfo = settings.database.getFileInfo(document.path);
  const std::vector<std::string> problems = tools::loadIncludedFiles(
      *sourceMgr, fileInfo.includeDirectories, settings.workingDirectory,
      settings.loadFile);
  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 8> includes;
  ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
  document.includes.assign(includes.begin(), includes.end());
  document.diagnostics = diagnosticsForProblems(*sourceMgr, problems);
  document.lineIndex = trelk::lsp::LineIndex(sourceMgr->buffer(1).text());
  document.sourceMgr = std::move(sourceMgr);
}

Document *Documents::find(StringRef path) {
  const auto found = byPath_.find(std::string_view(path));
  return found == byPath_.end() ? nullptr : &found->second;
}

const Document *Documents::find(StringRef path) const {
  const auto found = byPath_.find(std::string_view(path));
  return found == byPath_.end() ? nullptr : &found->second;
}

Document &Documents::open(Document document) {
  std::string path = document.path;
  return byPath_.insert_or_assign(std::move(path), std::move(document))
      .first->second;
}

void Documents::close(StringRef path) {
  const auto found = byPath_.find(std::string_view(path));
  if (found != byPath_.end())
    byPath_.erase(found);
}

std::string Documents::uriFor(const trelk::lsp::URIForFile &file) const {
  const Document *document = find(file.path());
  return document ? document->uri : file.uriText().str();
}

void Documents::forEach(const std::function<void(Document &)> &visit) {
  for (auto &entry : byPath_)
    visit(entry.second);
}

} // namespace ozmet::server
