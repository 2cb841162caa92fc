#include "Document.h"

#include "trelk/SmallVector.h"

#include <algorithm>
#include <new>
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

namespace {

using ozmet::lsp::SourceMgrInclude;

// A view of a buffer of a directive's outcome, which it keeps alive: the
// included files' buffers are shared by every parse of the documents that
// include them, across edits.
class SharedBuffer final : public trelk::TextBuffer {
public:
  // `text` must be followed by a NUL byte, as a TextBuffer's text is.
  SharedBuffer(StringRef text, StringRef name, std::shared_ptr<const DirectiveOutcome> owner)
      : TextBuffer(text.data(), text.size()), name_(name), owner_(std::move(owner)) {}
  StringRef name() const override { return name_; }

private:
  StringRef name_;
  std::shared_ptr<const DirectiveOutcome> owner_;
};

// Buffer 1: a view of the document's text, which the document keeps; the
// text's next change replaces it (see editDocument and
// Document::sourceManager).
class TextView final : public trelk::TextBuffer {
public:
  // `text` must be followed by a NUL byte, as a std::string's is.
  TextView(StringRef text, std::string name)
      : TextBuffer(text.data(), text.size()), name_(std::move(name)) {}
  StringRef name() const override { return name_; }

private:
  std::string name_;
};

std::unique_ptr<trelk::TextBuffer> viewOf(const Document &document) {
  return std::make_unique<TextView>(document.text(), document.path);
}

std::int32_t clamped(std::size_t number) {
  return static_cast<std::int32_t>(std::min<std::size_t>(number, Position::kLargest));
}

} // namespace

void parseWhole(Document &document, const ParseSettings &settings) {
  auto sourceMgr = std::make_unique<SourceMgr>();
  sourceMgr->addBuffer(viewOf(document), SMLoc());
  const ozmet::lsp::FileInfo &fileInfo = settings.database.getFileInfo(document.path);
  std::vector<tools::ParsedBuffer> buffers;
  const std::vector<tools::IncludeProblem> problems = tools::loadIncludedFiles(
      *sourceMgr, fileInfo.includeDirectories, settings.workingDirectory,
      settings.files, tools::ParseLimits(), &buffers);
  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 8> includes;
  ozmet::lsp::gatherIncludeFiles(*sourceMgr, includes);
  document.includes.assign(includes.begin(), includes.end());
  document.diagnostics = diagnosticsForProblems(*sourceMgr, problems);
  document.buffers = std::move(buffers);
  document.directives.clear();
  document.byDirective = false;
  document.indexFiles(*sourceMgr);
  document.includedLineIndexes_.clear();
  document.includedLineIndexes_.resize(document.buffers.size());
  document.mainNames_.reset();
  document.sourceMgr = std::move(sourceMgr);
}

namespace {

// What the directive naming `name` gives in `document`, worked out once.
std::shared_ptr<const DirectiveOutcome> outcomeOf(Document &document, StringRef name,
                                                  const ParseSettings &settings) {
  const auto known = document.outcomes.find(std::string_view(name));
  if (known != document.outcomes.end())
    return known->second;
  auto outcome = std::make_shared<DirectiveOutcome>();
  outcome->parse.addBuffer(
      trelk::TextBuffer::fromString("include \"" + name.str() + "\"", document.path), SMLoc());
  const ozmet::lsp::FileInfo &fileInfo = settings.database.getFileInfo(document.path);
  const std::vector<tools::IncludeProblem> problems = tools::loadIncludedFiles(
      outcome->parse, fileInfo.includeDirectories, settings.workingDirectory, settings.files,
      tools::ParseLimits(), &outcome->buffers);
  for (Diagnostic &diagnostic : diagnosticsForProblems(outcome->parse, problems)) {
    const StringRef message = diagnostic.message;
    outcome->dependsOnPlace = outcome->dependsOnPlace ||
                              message.find("file too large") != StringRef::npos ||
                              message.find("not entered: the parse") != StringRef::npos;
    outcome->messages.push_back(std::move(diagnostic.message));
  }
  trelk::SmallVector<SourceMgrInclude, 1> includes;
  ozmet::lsp::gatherIncludeFiles(outcome->parse, includes);
  if (!includes.empty())
    outcome->file = includes.front().uri;
  for (unsigned id = 2; id <= outcome->parse.bufferCount(); ++id)
    outcome->bytes += outcome->parse.buffer(id).text().size();
  document.outcomes.emplace(name.str(), outcome);
  return outcome;
}

// The directives on the lines of `text` from `from` (a line's start) up to
// the end of the line that holds `to`, the first of them line `line`. The
// lines are the source manager's, ended by line feeds, and their columns
// count bytes; within one, a carriage return ends a line for the parser
// too, as tools::loadIncludedFiles reads it.
std::vector<Directive> directivesIn(Document &document, StringRef text, std::size_t from,
                                    std::size_t to, std::size_t line,
                                    const ParseSettings &settings) {
  std::vector<Directive> found;
  for (std::size_t lineStart = from; lineStart <= text.size(); ++line) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == StringRef::npos)
      lineEnd = text.size();
    for (std::size_t pieceStart = lineStart; pieceStart <= lineEnd;) {
      std::size_t pieceEnd = text.substr(0, lineEnd).find('\r', pieceStart);
      if (pieceEnd == StringRef::npos)
        pieceEnd = lineEnd;
      if (const std::optional<StringRef> name =
              tools::includedName(text.substr(pieceStart, pieceEnd - pieceStart))) {
        const std::size_t quote = static_cast<std::size_t>(name->data() - text.data()) - 1;
        found.push_back({quote, clamped(line), clamped(quote - lineStart),
                         clamped(quote - lineStart + name->size() + 2),
                         outcomeOf(document, *name, settings)});
      }
      pieceStart = pieceEnd + 1;
    }
    if (lineEnd >= to)
      break;
    lineStart = lineEnd + 1;
  }
  return found;
}

