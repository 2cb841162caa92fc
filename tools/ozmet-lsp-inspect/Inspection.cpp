#include "Inspection.h"

#include "Output.h"
#include "TokenBytes.h"

#include "DatabaseWarnings.h"

#include "lsp/CompilationDatabase.h"
#include "lsp/SourceMgrUtils.h"
#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/SmallVector.h"
#include "trelk/lsp/Logger.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace ozmet::inspect {
namespace {

using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::lsp::DiagnosticSeverity;
using trelk::lsp::LineIndex;
using trelk::lsp::Logger;
using trelk::lsp::Position;
using trelk::lsp::PositionEncoding;
using trelk::lsp::Range;

// The line index of each buffer of a source manager, built when first
// needed, since most buffers include nothing and are never asked about.
class BufferPositions {
public:
  BufferPositions(const SourceMgr &sourceMgr, PositionEncoding encoding)
      : sourceMgr_(sourceMgr), encoding_(encoding) {}

  const LineIndex &index(unsigned bufferId) {
    auto [entry, inserted] = indexes_.try_emplace(bufferId);
    if (inserted)
      entry->second = LineIndex(sourceMgr_.buffer(bufferId).text());
    return entry->second;
  }

  // `loc`, which lies in buffer `bufferId`, in the encoding.
  Position position(unsigned bufferId, SMLoc loc) {
    return index(bufferId).position(loc, encoding_).value_or(Position());
  }

  Range range(unsigned bufferId, trelk::SMRange range) {
    return index(bufferId).range(range, encoding_).value_or(Range());
  }

