/*
 * Answers the editor's requests on open documents: include links, hovers, definitions, symbols,
 * references and completion, and the links and hovers of database files. A request's byte offset
 * is first tried against the quoted include names; otherwise nameTargetAt resolves the name there
 * to declarations or files, which become URIs and places in a buffer. Buffer 1 is the document's
 * own text and higher ids are the files it includes, and byte offsets become lines and columns
 * through the line index of the buffer they belong to. Many helpers read document.sourceMgr
 * directly, so the document's source manager must have been made by sourceManager() before they
 * run; documentLinks alone among the requests on includes and names does without it.
 */
#include "Handlers.h"

#include "NameLookup.h"
#include "TokenBytes.h"

#include "trelk/Path.h"
#include "trelk/lsp/URI.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ozmet::server {
namespace {

using trelk::SMLoc;
using trelk::lsp::Position;

// Text order: the line decides and the column only breaks a tie, so (2, 40) comes before (3, 0).
bool operator<=(const Position &a, const Position &b) {
  return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

// The include whose quoted name holds byte `offset`, or null.
const ozmet::lsp::SourceMgrInclude *includeAt(const Document &document,
                                              std::size_t offset) {
  // The includes' ranges count columns in bytes, so the offset is converted with bytePosition and
  // not to the client's encoding; otherwise the comparison would go wrong on a line with multibyte
  // characters.
  const Position at = document.textDocument.lineIndex().bytePosition(offset);
  // The main file's includes come in the order of their directives, so the
  // one that may hold `at` is the last that starts at or before it.
  const auto after = std::upper_bound(
      document.includes.begin(), document.includes.end(), at,
      [](const Position &position, const ozmet::lsp::SourceMgrInclude &include) {
        // True when the include starts after the position, which makes upper_bound stop at the
        // first include beyond it. An include that starts exactly at the position is not beyond
        // it, so the first byte of a quoted name counts as inside.
        return !(include.range.start <= position);
      });
  // No include starts at or before the offset; this also covers a document without includes, and
  // keeps `after - 1` from stepping before the first element.
  if (after == document.includes.begin())
    return nullptr;
  const ozmet::lsp::SourceMgrInclude &include = *(after - 1);
  // The range is half open: for a name over columns 9 to 15, column 14 is inside and column 15 is
  // not. An offset between two directives picks the earlier one and is refused here.
  return at != include.range.end && at <= include.range.end ? &include : nullptr;
}

} // namespace

// Reads only the includes that the parse recorded, so it can answer before a source manager is
// made. The links keep the order of the directives.
std::vector<trelk::lsp::DocumentLink> documentLinks(const Document &document,
                                                    const Documents &documents) {
  std::vector<trelk::lsp::DocumentLink> links;
  links.reserve(document.includes.size());
  for (const ozmet::lsp::SourceMgrInclude &include : document.includes)
    links.push_back({include.range, documents.uriFor(include.uri)});
  return links;
}

namespace {

using tools::NameDeclaration;
using tools::TextSpan;
using trelk::StringRef;

// The URI to send for buffer `bufferId` of `document`: the document's own
// for buffer 1, else the included file's (the client's own when it has the
// file open); absent for a buffer name that is no path.
std::optional<std::string> uriOf(const Document &document, const Documents &documents,
                                 unsigned bufferId) {
  if (bufferId == 1)
    return document.uri;
  const trelk::lsp::URIForFile *file = document.fileOf(bufferId);
  if (!file)
    return std::nullopt;
  return documents.uriFor(*file);
}

// Gives `span` of the buffer as a place to send, or nothing when the buffer has no URI. The place
// points at a line index that the document owns, so it must be used before that document is parsed
// again or closed.
std::optional<FilePlace> placeOf(const Document &document, const Documents &documents,
                                 unsigned bufferId, TextSpan span) {
  std::optional<std::string> uri = uriOf(document, documents, bufferId);
  if (!uri)
    return std::nullopt;
  return FilePlace{std::move(*uri), &document.lineIndexOf(bufferId), span.start, span.end()};
}

// `place` moved to `span` of the same buffer.
FilePlace sameFile(const FilePlace &place, TextSpan span) {
  return {place.uri, place.lineIndex, span.start, span.end()};
}

// Valid for spans of buffer 1 only, since it converts through the line index of the document's own
// text.
trelk::lsp::Range byteRange(const Document &document, TextSpan span) {
  return {document.textDocument.lineIndex().bytePosition(span.start), document.textDocument.lineIndex().bytePosition(span.end())};
}

// The doc comment above the declaration at `span` of buffer `bufferId`,
// each line without the one blank that follows its slashes; absent when it
// has none.
std::optional<std::string> docCommentOf(const Document &document, unsigned bufferId,
                                        TextSpan span) {
  // The location has to be a pointer into the source manager's own buffer, since that is how the
  // extraction finds the buffer and the lines above the declaration. This is why the text comes
  // from text(bufferId) and the span's start is added to it.
  std::optional<std::string> comment = ozmet::lsp::extractSourceDocComment(
      *document.sourceMgr, SMLoc::fromPointer(document.text(bufferId).data() + span.start));
  if (!comment)
    return std::nullopt;
  std::string lines;
  lines.reserve(comment->size());
  // The bound is inclusive so that a comment ending in a line feed keeps its empty last line, and
  // an empty comment passes once and gives an empty string. With " a\n b" the first pass takes
  // bytes 1 to 2 and the second, from byte 3, takes bytes 4 to 5, giving "a\nb".
  for (std::size_t start = 0; start <= comment->size();) {
    std::size_t end = comment->find('\n', start);
    if (end == std::string::npos)
      end = comment->size();
    // Only one blank is dropped, so any deeper indentation in the comment survives. The `start <
    // end` test keeps an empty line from reading the byte after it.
    const std::size_t from = start < end && (*comment)[start] == ' ' ? start + 1 : start;
    if (start != 0)
      lines += '\n';
    lines.append(*comment, from, end - from);
    start = end + 1;
  }
  return lines;
}

// Without a line feed, find gives npos and substr takes the whole text; an absent comment becomes
// an empty string.
std::string firstLine(const std::optional<std::string> &text) {
  return text ? text->substr(0, text->find('\n')) : std::string();
}

// A markdown code fence longer than any run of backticks in `code`, and
// at least three long.
std::string fenceFor(StringRef code) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char byte : code) {
    run = byte == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A run of three backticks in the code gives a fence of four, so the code cannot close its own
  // fence; code with no backtick, or with runs of one or two, gets the usual three.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// The hover text of buffer `bufferId`'s file, as on a quoted name of it.
std::string fileHoverText(const Document &document, unsigned bufferId, bool markdown) {
  const trelk::lsp::URIForFile *file = document.fileOf(bufferId);
  // A buffer whose name is no path has no file, and then gets the plain form even when markdown
  // was asked for.
  if (markdown && file)
    return ozmet::lsp::SourceMgrInclude(*file, {}).buildHover().contents.value;
  const StringRef path = document.sourceMgr->buffer(bufferId).name();
  return trelk::sys::path::filename(path).str() + "\n" + path.str();
}

// Builds the text in three parts, separated by blank lines: the declaration's line, its doc
// comment if there is one, and the file it stands in. The range is left for the caller, because it
// belongs to the word under the cursor and not to the declaration, which may lie in another
// buffer.
trelk::lsp::Hover declarationHover(const Document &document, const DeclarationRef &declaration,
                                   bool markdown) {
  const NameDeclaration &declared = declarationOf(document, declaration);
  const StringRef line = declared.line.in(document.text(declaration.bufferId));
  std::string value;
  if (markdown) {
    const std::string fence = fenceFor(line);
    value = fence + "\n" + line.str() + "\n" + fence;
  } else {
    value = line.str();
  }
  // A parameter has no doc comment of its own: the one above its line documents the declaration
  // that takes it.
  if (!declaration.parameter)
    if (std::optional<std::string> comment = docCommentOf(document, declaration.bufferId, declared.name))
      value += "\n\n" + *comment;
  value += "\n\n" + fileHoverText(document, declaration.bufferId, markdown);
  trelk::lsp::Hover hover;
  hover.contents.kind = markdown ? trelk::lsp::MarkupKind::markdown : trelk::lsp::MarkupKind::plaintext;
  hover.contents.value = std::move(value);
  return hover;
}

} // namespace

// Tries three sources in turn: the quoted name of an include, a name that resolves to declarations
// or files, and last the doc comment found for the token at the cursor. Empty when none of them
// gives anything. All ranges are in buffer 1, whose bytes `offset` counts.
std::optional<trelk::lsp::Hover> hover(const Document &document,
                                       std::size_t offset, bool markdown) {
  if (const ozmet::lsp::SourceMgrInclude *include = includeAt(document, offset)) {
    if (markdown)
      return include->buildHover();
    const trelk::StringRef path = include->uri.path();
    trelk::lsp::Hover plain;
    plain.contents.value = trelk::sys::path::filename(path).str() + "\n" + path.str();
    plain.range = include->range;
    return plain;
  }
  if (const std::optional<NameTarget> target = nameTargetAt(document, 1, offset)) {
    trelk::lsp::Hover found;
    // Only the first declaration is shown when a name has several. A target without declarations
    // must carry at least one file, as the other branch reads files.front() unchecked.
    if (!target->declarations.empty()) {
      found = declarationHover(document, target->declarations.front(), markdown);
    } else {
      found.contents.kind = markdown ? trelk::lsp::MarkupKind::markdown : trelk::lsp::MarkupKind::plaintext;
      found.contents.value = fileHoverText(document, target->files.front(), markdown);
    }
    found.range = byteRange(document, target->origin);
    return found;
  }
  // A cursor just after a word is on the byte after it: the word counts.
  const trelk::SourceMgr &sourceMgr = document.sourceManager();
  // Locations lie in buffer 1, the source manager's copy of the text.
  const char *text = document.text(1).data();
  trelk::SMRange token = ozmet::lsp::findTokenRangeAt(
      sourceMgr, SMLoc::fromPointer(text + offset), tools::utf8TokenBytes());
  // The retry needs a byte before the cursor; at offset 0 it would form a pointer before the start
  // of the text.
  if (!token.isValid() && offset > 0)
    token = ozmet::lsp::findTokenRangeAt(
        sourceMgr, SMLoc::fromPointer(text + offset - 1), tools::utf8TokenBytes());
  if (!token.isValid())
    return std::nullopt;
  std::optional<std::string> comment =
      ozmet::lsp::extractSourceDocComment(sourceMgr, token.start);
  if (!comment)
    return std::nullopt;
  // Turns a location back into an offset by its distance from the start of buffer 1, so it holds
  // only for locations in that buffer, as both ends of the token are.
  const auto offsetOf = [text](SMLoc loc) {
    return static_cast<std::size_t>(loc.pointer() - text);
  };
  trelk::lsp::Hover documentation;
  documentation.contents.value = std::move(*comment);
  documentation.range = trelk::lsp::Range{document.textDocument.lineIndex().bytePosition(offsetOf(token.start)),
                                          document.textDocument.lineIndex().bytePosition(offsetOf(token.end))};
  return documentation;
}

// Each link carries three things: the range of the name under the cursor, the whole target to
// show, and the part of it to select. For a declaration these are its line and its name within
// that line; for a file, both are the empty span at its start.
std::vector<DefinitionLink> definition(const Document &document, const Documents &documents,
                                       std::size_t offset) {
  if (const ozmet::lsp::SourceMgrInclude *include = includeAt(document, offset)) {
    // The file's start is the same in every encoding and every index.
    const FilePlace start{documents.uriFor(include->uri), &document.textDocument.lineIndex(), 0, 0};
    return {{include->range, start, start}};
  }
  const std::optional<NameTarget> target = nameTargetAt(document, 1, offset);
  if (!target)
    return {};
  const trelk::lsp::Range origin = byteRange(document, target->origin);
  std::vector<DefinitionLink> links;
  for (const DeclarationRef &declaration : target->declarations) {
    const NameDeclaration &declared = declarationOf(document, declaration);
    // A declaration in a buffer that has no URI is left out and the others are still sent. The
    // name's place is made from the line's place, so the URI is looked up once and both places
    // share it.
    if (std::optional<FilePlace> line = placeOf(document, documents, declaration.bufferId, declared.line))
      links.push_back({origin, *line, sameFile(*line, nameSpan(document, declaration))});
  }
  // The empty span `{}` gives offsets 0 to 0, the start of the file.
  for (const unsigned file : target->files)
    if (std::optional<FilePlace> start = placeOf(document, documents, file, {}))
      links.push_back({origin, *start, *start});
  return links;
}

// Lists the declarations of buffer 1 alone, in the order the names were recorded. Names of
// included files are left to workspaceSymbols.
std::vector<trelk::lsp::DocumentSymbol> documentSymbols(const Document &document) {
  std::vector<trelk::lsp::DocumentSymbol> symbols;
  const StringRef text = document.text();
  for (const NameDeclaration &declaration : document.names(1).declarations) {
    trelk::lsp::DocumentSymbol symbol;
    symbol.name = declaration.name.in(text).str();
    symbol.detail = firstLine(docCommentOf(document, 1, declaration.name));
    symbol.kind = declaration.hasParameterList ? trelk::lsp::SymbolKind::function
                                               : trelk::lsp::SymbolKind::variable;
    symbol.range = byteRange(document, declaration.line);
    // The protocol requires the selection range to lie within the full range, which holds as long
    // as a declaration's name lies on its recorded line.
    symbol.selectionRange = byteRange(document, declaration.name);
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

namespace {

// Calls `visit` with each open document and each buffer of it whose file
// no earlier call had, the documents' own files first.
void forEachOpenFile(const Documents &documents,
                     const std::function<void(const Document &, unsigned bufferId)> &visit) {
  // Holds views of the documents' paths and of buffer names, not copies, so `visit` must not open,
  // close or parse a document.
  std::unordered_set<std::string_view> seen;
  // All open paths go in before any buffer is visited. A file that is open itself is then visited
  // only as buffer 1 of its own document, even when a document earlier in path order includes it.
  documents.forEach([&](const Document &document) { seen.insert(document.path); });
  documents.forEach([&](const Document &document) { visit(document, 1); });
  documents.forEach([&](const Document &document) {
    // The firstBufferOfFile test skips a file's second inclusion within one document, and the
    // insertion skips a file that an earlier document already brought in.
    for (unsigned id = 2; id <= document.buffers.size(); ++id)
      if (document.firstBufferOfFile[id - 1] == id &&
          seen.insert(std::string_view(document.sourceMgr->buffer(id).name())).second)
        visit(document, id);
  });
}

} // namespace

// Scores every declaration of every open or included file against the query, keeps the best
// `maxMatches`, and only then builds the strings and places, so that the costly part is done for
// the kept ones alone.
std::vector<SymbolMatch> workspaceSymbols(const Documents &documents, StringRef query,
                                          std::size_t maxMatches) {
  struct Scored {
    int score;
    std::size_t order;
    // The pointers refer into the documents and their recorded names, so no document may change
    // until the symbols are built.
    const Document *document;
    unsigned bufferId;
    const NameDeclaration *declaration;
  };
  std::vector<Scored> matches;
  forEachOpenFile(documents, [&](const Document &document, unsigned bufferId) {
    const StringRef text = document.text(bufferId);
    for (const NameDeclaration &declaration : document.names(bufferId).declarations)
      if (const std::optional<int> score = tools::fuzzyMatchScore(declaration.name.in(text), query))
        matches.push_back({*score, matches.size(), &document, bufferId, &declaration});
  });
  // Higher scores first, and equal scores in the order they were found. As no two entries share an
  // order, the result is the same on every run although neither nth_element nor sort is stable.
  // With scores 5, 7, 5 and room for two, the 7 and then the first 5 are kept.
  const auto better = [](const Scored &a, const Scored &b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  };
  // The partition puts the best entries in front without sorting the rest. It runs only when there
  // are too many matches, so the middle iterator stays within the vector.
  if (matches.size() > maxMatches) {
    std::nth_element(matches.begin(), matches.begin() + maxMatches, matches.end(), better);
    matches.resize(maxMatches);
  }
  std::sort(matches.begin(), matches.end(), better);
  std::vector<SymbolMatch> symbols;
  symbols.reserve(matches.size());
  for (const Scored &match : matches) {
    std::optional<FilePlace> place =
        placeOf(*match.document, documents, match.bufferId, match.declaration->name);
    // Dropped after the cut, so the answer can hold fewer than `maxMatches` symbols even when more
    // names matched.
    if (!place)
      continue;
    const StringRef path = match.document->sourceMgr->buffer(match.bufferId).name();
    symbols.push_back({match.declaration->name.in(match.document->text(match.bufferId)).str(),
                       match.declaration->hasParameterList ? trelk::lsp::SymbolKind::function
                                                           : trelk::lsp::SymbolKind::variable,
                       trelk::sys::path::filename(path).str(), std::move(*place)});
  }
  return symbols;
}

// Finds the declaration under the cursor, then resolves each use of the same spelling in the open
// documents and the files they include, and keeps those that lead back to it. Uses in a file that
// no open document includes are not found. Empty when the cursor is on no name, or on one that
// leads only to files.
std::vector<FilePlace> references(const Document &document, const Documents &documents,
                                  std::size_t offset, bool includeDeclaration) {
  const std::optional<NameTarget> target = nameTargetAt(document, 1, offset);
  if (!target || target->declarations.empty())
    return {};
  const DeclarationRef &declaration = target->declarations.front();
  const StringRef name = nameSpan(document, declaration).in(document.text(declaration.bufferId));
  std::vector<FilePlace> places;
  // The declaration comes first in the answer, ahead of all uses.
  if (includeDeclaration)
    if (std::optional<FilePlace> place =
            placeOf(document, documents, declaration.bufferId, nameSpan(document, declaration)))
      places.push_back(std::move(*place));
  forEachOpenFile(documents, [&](const Document &user, unsigned bufferId) {
    const StringRef text = user.text(bufferId);
    for (const tools::NameUse &use : user.names(bufferId).uses) {
      // The length is compared first, then the bytes, so that resolveUse runs only for uses
      // spelled alike. The same spelling is not enough: it may name another declaration in another
      // file.
      if (use.name.length != name.size() || use.name.in(text) != name)
        continue;
      const std::vector<DeclarationRef> candidates = resolveUse(user, bufferId, use);
      // Buffer ids mean something only within one document, so the two declarations are compared
      // together with the documents they came from. Only the first candidate counts, the same
      // choice as for the name under the cursor.
      if (!candidates.empty() && sameDeclaration(user, candidates.front(), document, declaration))
        if (std::optional<FilePlace> place = placeOf(user, documents, bufferId, use.name))
          places.push_back(std::move(*place));
    }
  });
  return places;
}

namespace {

// The start of the run of name bytes that ends at `end` of `text`.
std::size_t nameStartBefore(StringRef text, std::size_t end) {
  // Stops at the start of the text or at the first byte that cannot continue a name, and returns
  // `end` itself when no name byte precedes it.
  while (end > 0 && tools::continuesIdentifier(text[end - 1]))
    --end;
  return end;
}

// Builds one completion list and is then spent, since finish() moves the list out. It keeps
// references to the document and the settings, and views of the text, so both must outlive it and
// stay unchanged while it works.
class CompletionBuilder {
public:
  CompletionBuilder(const Document &document, std::size_t offset, const CompletionSettings &settings)
      : document_(document), offset_(offset), settings_(settings), text_(document.text()) {}

  trelk::lsp::CompletionList build() {
    // When no line feed comes earlier, rfind gives npos, and adding 1 wraps it to 0, the start of
    // the text.
    const std::size_t lineStart = offset_ == 0 ? 0 : text_.rfind('\n', offset_) + 1;
    std::size_t lineEnd = text_.find('\n', offset_);
    if (lineEnd == StringRef::npos)
      lineEnd = text_.size();
    const StringRef line = text_.substr(lineStart, lineEnd - lineStart);
    if (const std::optional<std::size_t> nameStart = tools::includeNameStart(line)) {
      const std::size_t start = lineStart + *nameStart;
      // The search is cut off at the line's end so that an unclosed name does not run on to a
      // quote on a later line, yet starts from the text's beginning so that the result is an
      // offset in the text.
      const std::size_t closingQuote = text_.substr(0, lineEnd).find('"', start);
      // Both ends count as inside the name. With the name's first byte at 109 and its closing
      // quote at 113, offsets 109 to 113 list files, 114 and beyond give an empty list, and
      // offsets before 109 go on to the ordinary names.
      if (offset_ >= start && (closingQuote == StringRef::npos || offset_ <= closingQuote)) {
        listIncludeNames(start);
        return finish();
      }
      if (offset_ >= start)
        return finish(); // past the directive's name: the rest of its line holds no names
    }
    listNames();
    return finish();
  }

private:
  trelk::lsp::CompletionList finish() {
    // Sorting comes after the limit was applied, so a full list holds the first items found, not
    // the alphabetically first.
    std::sort(list_.items.begin(), list_.items.end(),
              [](const trelk::lsp::CompletionItem &a, const trelk::lsp::CompletionItem &b) {
                return a.label < b.label;
              });
    return std::move(list_);
  }

  // Asking has an effect: once the limit is reached, the list is marked incomplete, which tells
  // the client to ask again as the user types. It is therefore called only where another item
  // might be added.
  bool full() {
    if (list_.items.size() < settings_.maxItems)
      return false;
    list_.isIncomplete = true;
    return true;
  }

  void listIncludeNames(std::size_t nameStart) {
    const StringRef typed = text_.substr(nameStart, offset_ - nameStart);
    const std::size_t slash = typed.rfind('/');
    // The part up to the last slash selects the folder and the rest is the prefix to match. Typing
    // "sub/fo" gives "sub/" and "fo"; without a slash the folder part is empty and everything
    // typed is the prefix.
    const StringRef folderPart = slash == StringRef::npos ? StringRef() : typed.take_front(slash + 1);
    const StringRef prefix = typed.drop_front(folderPart.size());
    std::vector<std::string> roots;
    if (typed.starts_with("/")) {
      roots.push_back("/");
    } else {
      const StringRef path = document_.path;
      // The document's own folder comes first, then the include directories in their order. As a
      // name is listed once, the entry found in the earliest folder is the one shown.
      roots.push_back(path.take_front(path.size() - trelk::sys::path::filename(path).size()).str());
      for (const std::string &directory : settings_.includeDirectories)
        roots.push_back(directory);
    }
    std::unordered_set<std::string> listed;
    // Covers what was typed from the name's start to the cursor, folder part included; text after
    // the cursor is left alone.
    const trelk::lsp::Range replaced{document_.textDocument.lineIndex().bytePosition(nameStart),
                                     document_.textDocument.lineIndex().bytePosition(offset_)};
    for (const std::string &root : roots) {
      if (full())
        return;
      auto rootPath = tools::fileInWorkingDirectory(root, settings_.workingDirectory);
      // A typed absolute path already begins with its slash, so no root is put before it.
      auto folder = tools::fileInWorkingDirectory(
          (roots.front() == "/" ? std::string() : root + "/") + folderPart.str(), settings_.workingDirectory);
      // A root or folder that gives no usable path is skipped and the later ones are still tried.
      if (!rootPath || !folder)
        continue;
      std::vector<tools::FolderEntry> entries;
      // The remaining room is at least one, because full() was false just above; the unsigned
      // subtraction cannot wrap.
      const bool complete = settings_.files.list(folder->path(), prefix, settings_.maxFolderEntries,
                                                 settings_.maxItems - list_.items.size(), entries);
      for (tools::FolderEntry &entry : entries) {
        // The name is recorded before the room is checked, and must be, since the label below may
        // move it out of the entry.
        if (!listed.insert(entry.name).second || full())
          continue;
        trelk::lsp::CompletionItem item;
        item.label = entry.isFolder ? entry.name + "/" : std::move(entry.name);
        item.kind = entry.isFolder ? trelk::lsp::CompletionItemKind::folder
                                   : trelk::lsp::CompletionItemKind::file;
        item.detail = rootPath->path().str();
        // Clients filter against the text that the edit replaces, which includes the folder part.
        // For "sub/fo" the item "foo" therefore filters and inserts as "sub/foo", while its label
        // stays "foo".
        item.filterText = folderPart.str() + item.label;
        item.textEdit = trelk::lsp::TextEdit{replaced, item.filterText};
        list_.items.push_back(std::move(item));
      }
      // What this folder holds beyond the bound would hide the same names
      // in later folders, which are therefore not listed.
      if (!complete) {
        list_.isIncomplete = true;
        return;
      }
    }
  }

  void add(StringRef name, trelk::lsp::CompletionItemKind kind, std::string detail) {
    // The first item of a name wins, so callers add the nearest meaning first. A name that does
    // not match is recorded too, which changes nothing because the typed word stays the same for
    // the whole list.
    if (full() || !seen_.insert(std::string_view(name)).second || !tools::fuzzyMatchScore(name, word_))
      return;
    trelk::lsp::CompletionItem item;
    item.label = name.str();
    item.kind = kind;
    item.detail = std::move(detail);
    list_.items.push_back(std::move(item));
  }

  void addDeclarations(unsigned bufferId) {
    const StringRef text = document_.text(bufferId);
    for (const NameDeclaration &declaration : document_.names(bufferId).declarations) {
      const StringRef name = declaration.name.in(text);
      // Makes the same two checks as add(), but before the doc comment is extracted, so that this
      // work is not spent on names that would be refused.
      if (seen_.count(std::string_view(name)) || !tools::fuzzyMatchScore(name, word_))
        continue;
      add(name,
          declaration.hasParameterList ? trelk::lsp::CompletionItemKind::function
                                       : trelk::lsp::CompletionItemKind::variable,
          firstLine(docCommentOf(document_, bufferId, declaration.name)));
    }
  }

  void listNames() {
    const std::size_t wordStart = nameStartBefore(text_, offset_);
    word_ = text_.substr(wordStart, offset_ - wordStart);
    // A dot before the word means a name qualified by a file's stem. In "foo.ba" with the cursor
    // at 6, the word starts at 4, the dot is at 3 and the stem is bytes 0 to 3, "foo". The bound
    // of 2 leaves room for the dot and at least one byte before it.
    if (wordStart >= 2 && text_[wordStart - 1] == '.') {
      const std::size_t stemStart = nameStartBefore(text_, wordStart - 1);
      const StringRef stem = text_.substr(stemStart, wordStart - 1 - stemStart);
      if (!stem.empty()) {
        forEachIncludedFile(document_, 1, [&](unsigned id) {
          if (tools::fileStem(document_.sourceMgr->buffer(id).name()) == stem)
            addDeclarations(id);
        });
        // Returns even when no included file has that stem, leaving the list empty, since
        // unqualified names would not fit after the dot. An empty stem instead falls through to
        // them.
        return;
      }
    }
    const tools::SourceNames &names = document_.names(1);
    // Parameters of the declaration on the cursor's line go first, so that one with the same name
    // as a declaration is listed as the parameter. The document's own declarations follow, then
    // those of the files it includes.
    if (const NameDeclaration *line = names.declarationOnLineOf(offset_))
      for (std::uint32_t i = 0; i < line->parameterCount; ++i)
        add(names.parameters[line->firstParameter + i].in(text_),
            trelk::lsp::CompletionItemKind::variable, std::string());
    addDeclarations(1);
    forEachIncludedFile(document_, 1, [&](unsigned id) { addDeclarations(id); });
    std::vector<std::string> stems;
    forEachIncludedFile(document_, 1, [&](unsigned id) {
      const StringRef path = document_.sourceMgr->buffer(id).name();
      // The label ends in the dot, so accepting it leads straight to the qualified names of that
      // file. Files that share a stem give one item, which shows the path of the first.
      const std::string label = tools::fileStem(path).str() + ".";
      if (std::find(stems.begin(), stems.end(), label) != stems.end())
        return;
      stems.push_back(label);
      if (!full() && tools::fuzzyMatchScore(label, word_)) {
        trelk::lsp::CompletionItem item;
        item.label = label;
        item.kind = trelk::lsp::CompletionItemKind::module;
        item.detail = path.str();
        list_.items.push_back(std::move(item));
      }
    });
  }

  const Document &document_;
  std::size_t offset_;
  const CompletionSettings &settings_;
  StringRef text_;
  StringRef word_;
  std::unordered_set<std::string_view> seen_;
  trelk::lsp::CompletionList list_;
};

} // namespace

trelk::lsp::CompletionList completion(const Document &document, std::size_t offset,
                                      const CompletionSettings &settings) {
  return CompletionBuilder(document, offset, settings).build();
}

namespace {

// As the overload for name spans, for places in a database file, which store a begin and an end
// offset.
trelk::lsp::Range byteRange(const Document &document, const DatabaseValuePlace &place) {
  const trelk::lsp::LineIndex &index = document.textDocument.lineIndex();
  return {index.bytePosition(place.begin), index.bytePosition(place.end)};
}

} // namespace

std::vector<trelk::lsp::DocumentLink>
databaseLinks(const Document &document, trelk::ArrayRef<DatabaseEntryPlace> entries,
              trelk::StringRef rootDirectory) {
  std::vector<trelk::lsp::DocumentLink> links;
  for (const DatabaseEntryPlace &entry : entries) {
    // An entry kept as written has no absolute path to link to, but its include directories can
    // still be linked. A path that cannot become a URI is passed over as well.
    if (!entry.keptAsWritten)
      if (auto file = trelk::lsp::URIForFile::fromFile(entry.path, "file"))
        links.push_back({byteRange(document, entry.filePath), file->uriText().str()});
    for (const DatabaseEntryPlace::IncludeDirectory &written : entry.writtenIncludeDirectories)
      if (auto folder = tools::fileInWorkingDirectory(written.directory, rootDirectory))
        links.push_back({byteRange(document, written.place), folder->uriText().str()});
  }
  return links;
}

std::optional<trelk::lsp::Hover> databaseHover(const Document &document,
                                               trelk::ArrayRef<DatabaseEntryPlace> entries,
                                               std::size_t offset) {
  // In file order, so the one that may hold `offset` is the last that
  // starts at or before it.
  const auto after = std::upper_bound(entries.begin(), entries.end(), offset,
                                      [](std::size_t at, const DatabaseEntryPlace &entry) {
                                        return at < entry.filePath.begin;
                                      });
  if (after == entries.begin())
    return std::nullopt;
  const DatabaseEntryPlace &entry = *(after - 1);
  // The end is exclusive. With file paths at [10, 20) and [50, 60), offset 55 finds the second
  // entry, and offset 30 picks the first and is refused here.
  if (offset >= entry.filePath.end)
    return std::nullopt;
  std::string text = entry.path;
  // Tested before the directories, because an entry that no lookup finds gives its directories to
  // no file, whatever it lists.
  if (entry.keptAsWritten) {
    text += "\nis not an absolute path: no lookup finds it";
  } else if (entry.includeDirectories.empty()) {
    text += "\ngets no include directories";
  } else {
    text += "\ngets the include directories";
    for (const std::string &directory : entry.includeDirectories)
      text += "\n" + directory;
  }
  return trelk::lsp::Hover{{trelk::lsp::MarkupKind::plaintext, std::move(text)},
                           byteRange(document, entry.filePath)};
}

} // namespace ozmet::server
