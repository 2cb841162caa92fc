/*
 * Walks the include directives of a source manager's main buffer depth first and loads the files
 * they name into that manager. parse hands each directive of a buffer to include; include has find
 * choose and load a file, adds it as a buffer and parses that one before the next directive.
 * openFiles_ mirrors the recursion, so a cycle can be refused, and bytesLoaded_ and the buffer
 * count bound the whole walk. A refused or missing file becomes a problem and the walk goes on.
 * The rest is uncached disk access and the reading of a single include line.
 */
#include "IncludeParser.h"

#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/Path.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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
  unsigned includerId;
};

// A file on the include stack.
struct OpenFile {
  // A view of the name that the source manager owns.
  StringRef path;
  std::optional<FileIdentity> identity;
};

std::int64_t nanoseconds(const struct timespec &time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::optional<FileStatus> identifyOnDisk(StringRef path) {
  struct stat status;
  const std::string cPath = path.str();
  // A loop of symbolic links is there but leads nowhere: known by the link
  // itself, so that loading it reports the loop rather than nothing found.
  if (::stat(cPath.c_str(), &status) != 0 &&
      (errno != ELOOP || ::lstat(cPath.c_str(), &status) != 0))
    return std::nullopt;
  // stat follows links, so two paths to one file give the same device and inode, and a cycle
  // through a link is recognised.
  return FileStatus{{static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino)},
                    static_cast<std::uint64_t>(status.st_size),
                    nanoseconds(status.st_mtim),
                    nanoseconds(status.st_ctim)};
}

// The identity of the file at `path`, or absent.
std::optional<FileIdentity> identityOf(const FileSystem &files, StringRef path) {
  const std::optional<FileStatus> status = files.identify(path);
  if (!status)
    return std::nullopt;
  return status->identity;
}

bool listOnDisk(StringRef folder, StringRef prefix, std::size_t maxRead,
                std::size_t maxEntries, std::vector<FolderEntry> &entries) {
  DIR *const directory = ::opendir(folder.str().c_str());
  if (!directory)
    return true;
  bool complete = true;
  std::size_t read = 0;
  std::size_t appended = 0;
  while (const dirent *entry = ::readdir(directory)) {
    const StringRef name(entry->d_name);
    if (name == "." || name == "..")
      continue;
    // Reached with one more entry in hand, so a folder of exactly maxRead names is complete. Once
    // maxEntries names are appended, any further entry makes the answer partial, even one without
    // the prefix.
    if (read == maxRead || appended == maxEntries) {
      complete = false;
      break;
    }
    ++read;
    if (!name.starts_with(prefix))
      continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status;
      isFolder = ::fstatat(::dirfd(directory), entry->d_name, &status, 0) == 0 &&
                 S_ISDIR(status.st_mode);
    }
    entries.push_back({name.str(), isFolder});
    ++appended;
  }
  ::closedir(directory);
  return complete;
}

// Serves one run: it keeps references and views of its arguments, which must outlive it, and run
// moves the problems out.
class IncludeLoader {
public:
  IncludeLoader(trelk::SourceMgr &sourceMgr,
                trelk::ArrayRef<std::string> includeDirectories,
                StringRef workingDirectory, const FileSystem &files,
                const ParseLimits &limits, std::vector<ParsedBuffer> *buffers)
      : sourceMgr_(sourceMgr), includeDirectories_(includeDirectories),
        workingDirectory_(workingDirectory), files_(files), limits_(limits),
        buffers_(buffers) {}

  std::vector<IncludeProblem> run() {
    const StringRef mainPath = sourceMgr_.buffer(1).name();
    openFiles_.push_back({mainPath, identityOf(files_, mainPath)});
    parse(1);
    return std::move(problems_);
  }

private:
  // Lines end as the client's do (at "\n", "\r\n" or a lone "\r"), so that
  // a directive the editor shows on a line of its own is one.
  void parse(unsigned bufferId) {
    const StringRef text = sourceMgr_.buffer(bufferId).text();
    // Held for the whole loop: an include below may make a cache drop its own reference to these
    // names.
    std::shared_ptr<const SourceNames> names;
    if (buffers_ && bufferId != 1 && files_.names)
      names = files_.names(sourceMgr_.buffer(bufferId).name(), text);
    if (!names)
      names = std::make_shared<const SourceNames>(scanSourceNames(
          text, buffers_ ? NameScan::directivesAndNames : NameScan::directivesOnly));
    // Pushed before any include is entered, so the entry for buffer n lands at index n - 1; this
    // needs the main buffer to be the manager's only one at the start.
    if (buffers_)
      buffers_->push_back({names, bufferId});
    for (const TextSpan &name : names->directives)
      include({name.in(text), bufferId});
    // Indexed anew because the includes may have grown the vector. If main includes A (buffer 2),
    // A includes B (3) and main then includes C (4), lastIncluded is 3 for A and B and 4 for main.
    if (buffers_)
      (*buffers_)[bufferId - 1].lastIncluded = sourceMgr_.bufferCount();
  }