  // A range that the library made (byte positions) in buffer `bufferId`.
  Range fromByteRange(unsigned bufferId, const Range &byteRange) {
    return index(bufferId).fromByteRange(byteRange, encoding_);
  }

private:
  const SourceMgr &sourceMgr_;
  PositionEncoding encoding_;
  std::map<unsigned, LineIndex> indexes_;
};

// The location of `at` in `text`, whose index is `index`: the character
// that holds that unit of the line. A line's column may be one past its
// last character, at its line end; anything further gives the null
// location.
SMLoc locationOf(StringRef text, const LineIndex &index, LineColumn at,
                 PositionEncoding encoding) {
  if (at.line - 1 >= index.lineCount())
    return SMLoc();
  const Position asked = Position::fromOneBased(at.line, at.column);
  const std::size_t offset = index.offset(asked, encoding);
  if (index.position(offset, encoding).character < asked.character) {
    const Position lineEnd = index.position(
        index.offset({asked.line, Position::kLargest}, encoding),
        encoding);
    if (asked.character > lineEnd.character)
      return SMLoc();
  }
  return SMLoc::fromPointer(text.data() + offset);
}

struct LogLine {
  Logger::Level level;
  std::string text;
};

// Collects the library's log lines for as long as it lives.
class LogCapture {
public:
  explicit LogCapture(std::vector<LogLine> &lines)
      : previous_(Logger::setSink([&lines](Logger::Level level, StringRef line) {
          lines.push_back({level, line.str()});
        })) {}
  ~LogCapture() { Logger::setSink(std::move(previous_)); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

private:
  Logger::Sink previous_;
};

// A problem at a place in a file: the diagnostic's line to `err`, its
// control bytes escaped as in problemLine, and a diagnostic at `range` in
// the report.
void reportProblem(const trelk::SMDiagnostic &problem, const Range &range,
                   InspectionReport &report, std::string &err) {
  trelk::appendEscapingControls(err, problem.str());
  err += '\n';
  auto uri = trelk::lsp::URIForFile::fromFile(problem.bufferName, "file");
  report.diagnostics.push_back(
      {uri ? uri->uriText().str() : std::string(),
       {range,
        problem.kind == trelk::SMDiagnostic::Kind::error
            ? DiagnosticSeverity::error
            : DiagnosticSeverity::warning,
        problem.message, "ozmet", {}}});
}

trelk::SMDiagnostic::Kind kindOf(DiagnosticSeverity severity) {
  return severity == DiagnosticSeverity::error ? trelk::SMDiagnostic::Kind::error
                                               : trelk::SMDiagnostic::Kind::warning;
}

// A problem about a whole file, at its start.
void reportFileProblem(StringRef path, DiagnosticSeverity severity,
                       StringRef message, InspectionReport &report,
                       std::string &err) {
  reportProblem({path.str(), 1, 1, kindOf(severity), message.str(), 0},
                Range(), report, err);
}

// Loads the database file at `path` into `database`, reading it once, and
// reports what the load met at its place: each document's warning on its
// filepath value and each of the reader's diagnostics, in the order met,
// then what the library logged (a load that ran out of memory), at the
// file's start. The duplicates the library logs are the observer's too, and
// reported at their place instead.
void loadDatabase(ozmet::lsp::CompilationDatabase &database, StringRef path,
                  InspectionReport &report, std::string &err) {
  std::string reason;
  const std::unique_ptr<trelk::TextBuffer> file =
      ozmet::openInputFile(path, &reason);
  if (!file) {
    reportFileProblem(path, DiagnosticSeverity::error,
                      "Failed to open compilation database: " + reason,
                      report, err);
    return;
  }
  const LineIndex index(file->text());
  const auto byteRange = [&](const trelk::yaml::PlaceRange &place) {
    return Range{index.position(place.begin.offset, report.encoding),
                 index.position(place.end.offset, report.encoding)};
  };
  std::vector<LogLine> lines;
  {
    LogCapture capture(lines);
    database.loadDatabase(
        *file,
        [&](const trelk::SMDiagnostic &diagnostic) {
          // The reader's lines (which end at NEL, LS and PS too) are not
          // the client's: its byte offset is the place they agree on.
          const Position at =
              index.position(diagnostic.offset.value_or(0), report.encoding);
          reportProblem(diagnostic, {at, at}, report, err);
        },
        [&](const ozmet::lsp::DatabaseDocument &document) {
          std::optional<std::string> warning = tools::documentWarning(document);
          if (!warning)
            return;
          if (const auto *first = document.first)
            *warning += trelk::formatv("; registered first at {0}:{1}:{2}",
                                       first->databasePath,
                                       first->filePath.begin.line,
                                       first->filePath.begin.column)
                            .str();
          const trelk::yaml::PlaceRange &place = document.filePath.place;
          reportProblem({path.str(), place.begin.line, place.begin.column,
                         trelk::SMDiagnostic::Kind::warning, *warning,
                         place.begin.offset},
                        byteRange(place), report, err);
        });
  }
  for (const LogLine &line : lines)
    if (line.level == Logger::Level::error)
      reportFileProblem(path, DiagnosticSeverity::error, line.text, report,
                        err);
}

int inspect(const InspectOptions &options, StringRef workingDirectory,
            std::string &out, std::string &err) {
  InspectionReport report;
  report.encoding = options.positionEncoding;

  ozmet::lsp::CompilationDatabase database{trelk::ArrayRef<std::string>()};
  for (const std::string &given : options.databasePaths) {
    auto file = tools::fileInWorkingDirectory(given, workingDirectory);
    loadDatabase(database, file ? file->path() : StringRef(given), report, err);
  }

  auto source =
      tools::fileInWorkingDirectory(options.sourcePath, workingDirectory);
  if (!source) {
    err += "ozmet-lsp-inspect: " + source.error().message + "\n";
    return 1;
  }
  report.source = *source;
  const ozmet::lsp::FileInfo &fileInfo = database.getFileInfo(source->path());
  report.includeDirectoriesFromEntry = database.isRegistered(source->path());
  report.includeDirectories = fileInfo.includeDirectories;

  std::string reason;
  std::unique_ptr<trelk::TextBuffer> mainBuffer =
      ozmet::openInputFile(source->path(), &reason);
  if (mainBuffer) {
    SourceMgr sourceMgr;
    sourceMgr.addBuffer(std::move(mainBuffer), SMLoc());
    const std::vector<tools::IncludeProblem> problems =
        tools::loadIncludedFiles(sourceMgr, fileInfo.includeDirectories,
                                 workingDirectory, tools::diskFileSystem());
    for (const tools::IncludeProblem &problem : problems)
      err += tools::problemLine(sourceMgr, problem) + "\n";
    inspectSourceMgr(sourceMgr, problems, options.positions,
                     options.tokenChars, report);
  } else {
    reportFileProblem(source->path(), DiagnosticSeverity::error, reason,
                      report, err);
  }
  // A report without the source's buffers says nothing more than the
  // problem line; a script still gets the document it expects.
  if (options.json)
    out += renderJson(report);
  else if (!report.buffers.empty())
    out += renderText(report);
  const bool anyError = std::any_of(
      report.diagnostics.begin(), report.diagnostics.end(),
      [](const FileDiagnostic &problem) {
        return problem.diagnostic.severity == DiagnosticSeverity::error;
      });
  return anyError ? 1 : 0;
}

} // namespace

void inspectSourceMgr(const SourceMgr &sourceMgr,
                      trelk::ArrayRef<tools::IncludeProblem> problems,
                      trelk::ArrayRef<LineColumn> positions,
                      StringRef tokenChars, InspectionReport &report) {
  const PositionEncoding encoding = report.encoding;
  BufferPositions bufferPositions(sourceMgr, encoding);

  report.buffers.clear();
  for (unsigned id = 1; id <= sourceMgr.bufferCount(); ++id) {
    BufferReport buffer{sourceMgr.buffer(id).name().str(), std::nullopt};
    const SMLoc includeLoc = sourceMgr.includedFrom(id);
    if (includeLoc.isValid()) {
      const unsigned includer = sourceMgr.FindBufferContainingLoc(includeLoc);
      buffer.includedFrom = BufferReport::IncludeSite{
          includer, bufferPositions.position(includer, includeLoc)};
    }
    report.buffers.push_back(std::move(buffer));
  }

  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 8> includes;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);
  report.includes.clear();
  for (const ozmet::lsp::SourceMgrInclude &include : includes) {
    IncludeReport link{{bufferPositions.fromByteRange(1, include.range),
                        include.uri.uriText().str()},
                       include.buildHover()};
    if (link.hover.range)
      link.hover.range = bufferPositions.fromByteRange(1, *link.hover.range);
    report.includes.push_back(std::move(link));
  }

