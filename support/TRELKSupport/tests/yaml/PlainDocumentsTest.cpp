/*
 * Holds the reader for plain documents, which takes a text as a whole or refuses it, to what the
 * general reader gives. In the large table a text is read whole, then in pieces of several sizes
 * and, if it was taken, by the general reader, and documents and places must agree. The later
 * tests call the reader with sources that change or fail between reads, with a place to start from
 * and with a callback for the count. A refusal is an ordinary outcome, kept apart from a source
 * that changed or could not be read.
 */
#include "trelk/yaml/PlainDocuments.h"

#include "DatabaseReadings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelk::yaml {
namespace {

using ozmet::fuzz::Documents;

// What the plain reader gives, read from a heap block of exactly the text's
// size so that the sanitizers catch a read past its end.
std::optional<Documents> readPlain(const std::string &text,
                                   ozmet::fuzz::ValuePlaces *places = nullptr) {
  std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
  std::memcpy(bytes.get(), text.data(), text.size());
  // The result is used after this block is freed, so the documents have to hold their own copies
  // of the text. The places are optional; a null pointer leaves them out.
  return ozmet::fuzz::readWithPlainReader(StringRef(bytes.get(), text.size()),
                                          places);
}

// The name is only for the trace of a failure. No row lists the documents it expects, because they
// come from the general reader.
struct TrapRow {
  const char *name;
  std::string text;
  bool plain; // whether the plain reader takes the text
};

// Each row is checked against the general reader: a text the plain reader
// takes must read there without an error, to the same documents at the same
// places; a text it
// refuses goes to the general reader, so only the refusal is checked.
TEST(PlainDocumentsTest, AgreesWithTheGeneralReaderOnEveryTrap) {
  const std::string longKey(kMaxPlainKeyBytes - 1, 'k');
  // libyaml wants the colon of a simple key within 1024 characters of the key's start, and 1030 is
  // past that.
  const std::string tooLongKey(1030, 'k');
  // Many rows come in near pairs that mark the edge of what is taken: "a:b" is part of a word
  // while "/a: b" is refused, and "/a#b" is a value while " #" starts a comment. A refused row
  // need not be bad YAML: block scalars, anchors and lone CRs are refused simply because they are
  // left to the general reader. A row whose text holds a NUL needs its length written out, as the
  // 27 here, or it would end at the NUL. To add a row, give a name, the text and whether it is
  // taken.
  const TrapRow rows[] = {
      {"one document", "filepath: /a\nincludes: /i;/j\n", true},
      {"no final line break", "filepath: /a\nincludes: /i", true},
      {"empty text", "", true},
      {"comments and blank lines only", "# c\n\n   \n", true},
      {"markers between documents",
       "---\nfilepath: /a\nincludes: x\n---\nfilepath: /b\nincludes: y\n",
       true},
      {"empty documents are skipped", "---\n---\n# c\n---\n...\n", true},
      {"marker with a comment", "--- # c\nfilepath: /a\nincludes: x\n", true},
      {"marker holding content", "--- filepath: /a\nincludes: x\n", false},
      {"tab at a line's start", "filepath: /a\n\tincludes: x\n", false},
      {"tab after the colon", "filepath:\t/a\nincludes: x\n", false},
      {"colon and space inside a value", "filepath: /a: b\nincludes: x\n",
       false},
      {"trailing colon", "filepath: /a:\nincludes: x\n", false},
      {"colon inside a word", "filepath: C:/x\nincludes: a:b\n", true},
      {"hash inside a word", "filepath: /a#b\nincludes: x#\n", true},
      {"space and hash start a comment", "filepath: /a  # c\nincludes: x #\n",
       true},
      {"comment after a bare key", "filepath: /a\nincludes: # none\n", true},
      {"indented line folds into the value",
       "filepath: /a\n  /b\nincludes: x\n", false},
      {"indented comment", "filepath: /a\n  # c\nincludes: x\n", false},
      {"lone CR", "filepath: /a\rincludes: x\n", false},
      {"two lone CRs, an empty line between", "filepath: a\r\rincludes: b", false},
      {"CR LF is one break", "filepath: /a\r\nincludes: x\r\n", true},
      {"CR at the end", "filepath: /a\nincludes: x\r", false},
      {"NEL", "filepath: /a\xC2\x85z\nincludes: x\n", false},
      {"LS", "filepath: /a\xE2\x80\xA8z\nincludes: x\n", false},
      {"PS", "filepath: /a\xE2\x80\xA9z\nincludes: x\n", false},
      {"BOM at the start",
       "\xEF\xBB\xBF"
       "filepath: /a\nincludes: x\n",
       true},
      {"BOM inside a value", "filepath: /a\xEF\xBB\xBFz\nincludes: x\n", false},
      {"BOM at a later line's start", "filepath: /a\n\xEF\xBB\xBFincludes: x\n",
       false},
      {"UTF-8 in a value",
       "filepath: /\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"
       "includes: x\n",
       true},
      {"invalid UTF-8", "filepath: /a\xC3(\nincludes: x\n", false},
      {"overlong UTF-8", "filepath: /a\xC0\xAF\nincludes: x\n", false},
      {"surrogate", "filepath: /a\xED\xA0\x80\nincludes: x\n", false},
      {"C1 control", "filepath: /a\xC2\x80\nincludes: x\n", false},
      {"C0 control", "filepath: /a\x01\nincludes: x\n", false},
      {"NUL byte", std::string("filepath: /a\0b\nincludes: x\n", 27), false},
      {"DEL", "filepath: /a\x7F\nincludes: x\n", false},
      {"anchor", "filepath: &a /a\nincludes: x\n", false},
      {"tag", "filepath: !t /a\nincludes: x\n", false},
      {"alias", "filepath: *a\nincludes: x\n", false},
      {"literal block", "filepath: |\n  /a\nincludes: x\n", false},
      {"folded block", "filepath: >\n  /a\nincludes: x\n", false},
      {"sequence entry", "filepath: /a\nincludes:\n- x\n", false},
      {"sequence as the document", "- filepath: /a\n", false},
      {"complex key", "? filepath\n: /a\nincludes: x\n", false},
      {"reserved at", "filepath: @a\nincludes: x\n", false},
      {"reserved backquote", "filepath: `a\nincludes: x\n", false},
      {"directive", "%YAML 1.1\n---\nfilepath: /a\nincludes: x\n", false},
      {"percent inside a value", "filepath: /a%20\nincludes: x\n", true},
      {"flow sequence", "filepath: [a]\nincludes: x\n", false},
      {"brackets inside a value", "filepath: /a[1]{2},3\nincludes: x\n", true},
      {"quoted and plain keys are one key", "'filepath': /a\n\"includes\": x\n",
       true},
      {"quoted values", "filepath: '/a # b: c'\nincludes: \"x;y\"  # c\n",
       true},
      {"empty quoted value", "filepath: ''\nincludes: \"\"\n", true},
      {"empty value", "filepath:\nincludes:\n", true},
      {"single-quote escape", "filepath: 'it''s'\nincludes: x\n", false},
      {"escapes",
       "filepath: \"/a\\tb\\\"c\\\\d\\/e\\0\\a\\b\\v\\f\\r\\n\\e\\ \\N\\_\\L\\P\"\n"
       "includes: \"\\x41\\xe9\\u00E9\\uFFFE\\U0001F600\\u0000;\\\\\"  # c\n",
       true},
      {"an escaped quote, then the closing one", "filepath: \"\\\"\"\nincludes: x\n",
       true},
      {"an escape in a single-quoted value", "filepath: '/a\\tb'\nincludes: x\n",
       true},
      {"an escape in a key", "\"file\\u0070ath\": /a\nincludes: x\n", false},
      {"an unknown escape", "filepath: \"/a\\qb\"\nincludes: x\n", false},
      {"an escaped single quote", "filepath: \"/a\\'b\"\nincludes: x\n", false},
      {"an escape of a surrogate", "filepath: \"\\uD800\"\nincludes: x\n", false},
      {"an escape past U+10FFFF", "filepath: \"\\U00110000\"\nincludes: x\n",
       false},
      {"too few hex digits", "filepath: \"\\u12\"\nincludes: x\n", false},
      {"a bad hex digit", "filepath: \"\\x4g\"\nincludes: x\n", false},
      {"an escaped line break", "filepath: \"/a\\\n  b\"\nincludes: x\n", false},
      {"an escape at the text's end", "filepath: x\nincludes: \"\\", false},
      {"text after a closing quote", "filepath: '/a'b\nincludes: x\n", false},
      {"duplicate requested key", "filepath: /a\nincludes: x\nfilepath: /b\n",
       false},
      {"duplicate key in two spellings",
       "filepath: /a\n'filepath': /b\nincludes: x\n", false},
      {"duplicate key not requested",
       "filepath: /a\nother: 1\nother: 2\nincludes: x\n", false},
      {"other keys are ignored", "other: 1\nfilepath: /a\nincludes: x\n", true},
      {"missing key", "filepath: /a\n", false},
      {"key of the longest simple-key length",
       "filepath: /a\nincludes: x\n" + longKey + ": v\n", true},
      {"key past libyaml's simple-key limit",
       "filepath: /a\nincludes: x\n" + tooLongKey + ": v\n", false},
      {"space before the colon", "filepath : /a\nincludes: x\n", false},
      {"space inside a key", "file path: 1\nfilepath: /a\nincludes: x\n", true},
      {"no space after the colon", "filepath:/a\nincludes: x\n", false},
      {"document end, then a document start",
       "filepath: /a\nincludes: x\n...\n# c\n---\nfilepath: /b\nincludes: "
       "y\n...\n",
       true},
      {"document end, then a bare document",
       "filepath: /a\nincludes: x\n...\nfilepath: /b\nincludes: y\n", false},
      {"two document ends", "filepath: /a\nincludes: x\n...\n...\n", false},
      {"document end first", "...\nfilepath: /a\nincludes: x\n", false},
      {"a scalar as the document", "just text\n", false},
      {"plain value starting with a dash", "filepath: -a\nincludes: x\n",
       false},
      {"document start glued to text", "---x: 1\nfilepath: /a\nincludes: x\n",
       false},
      // Documents written as JSON objects.
      {"an object after each marker",
       "--- {\"filepath\": \"/a\", \"includes\": \"/i;/j\"}\n"
       "--- {\"includes\": \"x\", \"other\": \"1\", \"filepath\": \"/b\"}\n",
       true},
      {"an object without spaces, no final line break",
       "--- {\"filepath\":\"/a\",\"includes\":\"x\"}", true},
      {"single quotes, spaces and a comment",
       "---   {  'filepath': '/a' ,  \"includes\":   'x'  }  # c\n", true},
      {"an object of many lines",
       "---\n{\n  \"filepath\": \"/a\",\n  \"includes\": \"x\"\n}\n"
       "---\n{\n  # c\n\n  \"filepath\": \"/b\" # c\n  , \"includes\": \"y\"\n  }\n",
       true},
      {"pairs and the brace at column 0",
       "{\n\"filepath\": \"/a\",\n\"includes\": \"x\"\n}\n", true},
      {"the first document without a marker",
       "{\"filepath\": \"/a\", \"includes\": \"x\"}\n"
       "---\nfilepath: /b\nincludes: y\n",
       true},
      {"objects ended by markers",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"}\n...\n# c\n"
       "--- {\"filepath\": \"/b\", \"includes\": \"y\"}\n...\n",
       true},
      {"flow indicators inside quotes",
       "--- {\"filepath\": \"/a,{b}[c]: d # e\", \"includes\": \"\"}\n", true},
      {"an empty object", "--- {}\n", false},
      {"a comma before the closing brace",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\",}\n", false},
      {"plain scalars in an object",
       "--- {filepath: /a, includes: /i;/j}\n--- {\"filepath\": /b , includes: "
       "\"y\" }\n--- {file path: /c d, filepath: /e ,\n  includes: z}\n",
       true},
      {"a plain value that goes on on the next line",
       "{filepath: /a\n  /b, includes: x}\n", false},
      {"a plain value at a line's end",
       "{filepath: /a\n  , includes: x}\n", false},
      {"no space after a plain key's colon", "{filepath:/a, includes: x}\n",
       false},
      {"a colon in a plain value", "{filepath: a:b, includes: x}\n", false},
      {"a comment after a plain value", "{filepath: /a #c\n, includes: x}\n",
       false},
      {"an empty value in an object", "{filepath: , includes: x}\n", false},
      {"a quote in a plain value", "{filepath: it's, includes: x}\n", false},
      {"an anchor in an object", "{filepath: &a /a, includes: x}\n", false},
      {"a key without a value", "{filepath, includes: x}\n", false},
      {"an end marker inside an object", "{filepath: /a,\n...\nincludes: x}\n",
       false},
      {"escapes in an object",
       "--- {\"filepath\": \"\\/\\u00e9\\\"\", \"includes\": \"x\"}\n", true},
      {"an escape in an object's key",
       "--- {\"file\\u0070ath\": \"/a\", \"includes\": \"x\"}\n", false},
      {"text after the closing brace",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"} y\n", false},
      {"an object as a key",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"}: y\n", false},
      {"a pair after an object",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"}\nother: 1\n", false},
      {"a second object in a document",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"}\n{\"o\": \"p\"}\n",
       false},
      {"an object after pairs", "filepath: /a\n{\"includes\": \"x\"}\n", false},
      {"an object never closed",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\"\n", false},
      {"an object's value on the next line",
       "{\"filepath\":\n \"/a\", \"includes\": \"x\"}\n", false},
      {"a space before an object's colon",
       "{\"filepath\" : \"/a\", \"includes\": \"x\"}\n", false},
      {"a key missing from an object", "--- {\"filepath\": \"/a\"}\n", false},
      {"a duplicate key in an object",
       "--- {\"filepath\": \"/a\", 'filepath': \"/b\", \"includes\": \"x\"}\n",
       false},
      {"nested objects and sequences of a key not asked for",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"o\": {\"p\": \"q\", "
       "\"r\": {\"s\": [1, {\"t\": [[], {}]}], \"u\":\"\\u00e9\"}}}\n"
       "--- {filepath: /b, o: {p: -1, 'r s': [-O2, [a b]]}, includes: y}\n",
       true},
      {"nested objects over lines",
       "{\n  \"filepath\": \"/a\",\n  \"options\": {\n    \"o\": {  # c\n"
       "      \"p\": [\n        \"1\"\n      ]\n    }\n  },\n  \"includes\": \"x\"\n}\n",
       true},
      {"a repeated key in a nested object",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"o\": {\"p\": 1, "
       "\"p\": 2}}\n",
       true},
      {"a flow mapping as a pair's value and as block entries",
       "filepath: /a\noptions: {o: 2, p: [a, {q: r}]}  # c\nincludes: x\n"
       "targets:\n- {name: t, deps: [a]}\n-  [a, b]\n", true},
      {"a collection nested past the bound",
       "filepath: /a\nincludes: x\nf: [[[[[[[[[a]]]]]]]]]\n", false},
      {"a mapping of a key asked for",
       "filepath: /a\nincludes: {a: b}\n", false},
      {"a key without a value in a nested object",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"o\": {\"p\"}}\n",
       false},
      {"an empty value in a nested object",
       "filepath: /a\nincludes: x\no: {p: }\n", false},
      {"a nested value on the next line",
       "{\"filepath\": \"/a\", \"includes\": \"x\", \"o\": {\"p\":\n1}}\n",
       false},
      {"a trailing comma in a nested object",
       "filepath: /a\nincludes: x\no: {p: q,}\n", false},
      {"a collection as a nested key",
       "filepath: /a\nincludes: x\no: {[p]: q}\n", false},
      {"a plain nested key glued to its value",
       "filepath: /a\nincludes: x\no: {p:q}\n", false},
      {"a pair's collections over indented lines",
       "filepath: /a\no: {p: q,  # c\n\n# c\n   r: [s,\n t]}  # c\nflags: [-O2,\n  -g]\n"
       "includes: x\n", true},
      {"a pair's collection going on at column 0",
       "filepath: /a\no: {p: q,\nr: s}\nincludes: x\n", false},
      {"a marker inside a pair's collection",
       "filepath: /a\nincludes: x\no: [a,\n---\n b]\n", false},
      {"a pair's collection left open", "filepath: /a\nincludes: x\no: [a,\n b,\n",
       false},
      {"text after a pair's collection closes on a later line",
       "filepath: /a\nincludes: x\no: [a,\n b] c\n", false},
      {"a nested object left open",
       "{\"filepath\": \"/a\", \"includes\": \"x\", \"o\": {\"p\": [1]\n", false},
      {"a block mapping as a pair's value",
       "filepath: /a\noptions:\n  o: 2\n  'p q': -O2  # c\n\n# c\n  r: [a, {b: c}]\n"
       "includes: x\n---\noptions:\n    o: \"\\/\"\nfilepath: /b\nincludes: y\n", true},
      {"a block mapping's pairs at two columns",
       "filepath: /a\nincludes: x\no:\n  p: 1\n   q: 2\n", false},
      {"a block mapping's value that goes on on the next line",
       "filepath: /a\nincludes: x\no:\n  p: 1\n    2\n", false},
      {"a block mapping nested in a block mapping",
       "filepath: /a\nincludes: x\no:\n  p:\n    q: 1\n", false},
      {"an entry after a block mapping's pairs",
       "filepath: /a\nincludes: x\no:\n  p: 1\n  - q\n", false},
      {"a block mapping of a key asked for",
       "filepath: /a\nincludes:\n  p: 1\n", false},
      {"a block mapping's pair at column 0 is the document's",
       "filepath: /a\no:\nincludes: x\n", true},
      {"a marker inside an object",
       "{\"filepath\": \"/a\",\n---\n\"includes\": \"x\"}\n", false},
      {"a comment glued to a comma",
       "{\"filepath\": \"/a\",# c\n\"includes\": \"x\"}\n", false},
      {"an object glued to the marker",
       "---{\"filepath\": \"/a\", \"includes\": \"x\"}\n", false},
      {"flags as a sequence in an object",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"flags\": [\"-O2\", "
       "\"-DA=\\\"b\\\"\"]}\n"
       "--- {\"flags\": [], \"filepath\": \"/b\", \"includes\": \"y\"}\n"
       "--- {filepath: /c, flags: [ a b , 'c' ,d ], includes: z}\n",
       true},
      {"a sequence over lines in an object",
       "{\n  \"filepath\": \"/a\",\n  \"flags\": [\n    \"-O2\",  # c\n"
       "    \"-g\"\n  ]\n  , \"includes\": \"x\"\n}\n",
       true},
      {"a sequence as a pair's value",
       "filepath: /a\nflags: [\"-O2\", g]  # c\nincludes: x\nempty: []\n",
       true},
      {"flags written plain in a sequence",
       "filepath: /a\nincludes: x\nf: [-O2, --std=c17 ,-I/a b]\n", true},
      {"a dash alone in a sequence", "filepath: /a\nincludes: x\nf: [-]\n",
       false},
      {"a dash and a space in a sequence",
       "filepath: /a\nincludes: x\nf: [- a]\n", false},
      {"a block sequence of flags",
       "filepath: /a\nflags:\n- -O2\n- \"-g\"  # c\n- 'x y'\nincludes: x\n", true},
      {"an indented block sequence among comments and blank lines",
       "filepath: /a\nflags:\n  - -O2\n\n# c\n  - -g\nincludes: x\n---\n"
       "flags:\n- a\nfilepath: /b\nincludes: y\n",
       true},
      {"block entries at two columns",
       "filepath: /a\nincludes: x\nf:\n  - a\n- b\n", false},
      {"a block entry that goes on on the next line",
       "filepath: /a\nincludes: x\nf:\n- a\n  b\n", false},
      {"a nested block sequence", "filepath: /a\nincludes: x\nf:\n- - a\n",
       false},
      {"an empty block entry", "filepath: /a\nincludes: x\nf:\n- # c\n", false},
      {"a mapping in a block entry", "filepath: /a\nincludes: x\nf:\n- a: b\n",
       false},
      {"a block entry after a value", "filepath: /a\nincludes: x\nf: ''\n- a\n",
       false},
      {"a block entry after the sequence ended",
       "filepath: /a\nf:\n- a\nincludes: x\n- b\n", false},
      {"a block entry that starts the next document",
       "filepath: /a\nincludes: x\nf:\n---\n- b\n", false},
      {"a sequence of a key asked for",
       "--- {\"filepath\": \"/a\", \"includes\": [\"x\"]}\n", false},
      {"a mapping in a sequence",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"f\": [\"a\": b]}\n",
       false},
      {"a trailing comma in a sequence",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"f\": [a, ]}\n",
       false},
      {"an empty item in a sequence",
       "filepath: /a\nincludes: x\nf: [a,,b]\n", false},
      {"a plain item that goes on on the next line",
       "{\"filepath\": \"/a\", \"includes\": \"x\", \"f\": [a\n]}\n", false},
      {"a refused escape in a sequence",
       "--- {\"filepath\": \"/a\", \"includes\": \"x\", \"f\": [\"\\q\"]}\n",
       false},
      {"a sequence left open", "--- {\"filepath\": \"/a\", \"includes\": \"x\", "
       "\"f\": [\"a\"\n", false},
      {"a marker inside a sequence",
       "{\"filepath\": \"/a\", \"includes\": \"x\", \"f\": [\n---\n]}\n",
       false},
      {"text after a pair's sequence", "filepath: /a\nincludes: x\nf: [a] b\n",
       false},
      {"a comment glued to a sequence", "filepath: /a\nincludes: x\nf: [a]# c\n",
       false},
      {"a sequence that repeats a key",
       "filepath: /a\nincludes: x\nf: [a]\nf: [b]\n", false},
      {"an object after an end marker",
       "filepath: /a\nincludes: x\n...\n{\"filepath\": \"/b\", \"includes\": "
       "\"y\"}\n",
       false},
  };
  for (const TrapRow &row : rows) {
    SCOPED_TRACE(row.name);
    // New for each row, so that places from one text cannot leak into the next comparison.
    ozmet::fuzz::ValuePlaces places;
    // The first reading sees the whole text at once and sets the standard for the readings in
    // pieces below.
    const std::optional<Documents> plain = readPlain(row.text, &places);
    // An EXPECT and not an ASSERT, so one wrong row does not hide the rest of the table. The code
    // below goes by what was actually read, not by the flag in the row.
    EXPECT_EQ(plain.has_value(), row.plain);
    // Read in pieces, from one byte on, the text reads the same.
    for (const std::size_t pieceBytes : {1, 2, 3, 7, 64, 4096}) {
      // A failure names the piece size beside the row. Sizes of 1, 2 and 3 bytes put a boundary
      // inside every marker, CR LF pair and character of several bytes.
      SCOPED_TRACE(pieceBytes);
      // The source gets half the reader's size plus one, so the two numbers differ from 3 on: 7
      // gives 4, 64 gives 33 and 4096 gives 2049. The added one keeps it from ever being 0, as 1 /
      // 2 would be.
      ozmet::fuzz::PieceSource source(row.text, pieceBytes / 2 + 1);
      Documents inPieces;
      ozmet::fuzz::ValuePlaces piecePlaces;
      // In pieces the outcome has more than two values. The source gives the same text throughout,
      // so only "read" and "refused" are right here, and which one must match the reading of the
      // whole text.
      EXPECT_EQ(ozmet::fuzz::readWithPlainReaderInPieces(
                    source, pieceBytes, inPieces, &piecePlaces),
                row.plain ? PlainReading::read : PlainReading::refused);
      if (plain) {
        EXPECT_EQ(inPieces, *plain);
        // The places must count from the start of the text and not from the start of a piece, or
        // they would differ from the first reading.
        EXPECT_EQ(piecePlaces, places);
      }
    }
    // A refused text has no documents to compare, and the general reader may well take it or
    // report an error.
    if (!plain)
      continue;
    const ozmet::fuzz::InputReading reading =
        ozmet::fuzz::readWithInput(row.text, true);
    // The plain reader must never take a text that the general reader finds wrong, such as one
    // with a repeated key: that would hide the error.
    EXPECT_FALSE(reading.failed);
    EXPECT_EQ(*plain, reading.documents);
    // Equal documents are not enough. The places of the values must match as well, so that it
    // makes no difference to a caller which reader was used.
    EXPECT_EQ(places, reading.places);
  }
}

// A text whose second reading differs from the first gives only the
// documents that lie before the first read that changed; one that cannot
// be read gives what was read before.
TEST(PlainDocumentsTest, ATextThatChangesBetweenItsReadingsIsTold) {
  // Forty documents of 31 bytes for the one-digit numbers and 32 for the others, 1270 bytes in
  // all. The number in the path tells which document was visited.
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "---\nfilepath: /f" + std::to_string(i) + "\nincludes: /i\n";
  struct Row {
    const char *name;
    // Where the later reading begins to differ, as a byte offset. The largest std::size_t lies
    // past any text and so stands for no change.
    std::size_t changeAt;
    // What the text holds from that offset on, to its end: nothing for the text that is cut short,
    // the whole text with another first byte for the change at 0.
    std::string changed;
    PlainReading outcome;
  };
  // The start of the fortieth document, byte 1238. Cutting there leaves a text that is plain in
  // itself, so only the comparison with the first reading can tell that something is missing.
  const std::size_t lastDocument = text.rfind("---");
  // The changed texts are not all refusable: the cut one and the grown one are plain from start to
  // end. They must still be told as changed, because the documents no longer match what the first
  // reading saw.
  const Row rows[] = {
      {"unchanged", std::size_t(-1), "", PlainReading::read},
      {"a byte changed near the end", text.size() - 3, "X\n",
       PlainReading::changed},
      {"a control byte at the start", 0, "\x01" + text.substr(1),
       PlainReading::changed},
      {"cut short", lastDocument, "", PlainReading::changed},
      {"grown", text.size(), "---\nfilepath: /g\nincludes: /i\n",
       PlainReading::changed},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Pieces of 64 bytes, two documents each: every document that ends
    // before the read of the changed bytes is visited, none after.
    ozmet::fuzz::PieceSource source(text, 64, row.changeAt, row.changed);
    // Filled as the documents are visited, so after a change it holds those that were handed out
    // before the reader noticed.
    Documents documents;
    EXPECT_EQ(ozmet::fuzz::readWithPlainReaderInPieces(source, 64, documents),
              row.outcome);
    // A document is visited at the "---" line after it; the reads of two
    // pieces before the changed one are surely checked.
    std::size_t surely = 0;
    // The two numbers are bounds, since the test does not fix exactly when the reader compares
    // what it reads. For the text cut at 1238 they come to 34 and 38.
    std::size_t atMost = 0;
    // The search starts at 1 to pass over the marker that opens the first document. Each marker
    // found after that closes the document before it.
    for (std::size_t next = text.find("---", 1); next != std::string::npos;
         next = text.find("---", next + 1)) {
      // Adds 1 when the condition holds. The 4 is the marker with its line feed and the 128 is two
      // pieces of 64 bytes. Document /f33 is closed by the marker at 1078, and 1078 + 4 + 128 =
      // 1210 is below 1238, so it counts; the next marker, at 1110, gives 1242 and does not.
      surely += next + 4 + 128 <= row.changeAt;
      // The same without the allowance for two pieces: a document whose closing marker ends past
      // the change cannot have been visited. The marker at 1206 still counts for 1238, the one at
      // 1238 does not.
      atMost += next + 4 <= row.changeAt;
    }
    // The last document has no marker after it, so the loop above finds only 39. Without a change
    // all 40 must be there.
    if (row.outcome == PlainReading::read)
      surely = atMost = 40;
    // Fewer would mean that documents were held back although the bytes they come from had been
    // checked.
    EXPECT_GE(documents.size(), surely);
    // More would mean that a document was handed out after the read that changed.
    EXPECT_LE(documents.size(), atMost);
    // The visited documents have to be the first ones, in order and without a gap.
    for (std::size_t i = 0; i < documents.size(); ++i)
      EXPECT_EQ(documents[i].first, "/f" + std::to_string(i));
  }

  // The state of a source whose read fails at a chosen call; the callbacks reach it through their
  // context pointer.
  struct Failing {
    std::size_t reads = 0;
    std::size_t failAt;
  };
  // Once the very first read fails, and once the fourth, after three reads have delivered 15
  // bytes.
  for (const std::size_t failAt : {std::size_t(0), std::size_t(3)}) {
    // A new state for each round, so the count of reads starts at 0 again.
    Failing failing{0, failAt};
    // Both callbacks are lambdas without captures, so they convert to function pointers, and the
    // last member is the context they are given. The object must outlive the call below.
    const PlainTextSource source{
        [](char *into, std::size_t size, void *context) {
          auto &source = *static_cast<Failing *>(context);
          // The old count is compared and then raised, so failAt counts from 0: with 3, three
          // reads succeed and the fourth reports the failure.
          if (source.reads++ == source.failAt)
            return kPlainReadFailed;
          // At most 5 bytes a call and never more than the buffer holds. A reader has to cope with
          // reads that are shorter than it asked for.
          const std::size_t count = std::min<std::size_t>(size, 5);
          // The text is one comment line that never ends. There is nothing in it to refuse and no
          // end to reach, so only the failed read can stop the reader.
          std::memset(into, '#', count);
          return count;
        },
        [](void *) { return true; }, &failing};
    // The outcome has to be "failed" and not "refused": after a refusal a caller would turn to the
    // general reader, although the text could not be read at all. The visitor does nothing,
    // because no document can come out of a comment.
    EXPECT_EQ(readPlainDocuments(source, {StringRef("filepath")},
                                 [](ArrayRef<StringRef>, ArrayRef<PlaceRange>,
                                    void *) {},
                                 [](void *) {}, nullptr),
              PlainReading::failed);
  }
}

TEST(PlainDocumentsTest, GivesTheValuesOfEachDocumentInFileOrder) {
  // The first document writes includes before filepath and the second leaves includes empty. The
  // quotes and the comment must not be part of the values, and the colon in "C:/x y" is allowed
  // within quotes.
  const std::optional<Documents> plain =
      readPlain("includes: '/i;/j'\nfilepath: /a/b # c\n---\n"
                "filepath: \"C:/x y\"\nincludes:\n");
  // An ASSERT, since the optional is read through on the next line.
  ASSERT_TRUE(plain.has_value());
  // The path comes first in each pair whatever the order in the text; an empty value gives an
  // empty string and not a missing one.
  EXPECT_EQ(*plain, (Documents{{"/a/b", "/i;/j"}, {"C:/x y", ""}}));
}

// From a start place on, only what follows is read, every place counted
// from it; where the run stops is told as for a whole text.
TEST(PlainDocumentsTest, ReadsFromAStartPlaceOn) {
  // Of three documents only the middle one is plain: the others give filepath a sequence and a
  // mapping. Starting at the second marker leaves the first out of sight, so its sequence cannot
  // cause a refusal.
  const std::string text = "filepath: [x]\nincludes: /i\n"
                           "---\nfilepath: /a\nincludes: /j\n"
                           "---\nfilepath: {b}\nincludes: /k\n";
  const Place start{27, 3, 1};
  const Place refused{57, 6, 1};
  struct Visited {
    Documents documents;
    std::vector<PlaceRange> filePaths;
  };
  // Wraps the call so that the tests below differ only in the text, the start and whether a prefix
  // is wanted. The same Visited is passed each time, so documents from several readings add up.
  const auto read = [&](StringRef from, Place at, PlainPrefix *prefix,
                        Visited &visited) {
    return readPlainDocuments(
        from, {StringRef("filepath"), StringRef("includes")},
        [](ArrayRef<StringRef> values, ArrayRef<PlaceRange> places,
           void *context) {
          // The lambda captures nothing; this name hides the outer parameter and is filled from
          // the context pointer.
          auto &visited = *static_cast<Visited *>(context);
          // The values come in the order in which the keys were asked for, not in file order, so 0
          // is filepath and 1 is includes. They are copied, because a view is not meant to be kept
          // past the visit.
          visited.documents.emplace_back(values[0].str(), values[1].str());
          visited.filePaths.push_back(places[0]);
        },
        &visited, nullptr, prefix, at);
  };
  Visited visited;
  PlainPrefix prefix{0, {}};
  // False because of the third document. The prefix still tells how far the text was plain: one
  // document, ending where the refused one's marker stands.
  EXPECT_FALSE(read(text, start, &prefix, visited));
  EXPECT_EQ(prefix.documents, 1u);
  EXPECT_EQ(prefix.end, refused);
  // The same text cut at that place reads without a refusal. This is how the prefix is meant to be
  // used: the part before its end goes to this reader, the rest elsewhere.
  EXPECT_TRUE(read(StringRef(text).take_front(refused.offset), start,
                   nullptr, visited));
  // One entry after two readings: the refused one visited nothing, not even the good document it
  // had passed.
  EXPECT_EQ(visited.documents, (Documents{{"/a", "/j"}}));
  EXPECT_EQ(visited.filePaths,
            (std::vector<PlaceRange>{{{41, 4, 11}, {43, 4, 13}}}));
  // Refused at once, the run ends where it starts; past the text's end
  // there is nothing to read.
  EXPECT_FALSE(read(text, refused, &prefix, visited));
  EXPECT_EQ(prefix.documents, 0u);
  EXPECT_EQ(prefix.end, refused);
  // A start behind the last byte is allowed and counts as an empty rest, which reads without a
  // refusal. The number of documents therefore stays at 1.
  EXPECT_TRUE(read(text, {text.size() + 5, 9, 1}, nullptr, visited));
  EXPECT_EQ(visited.documents.size(), 1u);
}

// The count comes once, before the first document, and is the number of
// documents visited; a refused text gets neither.
TEST(PlainDocumentsTest, CountsTheDocumentsBeforeVisitingThem) {
  // For a refused text the number is 0, because it stands for the documents visited and not for
  // those that could have been read.
  struct Row {
    const char *text;
    bool plain;
    std::size_t documents;
  };
  // In the fourth row two markers in a row enclose an empty document, which is not counted, so
  // three remain. The last row has a good document before the refused one, and even that one is
  // neither counted nor visited.
  const Row rows[] = {
      {"", true, 0},
      {"---\n---\n# c\n...\n", true, 0},
      {"filepath: /a\nincludes: x\n", true, 1},
      {"---\nfilepath: /a\nincludes: x\n---\n---\nfilepath: /a\nincludes: y\n"
       "...\n---\nfilepath: /b\nincludes: z\n",
       true, 3},
      {"filepath: /a\nincludes: x\n---\nfilepath: [b]\nincludes: y\n", false,
       0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    // Shared by the two callbacks below, which get it as their context. The counts are a vector so
    // that a second call would be noticed.
    struct Calls {
      std::vector<std::size_t> counts;
      std::size_t visitedBeforeCount = 0;
      std::size_t visited = 0;
    } calls;
    const auto visit = [](ArrayRef<StringRef>, ArrayRef<PlaceRange>,
                          void *context) {
      auto &calls = *static_cast<Calls *>(context);
      // Adds 1 for a visit that comes while no count has been given yet; this has to stay at 0.
      calls.visitedBeforeCount += calls.counts.empty();
      ++calls.visited;
    };
    const auto count = [](std::size_t documents, void *context) {
      // Keeps the number from each call and does not just overwrite the last one.
      static_cast<Calls *>(context)->counts.push_back(documents);
    };
    // The visitor and the count callback share one context pointer, which is why both cast it to
    // Calls.
    EXPECT_EQ(readPlainDocuments(row.text,
                                 {StringRef("filepath"), StringRef("includes")},
                                 visit, &calls, count),
              row.plain);
    // Exactly one call for a text that is taken, even if it has no documents and the number is 0;
    // no call at all for a refused one.
    EXPECT_EQ(calls.counts,
              row.plain ? std::vector<std::size_t>{row.documents}
                        : std::vector<std::size_t>{});
    // The number announced and the visits made are compared with the same field, so they must
    // agree with each other too.
    EXPECT_EQ(calls.visited, row.documents);
    EXPECT_EQ(calls.visitedBeforeCount, 0u);
  }
}

} // namespace
} // namespace trelk::yaml