  // The file that a directive names, as loaded.
  struct Found {
    std::unique_ptr<trelk::TextBuffer> buffer;
    std::optional<FileIdentity> identity;
  };

  void include(const Directive &directive) {
    const StringRef name = directive.name;
    if (sourceMgr_.bufferCount() >= limits_.maxFiles) {
      report(directive, trelk::formatv("include '{0}' not entered: the parse "
                                       "holds {1} files already",
                                       name, limits_.maxFiles));
      return;
    }
    Found file;
    if (!find(directive, file))
      return;
    // The main file is on the stack but not counted by the bound: with maxDepth 1 its includes are
    // entered (1 > 1 fails) and theirs are not (2 > 1).
    if (openFiles_.size() > limits_.maxDepth) {
      report(directive, trelk::formatv("include '{0}' nests deeper than {1} "
                                       "files; not entered",
                                       name, limits_.maxDepth));
      return;
    }
    const std::size_t size = file.buffer->text().size();
    // bytesLoaded_ stays within maxBytes, so the subtraction cannot wrap: with 70 of 100 loaded,
    // 30 bytes fit and 31 do not. The main text is not counted.
    if (size > limits_.maxBytes - bytesLoaded_) {
      report(directive, trelk::formatv("include '{0}' not entered: the parse "
                                       "would load more than {1} bytes",
                                       name, limits_.maxBytes));
      return;
    }
    bytesLoaded_ += size;
    // Just past the closing quote.
    const auto includeLoc = trelk::SMLoc::fromPointer(name.end() + 1);
    const unsigned id = sourceMgr_.addBuffer(std::move(file.buffer), includeLoc);
    if (id == 0)
      return; // out of memory: the manager holds no such buffer
    openFiles_.push_back({sourceMgr_.buffer(id).name(), file.identity});
    parse(id);
    // Off the stack again, so a later directive may load the same file once more; only nesting
    // counts as a cycle.
    openFiles_.pop_back();
  }

  // Looks the name up in each candidate place in turn. True with `file`
  // set for the first candidate that loads; false, the problem reported,
  // when that candidate is already open or none loads.
  bool find(const Directive &directive, Found &file) {
    const StringRef name = directive.name;
    std::string firstReason;
    bool foundOpen = false;
    // True means stop looking, either with a buffer loaded or with foundOpen set, which is why
    // foundOpen is tested before `done` below.
    const auto tryCandidate = [&](StringRef candidate) {
      auto path = fileInWorkingDirectory(candidate, workingDirectory_);
      if (!path)
        return false;
      const StringRef normal = path->path();
      file.identity = identityOf(files_, normal);
      if (isOpen(normal, file.identity)) {
        foundOpen = true;
        return true;
      }
      // After isOpen, which can still match by path a main file that is not on disk.
      if (!file.identity)
        return false;
      std::string reason;
      file.buffer = files_.load(normal, limits_.maxBytes - bytesLoaded_, &reason);
      // A candidate that fails to load does not end the search; the first reason is kept for the
      // case that no later one loads.
      if (!file.buffer && firstReason.empty())
        firstReason = reason.empty() ? "cannot open it" : reason;
      return file.buffer != nullptr;
    };

    bool done = false;
    if (name.empty()) {
      // Names no file.
    } else if (name.front() == '/') {
      done = tryCandidate(name);
    } else {
      const StringRef includer = sourceMgr_.buffer(directive.includerId).name();
      // The includer's folder, its trailing separator included; empty when
      // the includer names no folder.
      const StringRef folder =
          includer.drop_back(trelk::sys::path::filename(includer).size());
      // From "/a/main" the folder is "/a/", so "x/y" is tried as "/a/x/y" before the include
      // directories in their order.
      done = !folder.empty() && tryCandidate(folder.str() + name.str());
      for (std::size_t i = 0; !done && i < includeDirectories_.size(); ++i)
        done = tryCandidate(includeDirectories_[i] + "/" + name.str());
    }
    if (foundOpen) {
      report(directive, trelk::formatv("include '{0}' is already open (an "
                                       "include cycle); not entered again",
                                       name));
      return false;
    }
    if (done)
      return true;
    if (firstReason.empty())
      report(directive, trelk::formatv("cannot find include '{0}'", name));
    else
      report(directive, trelk::formatv("include '{0}' not entered: {1}", name,
                                       firstReason));
    return false;
  }

