/*
 * Follows the include directives of a main file already held as buffer 1 of a source manager,
 * adding each file it finds as a further buffer. The loader scans a buffer line by line, resolves
 * the quoted name to a path, loads it and scans the new buffer before going on to the next line,
 * so buffers are numbered depth first. A directive that cannot be followed becomes a problem
 * string and the scan continues. The stack of open paths drives both the cycle and the depth
 * check.
 */
#include "IncludeParser.h"

#include "trelk/Format.h"

#include <algorithm>

namespace ozmet::inspect {
namespace {

using trelk::StringRef;
using trelk::lsp::URIForFile;

const StringRef kBlanks = " \t";

struct IncludedFile {
  std::string path;
  std::unique_ptr<trelk::TextBuffer> buffer;
};

// Holds references and views of everything it is given, so those must outlive it. It serves a
// single run(), which moves the problems out and leaves the main file on the stack.
class IncludeLoader {
public:
  IncludeLoader(trelk::SourceMgr &sourceMgr,
                trelk::ArrayRef<std::string> includeDirectories,
                StringRef workingDirectory, const FileLoader &loadFile)
      : sourceMgr_(sourceMgr), includeDirectories_(includeDirectories),
        workingDirectory_(workingDirectory), loadFile_(loadFile) {}

  std::vector<std::string> run() {
    // A cycle back to the main file is recognised only if this name is spelled as load() spells
    // paths, because the check compares strings.
    openFiles_.push_back(sourceMgr_.buffer(1).name().str());
    parse(1);
    return std::move(problems_);
  }

private:
  void parse(unsigned bufferId) {
    // This reference and the text view are used again after nested includes have added buffers, so
    // adding one must not move the earlier ones.
    const trelk::TextBuffer &buffer = sourceMgr_.buffer(bufferId);
    const StringRef text = buffer.text();
    std::uint32_t lineNumber = 1;
    // With `<=`, text that is empty or ends in a line feed yields one last empty line; setting
    // lineStart past the end then stops the loop.
    for (std::size_t lineStart = 0; lineStart <= text.size(); ++lineNumber) {
      std::size_t lineEnd = text.find('\n', lineStart);
      if (lineEnd == StringRef::npos)
        lineEnd = text.size();
      const StringRef line = text.substr(lineStart, lineEnd - lineStart);
      if (std::optional<StringRef> name = includedName(line)) {
        // The name's offset from 0 equals the opening quote's column from 1: in `#include "a"` the
        // quote is at offset 9 and the name at 10, giving column 10. Columns count bytes.
        const auto column =
            static_cast<std::uint32_t>(name->data() - line.data());
        const std::string where = trelk::formatv("{0}:{1}:{2}: ",
                                                 buffer.name(), lineNumber,
                                                 column)
                                      .str();
        // The location is just past the closing quote, which includedName has made sure exists.
        include(*name, trelk::SMLoc::fromPointer(name->end() + 1),
                buffer.name(), where);
      }
      lineStart = lineEnd + 1;
    }
  }

  // `where` is the "FILE:LINE:COL: " prefix of the directive's problems.
  void include(StringRef name, trelk::SMLoc includeLoc, StringRef includer,
               const std::string &where) {
    // The count includes the main file. Testing it first avoids reading a file that could not be
    // added.
    if (sourceMgr_.bufferCount() >= kMaxParsedFiles) {
      problems_.push_back(
          where + trelk::formatv("include '{0}' not entered: the parse holds "
                                 "{1} files already",
                                 name, kMaxParsedFiles)
                      .str());
      return;
    }
    std::optional<IncludedFile> file = find(name, includer);
    if (!file) {
      problems_.push_back(where + "cannot find include '" + name.str() + "'");
      return;
    }
    // Only files still open count, so a file included twice in succession is loaded and parsed
    // twice.
    if (std::find(openFiles_.begin(), openFiles_.end(), file->path) !=
        openFiles_.end()) {
      problems_.push_back(where + "include '" + name.str() +
                          "' is already open (an include cycle); not "
                          "entered again");
      return;
    }
    // The stack includes the main file, so a limit of 2 would let the main file, a file it
    // includes and one more be open, and refuse the next.
    if (openFiles_.size() > kMaxIncludeDepth) {
      problems_.push_back(
          where + trelk::formatv("include '{0}' nests deeper than {1} files; "
                                 "not entered",
                                 name, kMaxIncludeDepth)
                      .str());
      return;
    }
    const unsigned id = sourceMgr_.addBuffer(std::move(file->buffer), includeLoc);
    openFiles_.push_back(std::move(file->path));
    parse(id);
    openFiles_.pop_back();
  }

  // Tries an absolute name alone; otherwise the includer's directory, then the include directories
  // in order, with the first file that loads winning.
  std::optional<IncludedFile> find(StringRef name, StringRef includer) {
    if (name.empty())
      return std::nullopt;
    if (name.front() == '/')
      return load(name);
    const std::size_t lastSeparator = includer.rfind('/');
    if (lastSeparator != StringRef::npos)
      if (auto file = load(includer.take_front(lastSeparator).str() + "/" +
                           name.str()))
        return file;
    for (const std::string &directory : includeDirectories_)
      if (auto file = load(directory + "/" + name.str()))
        return file;
    return std::nullopt;
  }

  std::optional<IncludedFile> load(StringRef candidate) {
    auto file = fileInWorkingDirectory(candidate, workingDirectory_);
    if (!file)
      return std::nullopt;
    // A candidate that fails to load just means the next one is tried, so its reason is dropped.
    std::string ignoredReason;
    std::unique_ptr<trelk::TextBuffer> buffer =
        loadFile_(file->path(), &ignoredReason);
    if (!buffer)
      return std::nullopt;
    return IncludedFile{file->path().str(), std::move(buffer)};
  }

  trelk::SourceMgr &sourceMgr_;
  trelk::ArrayRef<std::string> includeDirectories_;
  StringRef workingDirectory_;
  const FileLoader &loadFile_;
  // The include stack: the main file, then each file being parsed.
  std::vector<std::string> openFiles_;
  std::vector<std::string> problems_;
};

} // namespace

// The '#' is optional but must touch the word, while blanks before the quote may be absent. The
// result is a view into `line`, which parse() relies on for its pointer arithmetic. `include ""`
// gives an empty name, not nullopt, and is therefore reported as not found.
std::optional<StringRef> includedName(StringRef line) {
  StringRef rest = line.ltrim(kBlanks);
  if (rest.starts_with("#"))
    rest = rest.drop_front(1);
  if (!rest.starts_with("include"))
    return std::nullopt;
  rest = rest.drop_front(7).ltrim(kBlanks);
  if (!rest.starts_with("\""))
    return std::nullopt;
  rest = rest.drop_front(1);
  const std::size_t closingQuote = rest.find('"');
  if (closingQuote == StringRef::npos)
    return std::nullopt;
  return rest.take_front(closingQuote);
}

trelk::lsp::Expected<URIForFile>
fileInWorkingDirectory(StringRef path, StringRef workingDirectory) {
  if (path.starts_with("/"))
    return URIForFile::fromFile(path, "file");
  return URIForFile::fromFile(workingDirectory.str() + "/" + path.str(),
                              "file");
}

std::vector<std::string>
loadIncludedFiles(trelk::SourceMgr &sourceMgr,
                  trelk::ArrayRef<std::string> includeDirectories,
                  StringRef workingDirectory, const FileLoader &loadFile) {
  return IncludeLoader(sourceMgr, includeDirectories, workingDirectory,
                       loadFile)
      .run();
}

} // namespace ozmet::inspect
