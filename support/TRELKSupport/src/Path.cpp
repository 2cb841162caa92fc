#include "trelk/Path.h"

#include <cstring>

namespace trelk::sys::path {

bool remove_dots(SmallVectorImpl<char> &path, bool removeDotDot, Style) {
  const std::size_t size = path.size();
  if (size == 0)
    return false;
  char *bytes = path.data();
  const bool absolute = bytes[0] == '/';
  // Components are copied down in place: the output never outruns the
  // input, so `write` trails `read`. `rootEnd` is where the first component
  // goes, and `keptDotDots` counts the leading ".." components of a relative
  // path, which nothing can remove.
  const std::size_t rootEnd = absolute ? 1 : 0;
  std::size_t write = rootEnd;
  std::size_t keptComponents = 0;
  std::size_t keptDotDots = 0;
  for (std::size_t read = 0; read < size;) {
    while (read < size && bytes[read] == '/')
      ++read;
    std::size_t componentStart = read;
    while (read < size && bytes[read] != '/')
      ++read;
    const std::size_t length = read - componentStart;
    if (length == 0 || (length == 1 && bytes[componentStart] == '.'))
      continue;
    const bool dotDot = length == 2 && bytes[componentStart] == '.' &&
                        bytes[componentStart + 1] == '.';
    if (dotDot && removeDotDot) {
      if (keptComponents > keptDotDots) {
        // Drop the last component and the separator before it.
        while (write > rootEnd && bytes[write - 1] != '/')
          --write;
        if (write > rootEnd)
          --write;
        --keptComponents;
        continue;
      }
      if (absolute)
        continue;
    }
    if (keptComponents > 0)
      bytes[write++] = '/';
    for (std::size_t i = 0; i < length; ++i)
      bytes[write++] = bytes[componentStart + i];
    ++keptComponents;
    if (dotDot)
      ++keptDotDots;
  }
  if (write == 0)
    bytes[write++] = '.';
  const bool changed = write != size;
  path.resize(write);
  return changed;
}

bool is_normal_absolute(StringRef path, Style) {
  if (path.empty() || path.front() != '/')
    return false;
  if (path.size() == 1)
    return true;
  // Every component, the text between one '/' and the next or the end,
  // must be non-empty and neither "." nor "..".
  const char *at = path.begin();
  const char *const end = path.end();
  while (at != end) {
    const char *componentEnd = static_cast<const char *>(
        std::memchr(at + 1, '/', static_cast<std::size_t>(end - at - 1)));
    if (componentEnd == nullptr)
      componentEnd = end;
    const std::size_t length = static_cast<std::size_t>(componentEnd - at - 1);
    if (length == 0 || (at[1] == '.' && (length == 1 || (length == 2 && at[2] == '.'))))
      return false;
    at = componentEnd;
  }
  return true;
}

StringRef filename(StringRef path, Style) {
  std::size_t lastSeparator = path.rfind('/');
  return lastSeparator == StringRef::npos ? path
                                          : path.drop_front(lastSeparator + 1);
}

} // namespace trelk::sys::path
