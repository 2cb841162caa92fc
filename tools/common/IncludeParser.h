// The parser of the include-directive language, as a language server using
// the library would write it: it fills a trelk::SourceMgr with the main file
// and everything that file includes.
//
// A line whose text, after leading blanks (spaces and tabs), is `include`
// or `#include`, optional blanks, then a double-quoted NAME with its closing
// quote on the same line, is an include directive; whatever follows the
// closing quote is ignored. Every other line is left to other parsers.
// Lines are the protocol's, as the client shows them: each ends at "\n",
// "\r\n" or a lone "\r". (The source manager's lines, in which the
// problems' ranges and the include locations are placed, end at "\n"
// only; trelk::lsp::LineIndex converts between the two.)
#ifndef OZMET_TOOLS_INCLUDEPARSER_H
#define OZMET_TOOLS_INCLUDEPARSER_H

#include "SourceNames.h"

#include "trelk/ArrayRef.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"
#include "trelk/lsp/Expected.h"
#include "trelk/lsp/URI.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::tools {

// Which file a path names, whatever the spelling: two paths name the same
// file when they reach the same inode of the same device, through symbolic
// links or not.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode;
  }
};

// Reads a whole file named by an absolute path, as ozmet::openInputFile
// does, but at most `maxBytes` of it: the buffer, named by exactly that
// path, or null with a reason stored through `errorMessage` when it is not
// null ("cannot open 'PATH': file too large (more than N bytes)" for a
// file that holds more).
using FileLoader = std::function<std::unique_ptr<trelk::TextBuffer>(
    trelk::StringRef path, std::size_t maxBytes, std::string *errorMessage)>;

// What stat(2) tells of a file: which file it is, and what changes whenever
// its bytes may have (its size, its modification and status-change times),
// so that a file whose status is unchanged is taken to hold what it held.
struct FileStatus {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  friend bool operator==(const FileStatus &a, const FileStatus &b) {
    return a.identity == b.identity && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
  }
  friend bool operator!=(const FileStatus &a, const FileStatus &b) {
    return !(a == b);
  }
};

// The status of the file at an absolute path, symbolic links followed;
// absent when nothing the caller can see is there.
using FileIdentifier =
    std::function<std::optional<FileStatus>(trelk::StringRef path)>;

// One entry of a folder: its name, and whether it is a folder itself (a
// symbolic link counts as what it leads to).
struct FolderEntry {
  std::string name;
  bool isFolder = false;

  friend bool operator==(const FolderEntry &a, const FolderEntry &b) {
    return a.name == b.name && a.isFolder == b.isFolder;
  }
};

// Appends to `entries` the entries of the folder at an absolute path
// whose names start with `prefix` ("." and ".." never), in no particular
// order, reading at most `maxRead` entries of the folder, matching or not,
// and appending at most `maxEntries`. True when the whole folder was read;
// false when a bound stopped the reading. A path that names no folder
// that can be read has no entries, and gives true. A lister that keeps
// listings (IncludeCache's) reads a folder once, within a bound of its own
// rather than `maxRead`, and answers later calls from what it kept: false
// then when more entries match than were appended, or the folder held more
// than that bound.
using FolderLister = std::function<bool(
    trelk::StringRef folder, trelk::StringRef prefix, std::size_t maxRead,
    std::size_t maxEntries, std::vector<FolderEntry> &entries)>;

// The names (NameScan::directivesAndNames) of `text`, which `load` just
// gave for the file at `path`, when the file system keeps them for that
// file; null when it does not, and the parser scans the text.
using NamesKeeper = std::function<std::shared_ptr<const SourceNames>(trelk::StringRef path,
                                                                     trelk::StringRef text)>;

// How the parser reaches files named by absolute paths in normal form, and
// how a server lists the files that a name being typed may become. `names`
// may be empty: every text's names are scanned. `folderStatus` gives the
// status of the folder at an absolute path, which changes whenever an entry
// is added to it or removed (its modification time does), or absent when
// no folder is there; a lister that keeps listings compares it, and it may
// be empty where none does.
struct FileSystem {
  FileLoader load;
  FileIdentifier identify;
  FolderLister list;
  NamesKeeper names;
  FileIdentifier folderStatus;
};

// The files on disk: loaded by ozmet::openInputFileWithLimit, known by
// stat(2) (a loop of symbolic links by the link itself, so that its load
// reports "Too many levels of symbolic links"), listed by readdir(3), a
// folder's status by stat(2) too. The functions keep no state and may run
// on several threads at once.
FileSystem diskFileSystem();

// How far one parse may go. A directive beyond a bound is reported and not
// entered, so every parse ends, and with little memory.
struct ParseLimits {
  // Directives nest at most this deep below the main file.
  unsigned maxDepth = 64;
  // A parse holds at most this many files, the main file included, since
  // files that each include the next one twice would otherwise double the
  // work with every level of depth.
  unsigned maxFiles = 100000;
  // The files that one parse loads (the main file, which the caller gives,
  // not counted) hold at most this many bytes together, 256 MiB by default:
  // each load is asked for at most what is left, so no parse reads more,
  // whatever a file's size says (a /proc file, a pipe).
  std::size_t maxBytes = std::size_t(1) << 28;
};

