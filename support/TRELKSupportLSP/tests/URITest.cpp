/*
 * Checks how URIForFile turns absolute paths and file URIs into one normal form, and which inputs
 * it refuses with what message. Both ways in, fromFile and fromURI, must end in the same pair: a
 * decoded path without dot segments or doubled slashes, and the URI text written from that path.
 * The tables test each way alone, and the later tests join them by a round trip over byte values
 * and by comparing results. The last test checks glob patterns that stand for a literal path.
 */
#include "trelk/lsp/URI.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>

namespace {

using trelk::StringRef;
using trelk::lsp::URIForFile;

struct Success {
  StringRef input;
  StringRef path;
  StringRef uri;
};

// The message quotes what was refused: the whole input, or just the scheme or authority when that
// is at fault.
struct Failure {
  StringRef input;
  const char *message;
};

TEST(URITest, FromFileNormalisesAndEncodes) {
  // A ".." at the root stays there: "/a/b/../../.." goes to "/a", to "/" and remains "/". Only
  // whole segments count, so "x..y" and "..." are plain names. Letters, digits, "-", ".", "_", "~"
  // and the slash stand as they are; other bytes become escapes with upper-case digits.
  const Success cases[] = {
      {"/a/b.c", "/a/b.c", "file:///a/b.c"},
      {"/", "/", "file:///"},
      {"//", "/", "file:///"},
      {"/a/./b/../c//", "/a/c", "file:///a/c"},
      {"//a///b/", "/a/b", "file:///a/b"},
      {"/..", "/", "file:///"},
      {"/../a/..", "/", "file:///"},
      {"/a/b/../../..", "/", "file:///"},
      {"/.hidden/x..y/...", "/.hidden/x..y/...", "file:///.hidden/x..y/..."},
      {"/AZaz09-._~", "/AZaz09-._~", "file:///AZaz09-._~"},
      {"/a b/c#d?e%f", "/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
      {"/+:@=,;!$&'()*[]\\", "/+:@=,;!$&'()*[]\\",
       "file:///%2B%3A%40%3D%2C%3B%21%24%26%27%28%29%2A%5B%5D%5C"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9", "file:///caf%C3%A9"},
      {"/\x01\x1F\x7F\x80\xFF", "/\x01\x1F\x7F\x80\xFF",
       "file:///%01%1F%7F%80%FF"},
  };
  for (const Success &c : cases) {
    SCOPED_TRACE(c.input.str());
    auto result = URIForFile::fromFile(c.input, "file");
    // The lines below read the value, which a refused input does not have, so the test must stop
    // here.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->path(), c.path);
    EXPECT_EQ(result->uriText(), c.uri);
  }
}

TEST(URITest, FromFileRefusesWhatIsNotAnAbsolutePath) {
  const struct {
    // A StringRef carries its length, which lets a row hold a NUL byte with more text after it, as
    // a C string could not.
    StringRef path;
    StringRef scheme;
    // The NUL is looked for before the leading slash: "a" followed by a NUL is at fault in both
    // ways and is told as the NUL. The message shows that byte as a backslash and a 0.
    const char *message;
  } cases[] = {
      {"a/b", "file", "not an absolute path: 'a/b'"},
      {"", "file", "not an absolute path: ''"},
      {"./a", "file", "not an absolute path: './a'"},
      {"~/a", "file", "not an absolute path: '~/a'"},
      {StringRef("/a\0b", 4), "file", "path holds a NUL byte: '/a\\0b'"},
      {StringRef("a\0", 2), "file", "path holds a NUL byte: 'a\\0'"},
      {"/a", "http", "unsupported URI scheme 'http'"},
      {"/a", "", "unsupported URI scheme ''"},
      {"/a", "files", "unsupported URI scheme 'files'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    auto result = URIForFile::fromFile(c.path, c.scheme);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(URITest, FromURIDecodesAndNormalises) {
  // Escapes are decoded once and before dot segments are resolved. "%25%32%35" becomes "%25" and
  // is not decoded again, and "/a%2F..%2Fb" becomes "/a/../b" and then "/b".
  const Success cases[] = {
      {"file:///a/b", "/a/b", "file:///a/b"},
      {"file:///", "/", "file:///"},
      {"file://localhost/a/b", "/a/b", "file:///a/b"},
      {"file://LocalHost/a", "/a", "file:///a"},
      {"FILE:///a", "/a", "file:///a"},
      {"file:///a%20b/%23%3f", "/a b/#?", "file:///a%20b/%23%3F"},
      {"file:///caf%c3%a9", "/caf\xC3\xA9", "file:///caf%C3%A9"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9", "file:///caf%C3%A9"},
      {"file:///%41%7e", "/A~", "file:///A~"},
      {"file:///%25%32%35", "/%25", "file:///%2525"},
      {"file:///a/./b/../c/", "/a/c", "file:///a/c"},
      {"file:///a%2F..%2Fb", "/b", "file:///b"},
      {"file:////a", "/a", "file:///a"},
      // Bytes an encoder should have escaped are taken as they stand.
      {"file:///a b", "/a b", "file:///a%20b"},
      // With no authority at all.
      {"file:/a/b", "/a/b", "file:///a/b"},
      {"file:/", "/", "file:///"},
      {"FILE:/a%20b", "/a b", "file:///a%20b"},
      // A raw '?' or '#' ends the path; the query or fragment is dropped
      // unread, while escaped ones stay in the path.
      {"file:///a b#c", "/a b", "file:///a%20b"},
      {"file:///a/b?x=1", "/a/b", "file:///a/b"},
      {"file:///a?q#f", "/a", "file:///a"},
      {"file:///a#f?q", "/a", "file:///a"},
      {"file:///a/?", "/a", "file:///a"},
      {"file:///#", "/", "file:///"},
      {"file:///a?%zz", "/a", "file:///a"},
      {"file://localhost/a#f", "/a", "file:///a"},
      {"file:/a?q", "/a", "file:///a"},
      {"file:///a%3Fb%23c", "/a?b#c", "file:///a%3Fb%23c"},
  };
  for (const Success &c : cases) {
    SCOPED_TRACE(c.input.str());
    auto result = URIForFile::fromURI(c.input);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->path(), c.path);
    EXPECT_EQ(result->uriText(), c.uri);
  }
}

TEST(URITest, FromURIRefusesOtherURIs) {
  const Failure cases[] = {
      {"", "not a URI: ''"},
      {"/a/b", "not a URI: '/a/b'"},
      {"http://host/a", "unsupported URI scheme 'http'"},
      {"untitled:Untitled-1", "unsupported URI scheme 'untitled'"},
      {":///a", "unsupported URI scheme ''"},
      {"file:a", "file URI without an absolute path: 'file:a'"},
      {"file:", "file URI without a path: 'file:'"},
      {"file:?/a", "file URI without a path: 'file:?/a'"},
      {"file:#/a", "file URI without a path: 'file:#/a'"},
      {"file://?/a", "file URI without a path: 'file://?/a'"},
      {"file://localhost#/a", "file URI without a path: 'file://localhost#/a'"},
      {"file://host?/a", "unsupported URI authority 'host'"},
      {"file://host/a", "unsupported URI authority 'host'"},
      {"file://localhost:80/a", "unsupported URI authority 'localhost:80'"},
      {"file://", "file URI without a path: 'file://'"},
      {"file://localhost", "file URI without a path: 'file://localhost'"},
      {"file:///a%", "malformed percent-escape in URI 'file:///a%'"},
      {"file:///a%4", "malformed percent-escape in URI 'file:///a%4'"},
      {"file:///a%g0", "malformed percent-escape in URI 'file:///a%g0'"},
      {"file:///a%0g/b", "malformed percent-escape in URI 'file:///a%0g/b'"},
      {"file:///a%%41", "malformed percent-escape in URI 'file:///a%%41'"},
      {"file:///a%00b", "URI encodes a NUL byte: 'file:///a%00b'"},
  };
  for (const Failure &c : cases) {
    SCOPED_TRACE(c.input.str());
    auto result = URIForFile::fromURI(c.input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Every byte a path can hold survives encoding and decoding, and the URI
// text holds only the bytes that need no escape.
TEST(URITest, EveryByteRoundTrips) {
  // Starts at 1 because a NUL byte is refused. The counter is an int, since an unsigned char could
  // never reach 256 and the loop would not end.
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // The letters on both sides keep each path normal: a slash gives "/x/y" and a dot "/x.y", so
    // normalising removes nothing and the path can be compared unchanged.
    const std::string path = std::string("/x") + static_cast<char>(byte) + "y";
    auto fromFile = URIForFile::fromFile(path, "file");
    ASSERT_TRUE(fromFile) << fromFile.error().message;
    for (char c : fromFile->uriText().drop_front(7))
      EXPECT_NE(StringRef("/-._~%0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "abcdefghijklmnopqrstuvwxyz")
                    .find(c),
                StringRef::npos);
    auto back = URIForFile::fromURI(fromFile->uriText());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->path(), path);
    EXPECT_EQ(back->uriText(), fromFile->uriText());
  }
}

// A dot segment, a trailing slash, "localhost" and an upper-case scheme all vanish in the normal
// form, so a, b and d are equal. Both operators are tried on equal and unequal pairs, so that
// neither can be wrong unseen.
TEST(URITest, EqualityComparesNormalPaths) {
  auto a = URIForFile::fromFile("/p/./a/", "file");
  auto b = URIForFile::fromURI("file://localhost/p/a");
  auto c = URIForFile::fromFile("/p/b", "file");
  // Scheme names ignore case, as in a URI.
  auto d = URIForFile::fromFile("/p/a", "FILE");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_TRUE(*a == *d);
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a != *b);
  EXPECT_TRUE(*a != *c);
  EXPECT_FALSE(*a == *c);
}

// Each of "*", "?", "[", "{" and "}" is put in a class of its own, while "]" becomes "?", which
// matches any one character but a slash. So "/w/build[[]1?/db.yaml" still needs the "[" but takes
// another character where "]" stood; that is the one place where a matching path may differ. With
// no class left open by the path, "!" needs no change.
TEST(URITest, AGlobPatternMatchesItsPathAndNoPathThatDiffersElsewhere) {
  const struct {
    const char *path;
    const char *pattern;
    // A path that the pattern must not match: its metacharacters read as
    // such would match it.
    const char *other;
  } cases[] = {
      {"/w/db.yaml", "/w/db.yaml", "/w/db.yml"},
      {"/w/build[1]/db.yaml", "/w/build[[]1?/db.yaml", "/w/build1/db.yaml"},
      {"/w/*/db.yaml", "/w/[*]/db.yaml", "/w/x/db.yaml"},
      {"/w/**/db.yaml", "/w/[*][*]/db.yaml", "/w/a/b/db.yaml"},
      {"/w/db?.yaml", "/w/db[?].yaml", "/w/dbx.yaml"},
      {"/w/{a,b}.yaml", "/w/[{]a,b[}].yaml", "/w/a.yaml"},
      {"/w/[!a]", "/w/[[]!a?", "/w/b"},
      {"/w/]x[", "/w/?x[[]", "/w/"},
      {"/w/a\\*b", "/w/a\\[*]b", "/w/a*b"},
      {"/w/\xc3\xa9 b!", "/w/\xc3\xa9 b!", "/w/e b!"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.path);
    // Text already in the string must survive, since the function appends.
    std::string pattern = "kept:";
    trelk::lsp::appendGlobPatternMatching(pattern, row.path);
    EXPECT_EQ(pattern, std::string("kept:") + row.pattern);
    // The C library's matcher reads '*', '?' and classes as the protocol
    // does, with no escape and '/' only matched by itself; '{' and '}' it
    // takes as they are, so a brace pattern's own reading is not checked.
    const int flags = FNM_PATHNAME | FNM_NOESCAPE;
    // fnmatch gives 0 for a match. Without FNM_NOESCAPE the backslash in "/w/a\[*]b" would quote
    // the "[", and the pattern would miss its own path.
    EXPECT_EQ(fnmatch(row.pattern, row.path, flags), 0);
    EXPECT_NE(fnmatch(row.pattern, row.other, flags), 0);
  }
}

} // namespace
