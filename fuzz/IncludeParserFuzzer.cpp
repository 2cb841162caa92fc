// The tools' include-directive parser over a file system in memory. The
// input is the main file's text and the texts of the files /p/a, /p/b, ...
// (up to seven), separated by 0xFF bytes. The folders /l and /p/l are links
// to the folders that hold them, so /p/l/l/a is /p/a: the parser must know it by
// its identity. Each line's directive must be what a plain transcription
// of the directive rule finds; the parse must stay within its
// limits; no file may be entered while it is open, by any spelling; each
// include location must lie just past a closing quote and each problem's
// range span a quoted name. And the include cache's listing of a folder
// whose files are named by the main text's lines must give, for each
// line's first bytes as a prefix, what filtering the folder's entries by
// that prefix and putting them in order gives, within a bound of entries.
#include "FuzzTarget.h"

#include "IncludeCache.h"
#include "IncludeParser.h"
#include "MemoryFileSystem.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::tools::FileSystem;
using ozmet::tools::IncludeProblem;
using trelk::SMLoc;
using trelk::StringRef;

// The directive rule written out one byte at a time.
std::optional<std::string> directiveByRule(StringRef line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i]))
    ++i;
  if (i < line.size() && line[i] == '#')
    ++i;
  for (char c : std::string("include")) {
    if (i == line.size() || line[i] != c)
      return std::nullopt;
    ++i;
  }
  while (i < line.size() && isBlank(line[i]))
    ++i;
  if (i == line.size() || line[i] != '"')
    return std::nullopt;
  std::string name;
  for (++i; i < line.size(); ++i) {
    if (line[i] == '"')
      return name;
    name += line[i];
  }
  return std::nullopt; // no closing quote
}

// The path without its link components: "/p/l/l/a" is "/p/a".
std::string throughLinks(StringRef path) {
  std::string resolved;
  for (StringRef piece : ozmet::fuzz::splitAt(path, '/'))
    if (!piece.empty() && piece != "l")
      resolved += "/" + piece.str();
  return resolved;
}

// The cache's listing of /names, whose files are named by the lines of
// `text`, beside the folder's entries filtered and sorted.
void checkListing(StringRef text) {
  ozmet::tools::MemoryFiles names;
  for (StringRef line : ozmet::fuzz::splitAt(text, '\n'))
    if (!line.empty() && line.find('/') == StringRef::npos)
      names.files["/names/" + line.str()] = "";
  const FileSystem disk = ozmet::tools::memoryFileSystem(std::move(names));
  std::vector<ozmet::tools::FolderEntry> all;
  disk.list("/names", "", ~std::size_t(0), ~std::size_t(0), all);
  std::sort(all.begin(), all.end(),
            [](const auto &a, const auto &b) { return a.name < b.name; });
  ozmet::tools::IncludeCache cache(disk);
  for (StringRef line : ozmet::fuzz::splitAt(text, '\n')) {
    const StringRef prefix = line.take_front(line.size() / 2);
    const std::size_t maxEntries = line.size() % 4;
    std::vector<ozmet::tools::FolderEntry> expected;
    for (const auto &entry : all)
      if (StringRef(entry.name).starts_with(prefix))
        expected.push_back(entry);
    const bool whole = expected.size() <= maxEntries;
    expected.resize(std::min(expected.size(), maxEntries));
    std::vector<ozmet::tools::FolderEntry> listed;
    FUZZ_CHECK(cache.files().list("/names", prefix, 1, maxEntries, listed) == whole);
    FUZZ_CHECK(listed == expected);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const std::vector<StringRef> pieces = input.takePieces(8);
  ozmet::tools::MemoryFiles files;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    files.files[std::string("/p/") + static_cast<char>('a' + i - 1)] = pieces[i].str();
  // The links that make every l on a path to a file drop out.
  files.folderLinks = {{"/l", "/"}, {"/p/l", "/p"}};
  files.makeBuffer = ExactTextBuffer::make;

  for (StringRef text : pieces)
    for (StringRef line : ozmet::fuzz::splitAt(text, '\n')) {
      const std::optional<StringRef> name = ozmet::tools::includedName(line);
      const std::optional<std::string> expected = directiveByRule(line);
      FUZZ_CHECK(name.has_value() == expected.has_value());
      if (name)
        FUZZ_CHECK(name->str() == *expected);
    }

  checkListing(pieces[0]);

  const FileSystem fileSystem = ozmet::tools::memoryFileSystem(std::move(files));
  ozmet::tools::ParseLimits limits;
  limits.maxDepth = 6;
  limits.maxFiles = 40;
  limits.maxBytes = 1 << 14;

  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(ExactTextBuffer::make(pieces[0], "/p/main.src"), SMLoc());
  const std::vector<IncludeProblem> problems =
      ozmet::tools::loadIncludedFiles(sourceMgr, {}, "/p", fileSystem, limits);

  FUZZ_CHECK(sourceMgr.bufferCount() <= limits.maxFiles);
  std::size_t bytesLoaded = 0;
  for (unsigned id = 2; id <= sourceMgr.bufferCount(); ++id) {
    bytesLoaded += sourceMgr.buffer(id).text().size();
    const SMLoc from = sourceMgr.includedFrom(id);
    FUZZ_CHECK(from.isValid() && from.pointer()[-1] == '"');
    // The include stack of this buffer: no file on it twice, and no deeper
    // than the limit.
    std::vector<std::string> stack{throughLinks(sourceMgr.buffer(id).name())};
    for (unsigned at = id; sourceMgr.includedFrom(at).isValid();) {
      at = sourceMgr.FindBufferContainingLoc(sourceMgr.includedFrom(at));
      FUZZ_CHECK(at != 0 && at < id);
      const std::string file = at == 1 ? "/p/main.src"
                                       : throughLinks(sourceMgr.buffer(at).name());
      for (const std::string &open : stack)
        FUZZ_CHECK(open != file);
      stack.push_back(file);
    }
    FUZZ_CHECK(stack.size() <= limits.maxDepth + 1);
  }
  FUZZ_CHECK(bytesLoaded <= limits.maxBytes);
  for (const IncludeProblem &problem : problems) {
    FUZZ_CHECK(problem.bufferId >= 1 && problem.bufferId <= sourceMgr.bufferCount());
    const StringRef text = sourceMgr.buffer(problem.bufferId).text();
    const char *start = problem.quotedName.start.pointer();
    const char *end = problem.quotedName.end.pointer();
    FUZZ_CHECK(start >= text.begin() && end <= text.end() && end - start >= 2);
    FUZZ_CHECK(start[0] == '"' && end[-1] == '"');
    FUZZ_CHECK(!ozmet::tools::problemLine(sourceMgr, problem).empty());
  }
  return 0;
}
