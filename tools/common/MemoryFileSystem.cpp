#include "MemoryFileSystem.h"

#include <iterator>
#include <memory>

namespace ozmet::tools {

FileSystem memoryFileSystem(std::map<std::string, std::string> files) {
  const auto shared =
      std::make_shared<const std::map<std::string, std::string, std::less<>>>(
          files.begin(), files.end());
  FileSystem fileSystem;
  fileSystem.load = [shared](trelk::StringRef path, std::size_t maxBytes,
                             std::string *reason) -> std::unique_ptr<trelk::TextBuffer> {
    const auto file = shared->find(std::string_view(path));
    const char *problem = file == shared->end()           ? "No such file or directory"
                          : file->second.size() > maxBytes ? "file too large"
                                                           : nullptr;
    if (problem) {
      if (reason)
        *reason = "cannot open '" + path.str() + "': " + problem;
      return nullptr;
    }
    return trelk::TextBuffer::fromString(file->second, file->first);
  };
  fileSystem.identify = [shared](trelk::StringRef path) -> std::optional<FileIdentity> {
    const auto file = shared->find(std::string_view(path));
    if (file == shared->end())
      return std::nullopt;
    return FileIdentity{0, static_cast<std::uint64_t>(std::distance(shared->begin(), file)) + 1};
  };
  return fileSystem;
}

} // namespace ozmet::tools