  // Whether the file at the normal path `path`, of `identity`, is on the
  // include stack.
  bool isOpen(StringRef path,
              const std::optional<FileIdentity> &identity) const {
    return std::any_of(openFiles_.begin(), openFiles_.end(),
                       [&](const OpenFile &open) {
                         // Without the test of `identity`, two absent ones would compare equal and
                         // unrelated unidentified files would look open.
                         return open.path == path ||
                                (identity && open.identity == identity);
                       });
  }

  void report(const Directive &directive,
              const trelk::formatv_object_base &message) {
    // The quotes are the bytes around the name.
    const auto start = trelk::SMLoc::fromPointer(directive.name.data() - 1);
    const auto end = trelk::SMLoc::fromPointer(directive.name.end() + 1);
    problems_.push_back({directive.includerId, {start, end}, message.str()});
  }

  trelk::SourceMgr &sourceMgr_;
  trelk::ArrayRef<std::string> includeDirectories_;
  StringRef workingDirectory_;
  const FileSystem &files_;
  const ParseLimits &limits_;
  std::vector<ParsedBuffer> *buffers_;
  // The main file and each buffer being parsed.
  std::vector<OpenFile> openFiles_;
  std::size_t bytesLoaded_ = 0;
  std::vector<IncludeProblem> problems_;
};

} // namespace

FileSystem diskFileSystem() {
  // No names function is given, so the loader scans each text itself; a folder's status comes from
  // the same stat as a file's.
  return {ozmet::openInputFileWithLimit, identifyOnDisk, listOnDisk, {}, identifyOnDisk};
}

// Gives a start even when the closing quote is missing; includedName is the one that requires it.
std::optional<std::size_t> includeNameStart(StringRef line) {
  StringRef rest = line.ltrim(kBlanks);
  if (rest.starts_with("#"))
    rest = rest.drop_front(1);
  if (!rest.starts_with(kIncludeKeyword))
    return std::nullopt;
  rest = rest.drop_front(kIncludeKeyword.size()).ltrim(kBlanks);
  if (!rest.starts_with("\""))
    return std::nullopt;
  // Since `rest` is a suffix of `line`, the lengths give the offset: two blanks and then #include
  // "ab" make 15 characters, of which `rest` has 4, so the name starts at 15 - 4 + 1 = 12.
  return line.size() - rest.size() + 1;
}

std::optional<StringRef> includedName(StringRef line) {
  const std::optional<std::size_t> start = includeNameStart(line);
  if (!start)
    return std::nullopt;
  const StringRef rest = line.drop_front(*start);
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

std::string problemLine(const trelk::SourceMgr &sourceMgr,
                        const IncludeProblem &problem) {
  const auto [line, column] =
      sourceMgr.getLineAndColumn(problem.quotedName.start, problem.bufferId);
  std::string text;
  // Escaped as a whole, so control characters in the buffer's name are covered as well as those in
  // the message.
  trelk::appendEscapingControls(
      text, trelk::formatv("{0}:{1}:{2}: error: {3}",
                           sourceMgr.buffer(problem.bufferId).name(), line,
                           column, problem.message)
                .str());
  return text;
}

std::vector<IncludeProblem>
loadIncludedFiles(trelk::SourceMgr &sourceMgr,
                  trelk::ArrayRef<std::string> includeDirectories,
                  StringRef workingDirectory, const FileSystem &files,
                  const ParseLimits &limits, std::vector<ParsedBuffer> *buffers) {
  // parse finds entries by buffer number, so leftovers from an earlier call would shift them.
  if (buffers)
    buffers->clear();
  return IncludeLoader(sourceMgr, includeDirectories, workingDirectory, files,
                       limits, buffers)
      .run();
}

} // namespace ozmet::tools
