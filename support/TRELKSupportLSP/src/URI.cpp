/*
 * Converts between absolute file paths and file URIs, and appends to a string a glob pattern that
 * matches a given path. Encoding checks the path, brings it to normal form and percent-encodes it.
 * Decoding strips the scheme, query, fragment and authority, undoes the escapes and then hands the
 * path to the encoder, so both directions build their result in one place. Both are noexcept: bad
 * input comes back as an Error with a text, and an allocation failure is caught and returned as an
 * Error too.
 */
#include "trelk/lsp/URI.h"

#include "trelk/Format.h"
#include "trelk/Path.h"
#include "trelk/SmallVector.h"

#include <algorithm>
#include <new>

namespace trelk::lsp {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

Error failure(const char *what, StringRef input) {
  return Error{what + quoted(input)};
}

// Carries a code in place of a text: it runs in the bad_alloc handlers of noexcept functions,
// where another throw would end the process.
Error outOfMemory() noexcept { return Error{Error::kOutOfMemory}; }

// Schemes and host names compare without regard to ASCII case (RFC 3986).
bool equalsLower(StringRef text, StringRef lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only `text` is folded, so `lower` must be given in lower case already.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

// The bytes a file URI's path keeps as they are: '/' and the unreserved
// characters (A-Z a-z 0-9 - . _ ~), as one table, since every byte of a
// path is tested.
class KeptBytes {
public:
  constexpr KeptBytes() {
    // An unsigned char counter would wrap from 255 to 0 and never end the loop.
    for (unsigned c = 0; c < 256; ++c)
      kept_[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                 c == '~' || c == '/';
  }
  constexpr bool contains(unsigned char byte) const { return kept_[byte]; }

private:
  bool kept_[256] = {};
};
constexpr KeptBytes kKeptInURI;

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

Expected<URIForFile> URIForFile::fromFile(StringRef absolutePath,
                                          StringRef scheme) noexcept try {
  if (!equalsLower(scheme, "file"))
    return Error{"unsupported URI scheme " + quoted(scheme)};
  if (absolutePath.find('\0') != StringRef::npos)
    return failure("path holds a NUL byte: ", absolutePath);
  if (absolutePath.empty() || absolutePath.front() != '/')
    return failure("not an absolute path: ", absolutePath);

  // Most paths are in normal form already, and one scan proves it.
  std::string filePath;
  if (sys::path::is_normal_absolute(absolutePath)) {
    filePath.assign(absolutePath.data(), absolutePath.size());
  } else {
    SmallVector<char, 256> normal(absolutePath.begin(), absolutePath.end());
    sys::path::remove_dots(normal, true);
    filePath.assign(normal.data(), normal.size());
  }

  std::string uri = "file://";
  // Exact when nothing needs escaping; an escaped byte adds two more characters.
  uri.reserve(uri.size() + filePath.size());
  // Runs of bytes that stay as they are go in whole.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < filePath.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside the tables.
    const auto byte = static_cast<unsigned char>(filePath[i]);
    if (kKeptInURI.contains(byte))
      continue;
    uri.append(filePath, runStart, i - runStart);
    runStart = i + 1;
    uri += '%';
    uri += kHexDigits[byte >> 4];
    uri += kHexDigits[byte & 0xF];
  }
  // After an escaped last byte runStart equals the size, which append accepts and adds nothing
  // for.
  uri.append(filePath, runStart, std::string::npos);
  return URIForFile(std::move(filePath), std::move(uri));
} catch (const std::bad_alloc &) {
  return outOfMemory();
}

Expected<URIForFile> URIForFile::fromURI(StringRef uri) noexcept try {
  const std::size_t colon = uri.find(':');
  if (colon == StringRef::npos)
    return failure("not a URI: ", uri);
  const StringRef scheme = uri.take_front(colon);
  if (!equalsLower(scheme, "file"))
    return Error{"unsupported URI scheme " + quoted(scheme)};
  // A raw '?' or '#' starts the query or the fragment, neither of which
  // names any part of a file.
  StringRef rest = uri.drop_front(colon + 1);
  // An absent character gives npos, the largest value, so the minimum is whichever comes first;
  // with neither, the whole rest stays.
  rest = rest.take_front(std::min(rest.find('?'), rest.find('#')));

  StringRef encoded = rest;
  if (rest.starts_with("//")) {
    rest = rest.drop_front(2);
    // Without a further '/' the authority takes all that is left, and the empty path is rejected
    // below.
    const StringRef authority = rest.take_front(rest.find('/'));
    if (!authority.empty() && !equalsLower(authority, "localhost"))
      return Error{"unsupported URI authority " + quoted(authority)};
    encoded = rest.drop_front(authority.size());
  }
  if (encoded.empty())
    return failure("file URI without a path: ", uri);
  // Reached only by the form without "//", such as "file:a/b".
  if (encoded.front() != '/')
    return failure("file URI without an absolute path: ", uri);

  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // The bounds are tested before the read, so an escape cut short, as in "%4" at the end, counts
    // as malformed.
    const int high = i + 1 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
    const int low = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
    if (high < 0 || low < 0)
      return failure("malformed percent-escape in URI ", uri);
    const int byte = high * 16 + low;
    if (byte == 0)
      return failure("URI encodes a NUL byte: ", uri);
    path += static_cast<char>(byte);
    // With the loop's own increment this steps over all three characters. Decoded bytes are not
    // looked at again: "%2541" gives "%41", not "A".
    i += 2;
  }
  return fromFile(path, "file");
} catch (const std::bad_alloc &) {
  return outOfMemory();
}

// Wraps a special character in brackets to make it literal, and writes ']' as '?', which matches
// it but other characters too: "a[1]" becomes "a[[]1?". `path` must not point into `out`, whose
// buffer may move.
void appendGlobPatternMatching(std::string &out, StringRef path) {
  std::size_t size = out.size();
  // Must count the same characters as the loop below, or the reserved size falls short.
  for (const char c : path)
    size += c == '*' || c == '?' || c == '[' || c == '{' || c == '}' ? 3 : 1;
  // Reserved whole first, so that the appends below cannot throw.
  out.reserve(size);
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '{' || c == '}') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c == ']' ? '?' : c;
    }
  }
}

} // namespace trelk::lsp