Range rangeOf(const Directive &directive) {
  return {{directive.line, directive.quote}, {directive.line, directive.end}};
}

// Replaces the entries of `entries` on lines [firstLine, lastLine] by
// `made` and moves those below; `lineOf` gives an entry's line, `move`
// moves it.
template <typename Entry, typename LineOf, typename Move>
void splice(std::vector<Entry> &entries, std::int32_t firstLine, std::int32_t lastLine,
            std::vector<Entry> made, LineOf lineOf, Move move) {
  const auto first = std::lower_bound(entries.begin(), entries.end(), firstLine,
                                      [&](const Entry &e, std::int32_t l) { return lineOf(e) < l; });
  const auto last = std::upper_bound(first, entries.end(), lastLine,
                                     [&](std::int32_t l, const Entry &e) { return l < lineOf(e); });
  for (auto entry = last; entry != entries.end(); ++entry)
    move(*entry);
  const auto at = entries.erase(first, last);
  entries.insert(at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

void shiftRange(Range &range, std::int32_t lineDelta) {
  range.start.line += lineDelta;
  range.end.line += lineDelta;
}

// Puts what the directives `made` give in the document's includes and
// diagnostics, in place of those on lines [firstLine, lastLine], moving
// the ones below by `lineDelta` lines.
void spliceRecords(Document &document, const std::vector<Directive> &made,
                   std::int32_t firstLine, std::int32_t lastLine, std::int32_t lineDelta) {
  std::vector<SourceMgrInclude> includes;
  std::vector<Diagnostic> diagnostics;
  for (const Directive &directive : made) {
    if (directive.outcome->file)
      includes.emplace_back(*directive.outcome->file, rangeOf(directive));
    for (const std::string &message : directive.outcome->messages) {
      Diagnostic diagnostic;
      diagnostic.source = "ozmet";
      diagnostic.range = rangeOf(directive);
      diagnostic.message = message;
      diagnostics.push_back(std::move(diagnostic));
    }
  }
  splice(document.includes, firstLine, lastLine, std::move(includes),
         [](const SourceMgrInclude &include) { return include.range.start.line; },
         [lineDelta](SourceMgrInclude &include) { shiftRange(include.range, lineDelta); });
  splice(document.diagnostics, firstLine, lastLine, std::move(diagnostics),
         [](const Diagnostic &diagnostic) { return diagnostic.range.start.line; },
         [lineDelta](Diagnostic &diagnostic) { shiftRange(diagnostic.range, lineDelta); });
}

// Whether a parse of the whole text would give what the directives give
// one by one: no bound of the parse is reached.
bool withinBounds(const std::vector<Directive> &directives) {
  const tools::ParseLimits limits;
  std::size_t files = 1;
  std::size_t bytes = 0;
  for (const Directive &directive : directives) {
    if (directive.outcome->dependsOnPlace)
      return false;
    files += directive.outcome->parse.bufferCount() - 1;
    bytes += directive.outcome->bytes;
    if (files >= limits.maxFiles || bytes > limits.maxBytes)
      return false;
  }
  return true;
}

// The buffers of `directive`'s outcome, included where it is in `text`
// (buffer 1's) with ids from `firstId`, appended to `added`, and their
// records to `records`.
void addDirectiveBuffers(const Directive &directive, const char *text, unsigned firstId,
                         std::vector<SourceMgr::AddedBuffer> &added,
                         std::vector<tools::ParsedBuffer> &records) {
  const SourceMgr &parse = directive.outcome->parse;
  // The directive's buffers keep their order; their ids move by this.
  const unsigned shift = firstId - 2;
  for (unsigned id = 2; id <= parse.bufferCount(); ++id) {
    const SMLoc includeLoc =
        id == 2 ? SMLoc::fromPointer(text + directive.quoteOffset +
                                     static_cast<std::size_t>(directive.end - directive.quote))
                : parse.includedFrom(id);
    added.emplace_back(std::make_unique<SharedBuffer>(parse.buffer(id).text(),
                                                      parse.buffer(id).name(), directive.outcome),
                       includeLoc);
    const tools::ParsedBuffer &parsed = directive.outcome->buffers[id - 1];
    records.push_back({parsed.names, parsed.lastIncluded + shift});
  }
}

// A new source manager of the document's text with the buffers of its
// directives, each included where its directive is, and their records
// (buffer 1's names left to names(1)).
std::unique_ptr<SourceMgr> assemble(const Document &document,
                                    std::vector<tools::ParsedBuffer> &buffers) {
  auto sourceMgr = std::make_unique<SourceMgr>();
  // Their only failures are of memory, which sourceManager() passes on.
  if (sourceMgr->addBuffer(viewOf(document), SMLoc()) == 0)
    throw std::bad_alloc();
  buffers.assign(1, tools::ParsedBuffer{});
  std::vector<SourceMgr::AddedBuffer> added;
  for (const Directive &directive : document.directives)
    addDirectiveBuffers(directive, document.text().data(), static_cast<unsigned>(added.size()) + 2,
                        added, buffers);
  if (!sourceMgr->replaceBuffers(2, 0, std::move(added)))
    throw std::bad_alloc();
  buffers.front().lastIncluded = sourceMgr->bufferCount();
  return sourceMgr;
}

// The buffers of some directives in a source manager: from id `firstId`,
// `count` of them.
struct ReplacedBuffers {
  unsigned firstId = 2;
  unsigned count = 0;
};

// The buffers of the directives [first, last) of `directives`.
ReplacedBuffers buffersOf(const std::vector<Directive> &directives, std::size_t first,
                          std::size_t last) {
  ReplacedBuffers replaced;
  for (std::size_t i = 0; i < last; ++i) {
    const unsigned count = directives[i].outcome->parse.bufferCount() - 1;
    if (i < first)
      replaced.firstId += count;
    else
      replaced.count += count;
  }
  return replaced;
}

// Keeps the outcomes of names no longer used from piling up.
void pruneOutcomes(Document &document) {
  if (document.outcomes.size() > 2 * document.directives.size() + 64)
    document.outcomes.clear();
}

} // namespace

void parseDocument(Document &document, const ParseSettings &settings) {
  if (document.isDatabase) {
    // No directives and one buffer without names, so that every request
    // reads it as any document.
    document.includes.clear();
    document.diagnostics.clear();
    document.directives.clear();
    document.outcomes.clear();
    document.byDirective = true;
    document.sourceMgr.reset();
    document.mainNames_ = std::make_shared<tools::SourceNames>();
    return;
  }
  const StringRef text = document.text();
  if (document.outcomesGeneration != settings.generation)
    document.outcomes.clear();
  document.outcomesGeneration = settings.generation;
  std::vector<Directive> directives =
      directivesIn(document, text, 0, text.size(), 0, settings);
  if (!withinBounds(directives)) {
    parseWhole(document, settings);
    return;
  }
  document.includes.clear();
  document.diagnostics.clear();
  spliceRecords(document, directives, 0, Position::kLargest, 0);
  document.directives = std::move(directives);
  document.byDirective = true;
  document.sourceMgr.reset();
  document.mainNames_.reset();
  pruneOutcomes(document);
}

void forEachIncludedFile(const Document &document,
                         const std::function<void(StringRef path)> &visit) {
  if (document.byDirective) {
    for (const auto &entry : document.outcomes)
      for (unsigned id = 2; id <= entry.second->parse.bufferCount(); ++id)
        visit(entry.second->parse.buffer(id).name());
    return;
  }
  const SourceMgr &sourceMgr = document.sourceManager();
  for (unsigned id = 2; id <= sourceMgr.bufferCount(); ++id)
    visit(sourceMgr.buffer(id).name());
}

TextEdit textEditOf(const Document &document, std::size_t start, std::size_t end,
                    StringRef replacement) {
  const trelk::lsp::LineIndex &lines = document.textDocument.lineIndex();
  return {start, end, replacement, lines.bytePosition(start).line, lines.bytePosition(end).line,
          document.text().size()};
}

void editDocument(Document &document, const TextEdit &edit, const ParseSettings &settings) {
  const StringRef text = document.text();
  if (document.isDatabase || !document.byDirective ||
      document.outcomesGeneration != settings.generation ||
      edit.start > edit.end || edit.end > edit.sizeBefore ||
      text.size() != edit.sizeBefore - (edit.end - edit.start) + edit.replacement.size() ||
      text.substr(edit.start, edit.replacement.size()) != edit.replacement) {
    parseDocument(document, settings);
    return;
  }
  const std::int32_t firstLine = edit.startLine;
  const std::int32_t lastLine = edit.endLine;
  // The bytes before the edit are as they were.
  const std::size_t lineStart =
      edit.start == 0 ? 0 : text.rfind('\n', edit.start) + 1; // npos + 1 is 0
  const std::size_t newLines = static_cast<std::size_t>(
      std::count(edit.replacement.begin(), edit.replacement.end(), '\n'));
  const std::int32_t lineDelta = clamped(newLines) - (lastLine - firstLine);
  const std::ptrdiff_t byteDelta = static_cast<std::ptrdiff_t>(edit.replacement.size()) -
                                   static_cast<std::ptrdiff_t>(edit.end - edit.start);
  std::vector<Directive> made =
      directivesIn(document, text, lineStart, edit.start + edit.replacement.size(),
                   static_cast<std::size_t>(firstLine), settings);

  // The source manager keeps the buffers of the directives the edit left
  // (see Document::spliceSourceManager).
  const auto firstTouched = std::lower_bound(
      document.directives.begin(), document.directives.end(), firstLine,
      [](const Directive &directive, std::int32_t line) { return directive.line < line; });
  const auto lastTouched = std::upper_bound(
      firstTouched, document.directives.end(), lastLine,
      [](std::int32_t line, const Directive &directive) { return line < directive.line; });
  const std::size_t firstIndex = static_cast<std::size_t>(firstTouched - document.directives.begin());
  const ReplacedBuffers replaced =
      document.sourceMgr
          ? buffersOf(document.directives, firstIndex,
                      static_cast<std::size_t>(lastTouched - document.directives.begin()))
          : ReplacedBuffers{};
  splice(document.directives, firstLine, lastLine, made,
         [](const Directive &directive) { return directive.line; },
         [lineDelta, byteDelta](Directive &directive) {
           directive.line += lineDelta;
           directive.quoteOffset = static_cast<std::size_t>(
               static_cast<std::ptrdiff_t>(directive.quoteOffset) + byteDelta);
         });
  if (!withinBounds(document.directives)) {
    parseWhole(document, settings);
    return;
  }
  spliceRecords(document, made, firstLine, lastLine, lineDelta);
  if (document.sourceMgr &&
      !document.spliceSourceManager(edit, replaced.firstId, replaced.count, firstIndex, made.size()))
    document.sourceMgr.reset();
  if (document.mainNames_) {
    // Names that a request read are kept up to date by the lines the edit
    // touched; a copy is made first only when another holder still reads
    // them.
    if (!document.buffers.empty())
      document.buffers.front().names.reset();
    if (document.mainNames_.use_count() > 1)
      document.mainNames_ = std::make_shared<tools::SourceNames>(*document.mainNames_);
    tools::updateSourceNames(*document.mainNames_, text, edit.start, edit.end - edit.start,
                             edit.replacement.size(), tools::NameScan::directivesAndNames);
  }
  pruneOutcomes(document);
}

bool Document::spliceSourceManager(const TextEdit &edit, unsigned firstId, unsigned count,
                                   std::size_t firstDirective, std::size_t madeCount) {
  if (!sourceMgr->replaceBuffer(1, viewOf(*this), edit.start, edit.end - edit.start,
                                edit.replacement.size()))
    return false;
  if (count == 0 && madeCount == 0)
    return true;
  std::vector<SourceMgr::AddedBuffer> added;
  std::vector<tools::ParsedBuffer> records;
  for (std::size_t i = firstDirective; i < firstDirective + madeCount; ++i)
    addDirectiveBuffers(directives[i], text().data(), firstId + static_cast<unsigned>(added.size()),
                        added, records);
  const unsigned addedCount = static_cast<unsigned>(added.size());
  if (!sourceMgr->replaceBuffers(firstId, count, std::move(added)))
    return false;
  const auto first = static_cast<std::ptrdiff_t>(firstId - 1);
  for (auto after = buffers.begin() + first + count; after != buffers.end(); ++after)
    after->lastIncluded = after->lastIncluded - count + addedCount;
  buffers.erase(buffers.begin() + first, buffers.begin() + first + count);
  buffers.insert(buffers.begin() + first, records.begin(), records.end());
  buffers.front().lastIncluded = sourceMgr->bufferCount();
  includedLineIndexes_.erase(includedLineIndexes_.begin() + first,
                             includedLineIndexes_.begin() + first + count);
  std::vector<std::unique_ptr<trelk::lsp::LineIndex>> unmade(addedCount);
  includedLineIndexes_.insert(includedLineIndexes_.begin() + first,
                              std::make_move_iterator(unmade.begin()),
                              std::make_move_iterator(unmade.end()));
  indexFiles(*sourceMgr);
  return true;
}

const SourceMgr &Document::sourceManager() const {
  if (sourceMgr) {
    // A change the document did not take (see TextDocument::apply) may
    // have moved the same text elsewhere.
    const StringRef viewed = sourceMgr->buffer(1).text();
    if (viewed.data() != text().data() && viewed.size() == text().size())
      sourceMgr->replaceBuffer(1, viewOf(*this), viewed.size(), 0, 0);
    return *sourceMgr;
  }
  std::unique_ptr<SourceMgr> made = assemble(*this, buffers);
  indexFiles(*made);
  includedLineIndexes_.clear();
  includedLineIndexes_.resize(buffers.size());
  sourceMgr = std::move(made);
  return *sourceMgr;
}

void Document::indexFiles(const SourceMgr &made) const {
  firstBufferOfFile.assign(buffers.size(), 0);
  std::unordered_map<std::string_view, unsigned> firstByName;
  const auto byName = [&](unsigned id) {
    firstBufferOfFile[id - 1] =
        firstByName.try_emplace(std::string_view(made.buffer(id).name()), id).first->second;
  };
  if (byDirective && !directives.empty()) {
    // The buffers of a directive whose name came before lie as those of
    // its first one, whose files came first: the same files, found
    // without a look at a name.
    byName(1);
    std::unordered_map<const DirectiveOutcome *, unsigned> firstIdOf;
    unsigned id = 2;
    for (const Directive &directive : directives) {
      const unsigned count = directive.outcome->parse.bufferCount() - 1;
      const auto [first, isFirst] = firstIdOf.try_emplace(directive.outcome.get(), id);
      for (unsigned i = 0; i < count; ++i, ++id) {
        if (isFirst)
          byName(id);
        else
          firstBufferOfFile[id - 1] = firstBufferOfFile[first->second + i - 1];
      }
    }
  } else {
    for (unsigned id = 1; id <= buffers.size(); ++id)
      byName(id);
  }
  filesIncludedByMain.clear();
  for (unsigned id = 2; id <= buffers.size(); ++id)
    if (firstBufferOfFile[id - 1] == id)
      filesIncludedByMain.push_back(id);
}

const tools::SourceNames &Document::names(unsigned bufferId) const {
  sourceManager();
  if (bufferId == 1 && !buffers.front().names) {
    // Read when first asked for: a keystroke that no request about names
    // follows does not pay for the names of the whole text.
    if (!mainNames_)
      mainNames_ = std::make_shared<tools::SourceNames>(
          tools::scanSourceNames(text(), tools::NameScan::directivesAndNames));
    buffers.front().names = mainNames_;
  }
  return *buffers[bufferId - 1].names;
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
