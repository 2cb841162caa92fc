// URIForFile::fromFile, remove_dots and filename. The input is a path.
// Checks that filename gives a suffix of its input with no separator; that
// remove_dots leaves no "." component, repeated separator or (when asked)
// ".." under the root, keeps the path absolute or relative, and changes
// nothing on a second pass; that fromFile succeeds exactly for absolute
// paths without a NUL byte; and that the URI text it makes is the normal
// path with each byte other than an unreserved one or '/' percent-encoded,
// so that it decodes back to path() byte for byte and fromURI reads it back.
#include "FuzzTarget.h"

#include "trelk/Path.h"
#include "trelk/SmallVector.h"
#include "trelk/lsp/URI.h"

namespace {

using trelk::StringRef;
using trelk::lsp::URIForFile;

using PathBuffer = trelk::SmallVector<char, 256>;

const StringRef kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
const StringRef kUpperHexDigits = "0123456789ABCDEF";

StringRef viewOf(const PathBuffer &path) {
  return StringRef(path.data(), path.size());
}

bool hasComponent(StringRef path, StringRef component) {
  while (!path.empty()) {
    const std::size_t separator = path.find('/');
    if (path.take_front(separator) == component)
      return true;
    path = path.drop_front(separator == StringRef::npos ? path.size()
                                                        : separator + 1);
  }
  return false;
}

PathBuffer checkedRemoveDots(StringRef path, bool removeDotDot) {
  PathBuffer normal(path.begin(), path.end());
  const bool changed = trelk::sys::path::remove_dots(normal, removeDotDot);
  const StringRef result = viewOf(normal);
  FUZZ_CHECK(changed == (result != path));
  FUZZ_CHECK(path.empty() == result.empty());
  FUZZ_CHECK(result.size() <= path.size());
  FUZZ_CHECK(path.starts_with("/") == result.starts_with("/"));
  FUZZ_CHECK(result.find("//") == StringRef::npos);
  FUZZ_CHECK(result == "." || !hasComponent(result, "."));
  FUZZ_CHECK(result == "/" || !result.ends_with("/"));
  if (removeDotDot && result.starts_with("/"))
    FUZZ_CHECK(!hasComponent(result, ".."));
  PathBuffer again(normal.begin(), normal.end());
  FUZZ_CHECK(!trelk::sys::path::remove_dots(again, removeDotDot));
  FUZZ_CHECK(viewOf(again) == result);
  return normal;
}

// Appends to `decoded` the bytes that a URI's path part stands for; false
// when that part holds anything but the canonical encoding.
bool decodeCanonical(StringRef encoded, std::string &decoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '/' || kUnreserved.find(c) != StringRef::npos) {
      decoded += c;
      continue;
    }
    if (c != '%' || i + 2 >= encoded.size() ||
        kUpperHexDigits.find(encoded[i + 1]) == StringRef::npos ||
        kUpperHexDigits.find(encoded[i + 2]) == StringRef::npos)
      return false;
    const auto byte = static_cast<char>(kUpperHexDigits.find(encoded[i + 1]) * 16 +
                                        kUpperHexDigits.find(encoded[i + 2]));
    // An escape is only canonical for a byte that needs one.
    if (byte == '/' || kUnreserved.find(byte) != StringRef::npos)
      return false;
    decoded += byte;
    i += 2;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const StringRef path(reinterpret_cast<const char *>(data), size);

  const StringRef name = trelk::sys::path::filename(path);
  FUZZ_CHECK(path.ends_with(name));
  FUZZ_CHECK(name.data() == path.end() - name.size());
  FUZZ_CHECK(name.find('/') == StringRef::npos);

  checkedRemoveDots(path, false);
  const PathBuffer normal = checkedRemoveDots(path, true);

  const auto uri = URIForFile::fromFile(path, "file");
  const bool acceptable = path.starts_with("/") && path.find('\0') == StringRef::npos;
  FUZZ_CHECK(bool(uri) == acceptable);
  if (!uri)
    return 0;
  FUZZ_CHECK(uri->path() == viewOf(normal));
  const StringRef text = uri->uriText();
  FUZZ_CHECK(text.starts_with("file://"));
  std::string decoded;
  FUZZ_CHECK(decodeCanonical(text.drop_front(7), decoded));
  FUZZ_CHECK(StringRef(decoded) == uri->path());

  const auto back = URIForFile::fromURI(text);
  FUZZ_CHECK(bool(back));
  FUZZ_CHECK(back->path() == uri->path() && back->uriText() == text);
  const auto again = URIForFile::fromFile(uri->path(), "file");
  FUZZ_CHECK(bool(again) && again->uriText() == text);
  return 0;
}
