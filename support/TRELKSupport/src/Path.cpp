#include "trelk/Path.h"

namespace trelk::sys::path {

bool remove_dots(SmallVectorImpl<char> &path, bool removeDotDot,
                 Style) noexcept {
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
  const std::size_t size = path.size();
  if (size == 0 || path.front() != '/')
    return false;
  if (size == 1)
    return true;
  // At each separator, the component after it must be non-empty and
  // neither "." nor "..".
  for (std::size_t at = 0; at < size;) {
    const std::size_t start = at + 1;
    if (start == size || path[start] == '/')
      return false;
    if (path[start] == '.') {
      const std::size_t next = start + 1;
      if (next == size || path[next] == '/')
        return false;
      if (path[next] == '.' && (next + 1 == size || path[next + 1] == '/'))
        return false;
    }
    at = start + 1;
    while (at < size && path[at] != '/')
      ++at;
  }
  return true;
}

StringRef filename(StringRef path, Style) noexcept {
  std::size_t lastSeparator = path.rfind('/');
  return lastSeparator == StringRef::npos ? path
                                          : path.drop_front(lastSeparator + 1);
}

} // namespace trelk::sys::path
