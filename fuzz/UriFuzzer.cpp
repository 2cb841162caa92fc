// URIForFile::fromFile, remove_dots and filename. The input is a path.
// Checks that filename gives a suffix of its input with no separator; that
// remove_dots leaves no "." component, repeated separator or (when asked)
// ".." in an absolute path, keeps the path absolute or relative, and
// changes nothing on a second pass; that is_normal_absolute holds exactly
// for the absolute paths remove_dots leaves unchanged; that fromFile succeeds exactly for
// absolute paths without a NUL byte; and that the URI text it makes is
// "file://" and then the normal path with each byte other than an
// unreserved one or '/' percent-encoded in upper-case hex, and nothing else,
// so that fromURI reads it back, with one slash for the empty authority or
// with a query or fragment after it too.
#include "FuzzTarget.h"

#include "trelk/Path.h"
#include "trelk/lsp/URI.h"

#include <algorithm>

namespace {

using ozmet::fuzz::PathBuffer;
using ozmet::fuzz::viewOf;
using trelk::StringRef;
using trelk::lsp::URIForFile;

const StringRef kScheme = "file://";
const StringRef kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
const StringRef kUpperHexDigits = "0123456789ABCDEF";

bool hasComponent(StringRef path, StringRef component) {
  const std::vector<StringRef> components = ozmet::fuzz::splitAt(path, '/');
  return std::find(components.begin(), components.end(), component) !=
         components.end();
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

// The one encoding of `path` that a URI's path part may hold: '/' and the
// unreserved bytes as they are, every other byte as '%' and two upper-case
// hex digits. Built here rather than decoded from the URI, since it is the
// only text that decodes to `path` under those rules.
std::string canonicalEncoding(StringRef path) {
  std::string encoded;
  for (const char c : path) {
    if (c == '/' || kUnreserved.find(c) != StringRef::npos) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kUpperHexDigits[byte >> 4];
    encoded += kUpperHexDigits[byte & 0xF];
  }
  return encoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const StringRef path = ozmet::fuzz::asText(data, size);

  const StringRef name = trelk::sys::path::filename(path);
  FUZZ_CHECK(path.ends_with(name));
  FUZZ_CHECK(name.data() == path.end() - name.size());
  FUZZ_CHECK(name.find('/') == StringRef::npos);

  checkedRemoveDots(path, false);
  const PathBuffer normal = checkedRemoveDots(path, true);
  FUZZ_CHECK(trelk::sys::path::is_normal_absolute(path) ==
             (path.starts_with("/") && viewOf(normal) == path));

  const auto uri = URIForFile::fromFile(path, "file");
  const bool acceptable = path.starts_with("/") && path.find('\0') == StringRef::npos;
  FUZZ_CHECK(bool(uri) == acceptable);
  if (!uri)
    return 0;
  FUZZ_CHECK(uri->path() == viewOf(normal));
  const StringRef text = uri->uriText();
  FUZZ_CHECK(text == kScheme.str() + canonicalEncoding(uri->path()));

  const auto back = URIForFile::fromURI(text);
  FUZZ_CHECK(bool(back));
  FUZZ_CHECK(back->path() == uri->path() && back->uriText() == text);
  // The same URI without an authority, or followed by a query or a
  // fragment of any bytes, names the same file.
  for (const std::string &variant :
       {"file:" + text.drop_front(kScheme.size()).str(),
        text.str() + "?" + path.str(), text.str() + "#" + path.str()}) {
    const auto same = URIForFile::fromURI(variant);
    FUZZ_CHECK(bool(same) && same->uriText() == text);
  }
  const auto again = URIForFile::fromFile(uri->path(), "file");
  FUZZ_CHECK(bool(again) && again->uriText() == text);
  return 0;
}
