// trelk::sys::path: lexical operations on file paths. Nothing here touches
// the file system: paths are only text.
#ifndef TRELK_PATH_H
#define TRELK_PATH_H

#include "trelk/SmallVector.h"
#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"

namespace trelk::sys::path {

// The path convention. `native` is the convention of the platform the
// library runs on; the supported platforms are POSIX ones, where the only
// separator is '/' and the only root is "/".
enum class Style { native = 0, posix = 1 };

// Rewrites `path` in place without its "." components and repeated or
// trailing separators, and, when `removeDotDot` is set, without each ".."
// component together with the component before it. A ".." directly under
// the root is dropped ("/.." is "/"); a leading ".." of a relative path has
// nothing to remove and stays. A path that reduces to nothing becomes "."
// when relative and "/" when absolute; the empty path stays empty.
// Returns whether the path changed. Allocates nothing (the path only
// shrinks, or becomes "." in the place it held) and never throws.
TRELK_SUPPORT_EXPORT bool remove_dots(SmallVectorImpl<char> &path,
                                      bool removeDotDot = false,
                                      Style style = Style::native) noexcept;

// Whether `path` is absolute and already in the form remove_dots(path,
// true) gives, so that the call would leave it unchanged: it starts with
// '/', and holds no "." or ".." component, no repeated separator and no
// trailing one ("/" itself is in that form). One scan, no copy.
TRELK_SUPPORT_EXPORT bool is_normal_absolute(StringRef path,
                                             Style style = Style::native);

// The last component of `path`: the bytes after its last separator, or the
// whole path when it has none. A path that ends in a separator gives the
// empty view. The result is a view into `path`, always a suffix of it.
// Allocates nothing and never throws.
TRELK_SUPPORT_EXPORT StringRef filename(StringRef path,
                                        Style style = Style::native) noexcept;

} // namespace trelk::sys::path

#endif // TRELK_PATH_H