// The NAME of the include directive on `line` (a line without its
// terminator), as a view into `line`; absent when the line is no directive. The
// opening quote is the byte before the view, the closing quote the byte
// after it. NAME may be empty.
std::optional<trelk::StringRef> includedName(trelk::StringRef line);

// Where the NAME of a directive that `line` starts would begin: the offset
// in `line` just past the opening quote of a line that reads as a
// directive up to there, its closing quote there or not (as while the name
// is being typed); absent for any other line.
std::optional<std::size_t> includeNameStart(trelk::StringRef line);

// `path` made absolute against `workingDirectory` (an absolute path) when
// it is relative, then put in the normal form that the compilation database
// stores: the record's path() is what getFileInfo is asked for. Fails,
// with URIForFile::fromFile's reason, for a path holding a NUL byte.
trelk::lsp::Expected<trelk::lsp::URIForFile>
fileInWorkingDirectory(trelk::StringRef path,
                       trelk::StringRef workingDirectory);

// One buffer of a parse, as loadIncludedFiles gives it.
struct ParsedBuffer {
  // The names of the buffer's text, shared so that a cache of included
  // files may keep them per file.
  std::shared_ptr<const SourceNames> names;
  // The buffers that this one includes, directly or through others, are
  // the ones after it up to this id, included (its own id when it
  // includes none): buffers come depth first.
  unsigned lastIncluded = 0;
};

// A directive that the parser did not enter. Every such problem is an
// error: the files it would have brought in are missing from the parse.
struct IncludeProblem {
  // The buffer that holds the directive.
  unsigned bufferId = 0;
  // The quoted name in that buffer, from the opening quote to just past the
  // closing one: the range of the document link the directive would give.
  trelk::SMRange quotedName;
  // What went wrong, without place or severity, one of
  //   cannot find include 'NAME'
  //   include 'NAME' not entered: REASON (the loader's reason why the
  //       first file found could not be read, e.g. "cannot open
  //       '/p/inc': Is a directory", or "... file too large (more than N
  //       bytes)" when it holds more than what is left of maxBytes)
  //   include 'NAME' is already open (an include cycle); not entered again
  //   include 'NAME' nests deeper than MAXDEPTH files; not entered
  //   include 'NAME' not entered: the parse holds MAXFILES files already
  //   include 'NAME' not entered: the parse would load more than
  //       MAXBYTES bytes (a loader that gave more than it was asked for)
  // with the numbers of the parse's limits.
  std::string message;
};

// The problem as one line for people and problem matchers,
// "FILE:LINE:COL: error: MESSAGE", FILE being the including buffer's name
// and LINE:COL (from 1, in bytes) its opening quote, each control byte
// escaped as trelk::appendEscapingControls does (a path may hold a line
// feed), so that the line stays one line. `sourceMgr` must be
// the one the problem was found in.
std::string problemLine(const trelk::SourceMgr &sourceMgr,
                        const IncludeProblem &problem);

// Parses buffer 1 of `sourceMgr`, the main file, whose name must be its
// absolute path in normal form (its text may be a client's copy that
// differs from the disk, or names a file that does not exist), and loads
// every file it includes, in turn, as a further buffer whose include
// location is just past the directive's closing quote. Each included file
// is parsed the same way, depth first, so buffers come in the order their
// directives are met.
//
// NAME is looked up in the including file's folder, then in each of
// `includeDirectories` in order (a relative one taken from
// `workingDirectory`); an absolute NAME only as itself. A candidate counts
// when `files.identify` knows it; the first one that `files.load` reads is
// the file, and its buffer is named by its normal absolute path. A file is
// already open (an include cycle) when its path or its identity is that of
// a file on the include stack, the main file included, so no spelling of a
// path (a symbolic link to a folder, "l/l/l/x") can enter it again.
//
// `limits` bound the parse. Returns the problems in the order met; parsing goes on after each. Empty
// when there are none. Nothing of `includeDirectories`, `workingDirectory`
// or `files` is kept after the call; the new buffers belong to `sourceMgr`.
//
// When `buffers` is not null, it is given one record per buffer, in
// buffer order (buffer 1 first): the names that the pass which found the
// buffer's directives read (scanSourceNames), and where its includes end.
std::vector<IncludeProblem>
loadIncludedFiles(trelk::SourceMgr &sourceMgr,
                  trelk::ArrayRef<std::string> includeDirectories,
                  trelk::StringRef workingDirectory, const FileSystem &files,
                  const ParseLimits &limits = ParseLimits(),
                  std::vector<ParsedBuffer> *buffers = nullptr);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_INCLUDEPARSER_H
