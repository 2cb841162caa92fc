#include "Inspection.h"

#include "IncludeParser.h"
#include "Output.h"

#include "lsp/CompilationDatabase.h"
#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/SmallVector.h"
#include "trelk/lsp/Logger.h"

#include <utility>
#include <vector>

namespace ozmet::inspect {
namespace {

using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::lsp::Logger;

trelk::lsp::Position protocolPosition(const SourceMgr &sourceMgr, SMLoc loc) {
  const auto [line, column] = sourceMgr.getLineAndColumn(loc);
  return {static_cast<std::int32_t>(line - 1),
          static_cast<std::int32_t>(column - 1)};
}

// The offsets at which the lines of `text` start; the first is 0.
std::vector<std::size_t> lineStarts(StringRef text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t lineFeed = text.find('\n'); lineFeed != StringRef::npos;
       lineFeed = text.find('\n', lineFeed + 1))
    starts.push_back(lineFeed + 1);
  return starts;
}

// The location of `at` in `text`, whose lines start at `starts`. A line's
// column may be one past its last byte, at its line feed or at the end of
// the text; anything further gives the null location.
SMLoc locationOf(StringRef text, const std::vector<std::size_t> &starts,
                 LineColumn at) {
  if (at.line == 0 || at.line > starts.size())
    return SMLoc();
  const std::size_t lineStart = starts[at.line - 1];
  const std::size_t lineEnd =
      at.line < starts.size() ? starts[at.line] - 1 : text.size();
  if (at.column - 1 > lineEnd - lineStart)
    return SMLoc();
  return SMLoc::fromPointer(text.data() + lineStart + (at.column - 1));
}

// Routes the library's log lines into `err` for as long as it lives, in the
// form the default sink gives them on stderr.
class LogCapture {
public:
  explicit LogCapture(std::string &err)
      : previous_(Logger::setSink([&err](Logger::Level level, StringRef line) {
          trelk::formatv("{0}: {1}\n", Logger::levelName(level), line)
              .appendTo(err);
        })) {}
  ~LogCapture() { Logger::setSink(std::move(previous_)); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

private:
  Logger::Sink previous_;
};

int inspect(const InspectOptions &options, StringRef workingDirectory,
            std::string &out, std::string &err) {
  LogCapture logCapture(err);
  std::vector<std::string> databasePaths;
  for (const std::string &path : options.databasePaths) {
    auto file = tools::fileInWorkingDirectory(path, workingDirectory);
    databasePaths.push_back(file ? file->path().str() : path);
  }
  const ozmet::lsp::CompilationDatabase database(databasePaths);

  auto source = tools::fileInWorkingDirectory(options.sourcePath, workingDirectory);
  if (!source) {
    err += "ozmet-lsp-inspect: " + source.error().message + "\n";
    return 1;
  }
  std::string reason;
  std::unique_ptr<trelk::TextBuffer> mainBuffer =
      ozmet::openInputFile(source->path(), &reason);
  if (!mainBuffer) {
    err += "ozmet-lsp-inspect: " + reason + "\n";
    return 1;
  }

  InspectionReport report;
  report.source = *source;
  const ozmet::lsp::FileInfo &fileInfo = database.getFileInfo(source->path());
  report.includeDirectoriesFromEntry = database.isRegistered(source->path());
  report.includeDirectories = fileInfo.includeDirectories;

  SourceMgr sourceMgr;
  sourceMgr.addBuffer(std::move(mainBuffer), SMLoc());
  for (const std::string &problem :
       tools::loadIncludedFiles(sourceMgr, fileInfo.includeDirectories,
                         workingDirectory, ozmet::openInputFile))
    err += problem + "\n";
  inspectSourceMgr(sourceMgr, options.positions, options.tokenChars, report);
  out += options.json ? renderJson(report) : renderText(report);
  return 0;
}

} // namespace

void inspectSourceMgr(const SourceMgr &sourceMgr,
                      trelk::ArrayRef<LineColumn> positions,
                      StringRef tokenChars, InspectionReport &report) {
  report.buffers.clear();
  for (unsigned id = 1; id <= sourceMgr.bufferCount(); ++id) {
    BufferReport buffer{sourceMgr.buffer(id).name().str(), std::nullopt};
    const SMLoc includeLoc = sourceMgr.includedFrom(id);
    if (includeLoc.isValid())
      buffer.includedFrom = BufferReport::IncludeSite{
          sourceMgr.FindBufferContainingLoc(includeLoc),
          protocolPosition(sourceMgr, includeLoc)};
    report.buffers.push_back(std::move(buffer));
  }

  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 8> includes;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);
  report.includes.assign(includes.begin(), includes.end());

  report.positions.clear();
  if (positions.empty())
    return;
  const StringRef text = sourceMgr.buffer(1).text();
  const std::vector<std::size_t> starts = lineStarts(text);
  for (const LineColumn &at : positions) {
    PositionReport position;
    position.at = at;
    const SMLoc loc = locationOf(text, starts, at);
    if (loc.isValid()) {
      const trelk::SMRange token =
          ozmet::lsp::convertTokenLocToRange(loc, tokenChars);
      position.inSource = true;
      position.tokenRange = {protocolPosition(sourceMgr, token.start),
                             protocolPosition(sourceMgr, token.end)};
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
