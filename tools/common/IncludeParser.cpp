#include "IncludeParser.h"

#include "trelk/Format.h"
#include "trelk/Path.h"

#include <algorithm>

namespace ozmet::tools {
namespace {

using trelk::StringRef;
using trelk::lsp::URIForFile;

const StringRef kBlanks = " \t";
const StringRef kIncludeKeyword = "include";

// One include directive met in a buffer.
struct Directive {
  // A view into the including buffer's text, between the quotes.
  StringRef name;
  // The including buffer's name.
  StringRef includer;
  // The opening quote's place, both from 1.
  std::uint32_t line;
  std::uint32_t column;
};

class IncludeLoader {
public:
  IncludeLoader(trelk::SourceMgr &sourceMgr,
                trelk::ArrayRef<std::string> includeDirectories,
                StringRef workingDirectory, const FileLoader &loadFile)
      : sourceMgr_(sourceMgr), includeDirectories_(includeDirectories),
        workingDirectory_(workingDirectory), loadFile_(loadFile) {}

  std::vector<std::string> run() {
    openFiles_.push_back(sourceMgr_.buffer(1).name());
    parse(1);
    return std::move(problems_);
  }

private:
  void parse(unsigned bufferId) {
    const trelk::TextBuffer &buffer = sourceMgr_.buffer(bufferId);
    const StringRef text = buffer.text();
    std::uint32_t lineNumber = 1;
    for (std::size_t lineStart = 0; lineStart <= text.size(); ++lineNumber) {
      std::size_t lineEnd = text.find('\n', lineStart);
      if (lineEnd == StringRef::npos)
        lineEnd = text.size();
      const StringRef line = text.substr(lineStart, lineEnd - lineStart);
      // The opening quote is at offset (name - line) - 1, so its column
      // from 1 is the name's offset.
      if (std::optional<StringRef> name = includedName(line))
        include({*name, buffer.name(), lineNumber,
                 static_cast<std::uint32_t>(name->data() - line.data())});
      lineStart = lineEnd + 1;
    }
  }

  void include(const Directive &directive) {
    const StringRef name = directive.name;
    if (sourceMgr_.bufferCount() >= kMaxParsedFiles) {
      report(directive, trelk::formatv("include '{0}' not entered: the parse "
                                       "holds {1} files already",
                                       name, kMaxParsedFiles));
      return;
    }
    std::unique_ptr<trelk::TextBuffer> file = find(name, directive.includer);
    if (!file) {
      report(directive, trelk::formatv("cannot find include '{0}'", name));
      return;
    }
    if (std::find(openFiles_.begin(), openFiles_.end(), file->name()) !=
        openFiles_.end()) {
      report(directive, trelk::formatv("include '{0}' is already open (an "
                                       "include cycle); not entered again",
                                       name));
      return;
    }
    if (openFiles_.size() > kMaxIncludeDepth) {
      report(directive, trelk::formatv("include '{0}' nests deeper than {1} "
                                       "files; not entered",
                                       name, kMaxIncludeDepth));
      return;
    }
    // Just past the closing quote.
    const auto includeLoc = trelk::SMLoc::fromPointer(name.end() + 1);
    const unsigned id = sourceMgr_.addBuffer(std::move(file), includeLoc);
    openFiles_.push_back(sourceMgr_.buffer(id).name());
    parse(id);
    openFiles_.pop_back();
  }

  void report(const Directive &directive,
              const trelk::formatv_object_base &message) {
    std::string problem = trelk::formatv("{0}:{1}:{2}: ", directive.includer,
                                         directive.line, directive.column)
                              .str();
    message.appendTo(problem);
    problems_.push_back(std::move(problem));
  }

  // The first candidate for `name` that loads, or null.
  std::unique_ptr<trelk::TextBuffer> find(StringRef name, StringRef includer) {
    if (name.empty())
      return nullptr;
    if (name.front() == '/')
      return load(name);
    // The includer's folder, its trailing separator included; empty when
    // the includer names no folder.
    const StringRef folder =
        includer.drop_back(trelk::sys::path::filename(includer).size());
    if (!folder.empty())
      if (auto file = load(folder.str() + name.str()))
        return file;
    for (const std::string &directory : includeDirectories_)
      if (auto file = load(directory + "/" + name.str()))
        return file;
    return nullptr;
  }

  // The file at `candidate`, named by its normal absolute path, or null.
  std::unique_ptr<trelk::TextBuffer> load(StringRef candidate) {
    auto file = fileInWorkingDirectory(candidate, workingDirectory_);
    if (!file)
      return nullptr;
    std::string ignoredReason;
    return loadFile_(file->path(), &ignoredReason);
  }

  trelk::SourceMgr &sourceMgr_;
  trelk::ArrayRef<std::string> includeDirectories_;
  StringRef workingDirectory_;
  const FileLoader &loadFile_;
  // The include stack: the names of the main file's buffer and of each
  // buffer being parsed, as views of names that sourceMgr_ owns.
  std::vector<StringRef> openFiles_;
  std::vector<std::string> problems_;
};

} // namespace

std::optional<StringRef> includedName(StringRef line) {
  StringRef rest = line.ltrim(kBlanks);
  if (rest.starts_with("#"))
    rest = rest.drop_front(1);
  if (!rest.starts_with(kIncludeKeyword))
    return std::nullopt;
  rest = rest.drop_front(kIncludeKeyword.size()).ltrim(kBlanks);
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

} // namespace ozmet::tools