  for (const tools::IncludeProblem &problem : problems) {
    auto uri = trelk::lsp::URIForFile::fromFile(
        sourceMgr.buffer(problem.bufferId).name(), "file");
    report.diagnostics.push_back(
        {uri ? uri->uriText().str() : std::string(),
         {bufferPositions.range(problem.bufferId, problem.quotedName),
          DiagnosticSeverity::error, problem.message, "ozmet", {}}});
  }

  report.positions.clear();
  if (positions.empty())
    return;
  const StringRef text = sourceMgr.buffer(1).text();
  const LineIndex &index = bufferPositions.index(1);
  // As the server counts a word's bytes, so that no token ends inside a
  // character.
  const std::string tokenBytes = tokenChars.str() + tools::utf8TokenBytes().str();
  for (const LineColumn &at : positions) {
    PositionReport position;
    position.at = at;
    const SMLoc loc = locationOf(text, index, at, encoding);
    if (loc.isValid()) {
      const trelk::SMRange token =
          ozmet::lsp::convertTokenLocToRange(loc, tokenBytes);
      position.inSource = true;
      position.tokenRange = bufferPositions.range(1, token);
      position.tokenText.assign(token.start.pointer(), token.end.pointer());
      position.docComment = ozmet::lsp::extractSourceDocComment(sourceMgr, loc);
    }
    report.positions.push_back(std::move(position));
  }
}

int runInspect(trelk::ArrayRef<std::string> arguments,
               StringRef workingDirectory, std::string &out,
               std::string &err) {
  const Command command = parseArguments(arguments);
  switch (command.kind) {
  case Command::Kind::help:
    out += usageText();
    return 0;
  case Command::Kind::version:
    out += "ozmet-lsp-inspect " OZMET_INSPECT_VERSION "\n";
    return 0;
  case Command::Kind::usageError:
    err += "ozmet-lsp-inspect: " + command.usageError + " (see --help)\n";
    return 2;
  case Command::Kind::inspect:
    break;
  }
  return inspect(command.options, workingDirectory, out, err);
}

} // namespace ozmet::inspect
