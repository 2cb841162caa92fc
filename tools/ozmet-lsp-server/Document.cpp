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
using trelk::lsp::Position;
using trelk::lsp::Range;

Position positionOf(const SourceMgr &sourceMgr, SMLoc loc) {
  const auto [line, column] = sourceMgr.getLineAndColumn(loc);
  return Position::fromOneBased(line, column);
}

// The quoted name in the main file of the directive that, directly or
// through other files, included buffer `bufferId`: from the opening quote
// to the include location, just past the closing one. Absent when the
// buffer was not reached from the main file.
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
      const SMLoc start = quote == StringRef::npos ? loc : SMLoc::fromPointer(text.data() + quote);
      return Range{positionOf(sourceMgr, start), positionOf(sourceMgr, loc)};
    }
    loc = sourceMgr.includedFrom(includer);
  }
  return std::nullopt;
}

} // namespace

std::vector<Diagnostic>
diagnosticsForProblems(const SourceMgr &sourceMgr,
                       const std::vector<tools::IncludeProblem> &problems) {
  std::vector<Diagnostic> diagnostics;
  for (const tools::IncludeProblem &problem : problems) {
    Diagnostic diagnostic;
    diagnostic.source = "ozmet";
    if (problem.bufferId == 1) {
      diagnostic.range = {positionOf(sourceMgr, problem.quotedName.start),
                          positionOf(sourceMgr, problem.quotedName.end)};
      diagnostic.message = problem.message;
    } else {
      const std::optional<Range> directive =
          mainFileDirectiveOf(sourceMgr, problem.bufferId);
      if (!directive)
        continue;
      diagnostic.range = *directive;
      diagnostic.message = tools::problemLine(sourceMgr, problem);
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

void parseDocument(Document &document, const ParseSettings &settings) {
  auto sourceMgr = std::make_unique<SourceMgr>();
  sourceMgr->addBuffer(
      trelk::TextBuffer::fromString(document.textDocument.text().str(), document.path),
      SMLoc());
  if (document.isDatabase) {
    // One buffer without names, so that every request reads it as any.
    document.includes.clear();
    document.diagnostics.clear();
    document.buffers.assign(1, tools::ParsedBuffer{std::make_shared<tools::SourceNames>(), 1});
    document.firstBufferOfFile.assign(1, 1);
    document.filesIncludedByMain.clear();
    document.includedLineIndexes_.clear();
    document.includedLineIndexes_.resize(1);
    document.sourceMgr = std::move(sourceMgr);
    return;
  }
  const ozmet::lsp::FileInfo &fileInfo = settings.database.getFileInfo(document.path);
  std::vector<tools::ParsedBuffer> buffers;
  const std::vector<tools::IncludeProblem> problems = tools::loadIncludedFiles(
      *sourceMgr, fileInfo.includeDirectories, settings.workingDirectory,
      settings.files, tools::ParseLimits(), &buffers);
  std::vector<unsigned> firstBufferOfFile(buffers.size());
  std::unordered_map<std::string_view, unsigned> firstByName;
  for (unsigned id = 1; id <= buffers.size(); ++id)
    firstBufferOfFile[id - 1] =
        firstByName.emplace(std::string_view(sourceMgr->buffer(id).name()), id).first->second;
  std::vector<unsigned> filesIncludedByMain;
  for (unsigned id = 2; id <= buffers.size(); ++id)
    if (firstBufferOfFile[id - 1] == id)
      filesIncludedByMain.push_back(id);
  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 8> includes;
  ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
  document.includes.assign(includes.begin(), includes.end());
  document.diagnostics = diagnosticsForProblems(*sourceMgr, problems);
  document.buffers = std::move(buffers);
  document.firstBufferOfFile = std::move(firstBufferOfFile);
  document.filesIncludedByMain = std::move(filesIncludedByMain);
  document.includedLineIndexes_.clear();
  document.includedLineIndexes_.resize(document.buffers.size());
  document.sourceMgr = std::move(sourceMgr);
}

const trelk::lsp::LineIndex &Document::lineIndexOf(unsigned bufferId) const {
  if (bufferId <= 1 || bufferId > includedLineIndexes_.size())
    return textDocument.lineIndex();
  std::unique_ptr<trelk::lsp::LineIndex> &index = includedLineIndexes_[bufferId - 1];
  if (!index)
    index = std::make_unique<trelk::lsp::LineIndex>(text(bufferId));
  return *index;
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

void Documents::forEach(const std::function<void(const Document &)> &visit) const {
  for (const auto &entry : byPath_)
    visit(entry.second);
}

} // namespace ozmet::server
