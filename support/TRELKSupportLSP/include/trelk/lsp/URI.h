// trelk::lsp::URIForFile: a file path in normal form together with its
// "file" URI, as the protocol's document URIs spell it.
#ifndef TRELK_LSP_URI_H
#define TRELK_LSP_URI_H

#include "trelk/StringRef.h"
#include "trelk/lsp/Expected.h"
#include "trelk/lsp/TRELKSupportLSPExport.h"

#include <string>

namespace trelk::lsp {

class TRELK_SUPPORT_LSP_EXPORT URIForFile {
public:
  URIForFile() = default;

  // The URI of the file at `absolutePath` under `scheme`. The path's normal
  // form drops "." and ".." components and repeated or trailing separators,
  // lexically, without touching the file system. The URI text is
  // "file://" followed by the normal path in which every byte other than an
  // unreserved character (A-Z a-z 0-9 - . _ ~) and '/' is percent-encoded,
  // so decoding it gives the path back byte for byte. Fails for an empty or
  // relative path, a path holding a NUL byte, and any scheme but "file".
  // Nothing throws: a failed allocation gives the error "out of memory".
  static Expected<URIForFile> fromFile(StringRef absolutePath,
                                       StringRef scheme) noexcept;

  // The file of a "file" URI such as an editor sends: percent-decoded, then
  // normalised as fromFile does. Accepts "file:///p", "file://localhost/p"
  // and "file:/p" (no authority). A raw '?' or '#' starts the query or the
  // fragment, which is dropped unread; an escaped one ("%3F", "%23") is part
  // of the path. Fails for other schemes, other authorities, a URI without
  // a path or with a relative one ("file:p"), malformed escapes and paths
  // that fromFile refuses. Nothing throws: a failed allocation gives the
  // error "out of memory".
  static Expected<URIForFile> fromURI(StringRef uri) noexcept;

  // Views of the record's own strings, valid while the record lives and is
  // not assigned to.
  StringRef path() const noexcept { return filePath_; }
  StringRef uriText() const noexcept { return uri_; }

  friend bool operator==(const URIForFile &a, const URIForFile &b) {
    return a.filePath_ == b.filePath_;
  }
  friend bool operator!=(const URIForFile &a, const URIForFile &b) {
    return !(a == b);
  }

private:
  URIForFile(std::string filePath, std::string uri)
      : filePath_(std::move(filePath)), uri_(std::move(uri)) {}

  std::string filePath_;
  std::string uri_;
};

// Appends to `out` a glob pattern, in the protocol's syntax for a file
// watcher's globPattern, that matches the file at `path` (absolute): the
// path with each byte that the syntax gives a meaning ('*', '?', '[', '{',
// '}') in a class of its own ("[*]"), so that "/b[1]/db.yaml" is watched
// as "/b[[]1?/db.yaml". A ']' becomes '?', which matches it too: not every
// client reads a class of it ("[]]"), or a lone ']', as that character.
// Such a pattern can therefore match a few other paths, which differ from
// `path` only where it holds a ']'; a server compares each changed file's
// path with its own. The protocol defines no escape, so a '\' stays as it
// is. Throws std::bad_alloc when `out` cannot grow, and then leaves it as
// it was.
TRELK_SUPPORT_LSP_EXPORT void appendGlobPatternMatching(std::string &out, StringRef path);

} // namespace trelk::lsp

#endif // TRELK_LSP_URI_H
