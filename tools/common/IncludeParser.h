// The parser of the include-directive language, as a language server using
// the library would write it: it fills a trelk::SourceMgr with the main file
// and everything that file includes.
//
// A line whose text, after leading blanks (spaces and tabs), is `include`
// or `#include`, optional blanks, then a double-quoted NAME with its closing
// quote on the same line, is an include directive; whatever follows the
// closing quote is ignored. Every other line is left to other parsers.
#ifndef OZMET_TOOLS_INCLUDEPARSER_H
#define OZMET_TOOLS_INCLUDEPARSER_H

#include "trelk/ArrayRef.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"
#include "trelk/lsp/Expected.h"
#include "trelk/lsp/URI.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::tools {

// Reads a whole file named by an absolute path, as ozmet::openInputFile
// does: the buffer, named by exactly that path, or null with a reason
// stored through `errorMessage` when it is not null.
using FileLoader = std::function<std::unique_ptr<trelk::TextBuffer>(
    trelk::StringRef path, std::string *errorMessage)>;

// Directives nest at most this deep below the main file; a deeper one is
// reported and not entered, so a parse always ends.
constexpr unsigned kMaxIncludeDepth = 64;

// A parse holds at most this many files, the main file included, since
// files that each include the next one twice would otherwise double the
// work with every level of depth.
constexpr unsigned kMaxParsedFiles = 100000;

// The NAME of the include directive on `line` (a line without its line
// feed), as a view into `line`; absent when the line is no directive. The
// opening quote is the byte before the view, the closing quote the byte
// after it. NAME may be empty.
std::optional<trelk::StringRef> includedName(trelk::StringRef line);

// `path` made absolute against `workingDirectory` (an absolute path) when
// it is relative, then put in the normal form that the compilation database
// stores: the record's path() is what getFileInfo is asked for. Fails,
// with URIForFile::fromFile's reason, for a path holding a NUL byte.
trelk::lsp::Expected<trelk::lsp::URIForFile>
fileInWorkingDirectory(trelk::StringRef path,
                       trelk::StringRef workingDirectory);

// Parses buffer 1 of `sourceMgr`, the main file, whose name must be its
// absolute path in normal form, and loads every file it includes, in turn,
// as a further buffer whose include location is just past the directive's
// closing quote. Each included file is parsed the same way, depth first, so
// buffers come in the order their directives are met.
//
// NAME is looked up, by `loadFile`, in the including file's folder, then in
// each of `includeDirectories` in order (a relative one taken from
// `workingDirectory`); an absolute NAME only as itself. The first candidate
// that loads is the file; its buffer is named by its normal absolute path,
// which is also what include cycles are recognised by.
//
// Returns one line per problem, in the order met, as
// "FILE:LINE:COL: message" with FILE the including buffer's name and
// LINE:COL (from 1) the directive's opening quote:
//   cannot find include 'NAME'
//   include 'NAME' is already open (an include cycle); not entered again
//   include 'NAME' nests deeper than 64 files; not entered
//   include 'NAME' not entered: the parse holds 100000 files already
// Parsing goes on after each. Empty when there are none. Nothing of
// `includeDirectories`, `workingDirectory` or `loadFile` is kept after the
// call; the new buffers belong to `sourceMgr`.
std::vector<std::string>
loadIncludedFiles(trelk::SourceMgr &sourceMgr,
                  trelk::ArrayRef<std::string> includeDirectories,
                  trelk::StringRef workingDirectory,
                  const FileLoader &loadFile);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_INCLUDEPARSER_H
