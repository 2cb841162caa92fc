/*
 * Checks how a client's JSON becomes typed values: first the envelope, sorted into request,
 * notification, response or invalid, then the params of a position, of initialize, of references
 * and of a workspace symbol query. Rows of JSON text go through a decoder, and the test compares
 * either the decoded value or the exact message of the refusal. The params decoders get the open
 * documents and the encoding of character counts through a DecodeContext, so a document has to be
 * open before a position can lead to it.
 */
#include "ClientProtocol.h"
#include "MemoryFiles.h"
#include "ProtocolJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmet::server {
namespace {

using nlohmann::json;
using trelk::lsp::PositionEncoding;

// json::parse throws on text that is not JSON, so a mistyped row ends its test with an exception
// and is not taken for a decoder's refusal.
json parsed(const char *text) { return json::parse(text); }

// The kind hangs on the method and the id together: a string method with a usable id is a request,
// without an id a notification. A result or an error makes a response even when the id is true,
// which is then echoed as null. The number 1 and the string "1" get the keys n1 and s1, so the two
// stay apart.
TEST(ClientProtocolTest, EachMessageIsOneKindOfEnvelope) {
  const struct {
    const char *message;
    Message::Kind kind;
    const char *method;
    // The id echoed, as JSON text, and the key that tells ids apart.
    const char *id;
    const char *idKey;
    const char *problem;
  } cases[] = {
      {R"({"id":1,"method":"m"})", Message::Kind::request, "m", "1", "n1", ""},
      {R"({"id":"1","method":"m","params":[]})", Message::Kind::request, "m", R"("1")", "s1", ""},
      {R"({"id":-2,"method":"m"})", Message::Kind::request, "m", "-2", "n-2", ""},
      {R"({"method":"m"})", Message::Kind::notification, "m", "null", "", ""},
      {R"({"id":1,"result":null})", Message::Kind::response, "", "1", "n1", "the message has no method"},
      {R"({"id":1,"error":{}})", Message::Kind::response, "", "1", "n1", "the message has no method"},
      // A method that is no string is no method: refused under the id.
      {R"({"id":7,"method":5})", Message::Kind::invalid, "", "7", "n7", "the message has no method"},
      {R"({"id":7})", Message::Kind::invalid, "", "7", "n7", "the message has no method"},
      {R"({"id":true,"result":1})", Message::Kind::response, "", "null", "", "the message has no method"},
      {R"({"id":1.5,"method":"m"})", Message::Kind::invalid, "", "null", "",
       "the request's id is neither a number nor a string"},
      {R"({"id":null,"method":"m"})", Message::Kind::invalid, "", "null", "",
       "the request's id is neither a number nor a string"},
      {"[1]", Message::Kind::invalid, "", "null", "", "the message has no method"},
      {"3", Message::Kind::invalid, "", "null", "", "the message has no method"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.message);
    // Message gives params as a pointer, so the parsed JSON sits in a local that outlives decoded.
    // It is also searched again below for the expected params.
    const json message = parsed(row.message);
    const Message decoded = decodeMessage(message);
    EXPECT_EQ(decoded.kind, row.kind);
    EXPECT_EQ(decoded.method, row.method);
    EXPECT_EQ(decoded.id.dump(), row.id);
    EXPECT_EQ(decoded.idKey, row.idKey);
    if (decoded.kind == Message::Kind::request || decoded.kind == Message::Kind::notification) {
      // Ends the test on null, before the dereference below.
      ASSERT_NE(decoded.params, nullptr);
      const json *params = tools::findMember(message, "params");
      // Without params the decoder must give an empty object: {"method":"m"} yields {}, while
      // params of [] stay an array.
      EXPECT_EQ(*decoded.params, params ? *params : json::object());
    } else {
      EXPECT_EQ(decoded.problem, row.problem);
    }
  }
}

TEST(ClientProtocolTest, APositionIsAByteOffsetOfTheOpenDocument) {
  Documents documents;
  // "é😀" is 6 bytes, 3 UTF-16 units, 2 code points.
  Document opened = parsedDocument("a\xc3\xa9\xf0\x9f\x98\x80z\nline two\n");
  documents.open(std::move(opened));
  // The outer object is left open here; a row that uses it adds the position and the closing
  // brace.
  const std::string at = R"({"textDocument":{"uri":"file:///w/m.src"},"position":)";
  const struct {
    std::string params;
    PositionEncoding encoding;
    // The offset, or -1 for no open document; ignored when malformed.
    long long offset;
    const char *problem;
  } cases[] = {
      {at + R"({"line":0,"character":4}})", PositionEncoding::utf16, 7, ""},
      {at + R"({"line":0,"character":3}})", PositionEncoding::utf32, 7, ""},
      {at + R"({"line":0,"character":7}})", PositionEncoding::utf8, 7, ""},
      {at + R"({"line":1,"character":99}})", PositionEncoding::utf16, 17, ""},
      {at + R"({"line":9,"character":0}})", PositionEncoding::utf16, 18, ""},
      // The client's %6d is "m": the document is found by its path.
      {R"({"textDocument":{"uri":"file:///w/%6d.src"},"position":{"line":1,"character":1}})",
       PositionEncoding::utf16, 10, ""},
      {R"({"textDocument":{"uri":"file:///w/other.src"},"position":{"line":0,"character":0}})",
       PositionEncoding::utf16, -1, ""},
      {R"({"textDocument":{"uri":"http://w/m.src"},"position":{"line":0,"character":0}})",
       PositionEncoding::utf16, -1, ""},
      {at + R"({"line":-1,"character":0}})", PositionEncoding::utf16, 0,
       "the params need a textDocument's uri and a position"},
      {at + R"({"line":0,"character":-1}})", PositionEncoding::utf16, 0,
       "the params need a textDocument's uri and a position"},
      {at + R"({"line":0,"character":2147483648}})", PositionEncoding::utf16, 0,
       "the params need a textDocument's uri and a position"},
      {at + R"({"line":0}})", PositionEncoding::utf16, 0,
       "the params need a textDocument's uri and a position"},
      {R"({"textDocument":{"uri":1},"position":{"line":0,"character":0}})", PositionEncoding::utf16,
       0, "the params need a textDocument's uri and a position"},
      {"[]", PositionEncoding::utf16, 0, "the params need a textDocument's uri and a position"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.params);
    const auto decoded =
        decodeDocumentPosition(json::parse(row.params), DecodeContext{documents, row.encoding});
    if (*row.problem) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, row.problem);
      continue;
    }
    ASSERT_TRUE(decoded);
    // A uri that names no open document, or no file at all, is not an error: decoding succeeds
    // with a null document, which a caller has to check for.
    if (row.offset < 0) {
      EXPECT_EQ(decoded->document, nullptr);
      continue;
    }
    // Compares addresses: the decoded document is the very one that documents holds.
    EXPECT_EQ(decoded->document, documents.find("/w/m.src"));
    EXPECT_EQ(decoded->offset, static_cast<std::size_t>(row.offset));
  }
}

// The capabilities sit in nested members. None of them lists position encodings, so the encoding
// is UTF-16, the protocol's default.
TEST(ClientProtocolTest, InitializeTakesWhatTheClientCanTake) {
  Documents documents;
  const DecodeContext context{documents, PositionEncoding::utf16};
  const auto decoded = decodeInitialize(
      parsed(R"({"capabilities":{"textDocument":{"hover":{"contentFormat":["plaintext","markdown"]},
                 "definition":{"linkSupport":true},"documentSymbol":{"hierarchicalDocumentSymbolSupport":true}},"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}},
                 "rootUri":"file:///r/%5B1%5D","rootPath":"/ignored",
                 "initializationOptions":{"compilationDatabases":["a.yaml","/b.yaml"]}})"),
      context);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->client.encoding, PositionEncoding::utf16);
  EXPECT_TRUE(decoded->client.markdownHover);
  EXPECT_TRUE(decoded->client.definitionLinks);
  EXPECT_TRUE(decoded->client.hierarchicalSymbols);
  EXPECT_TRUE(decoded->client.watchedFilesRegistration);
  // rootUri goes before rootPath and is percent-decoded, %5B1%5D to [1].
  EXPECT_EQ(decoded->rootPath, std::optional<std::string>("/r/[1]"));
  // The paths stay as the client wrote them: a.yaml is not joined to the root here.
  EXPECT_EQ(decoded->databasePaths, (std::vector<std::string>{"a.yaml", "/b.yaml"}));

  // A rootUri that names no file names no root; rootPath is taken as written.
  EXPECT_EQ(decodeInitialize(parsed(R"({"rootUri":"http://r","rootPath":"/p"})"), context)->rootPath,
            std::nullopt);
  // A null rootUri counts as absent, unlike the http one above, so rootPath is used.
  EXPECT_EQ(decodeInitialize(parsed(R"({"rootUri":null,"rootPath":"p"})"), context)->rootPath,
            std::optional<std::string>("p"));

  // One entry that is no string refuses the whole array, even with a good a.yaml before it.
  const struct {
    const char *params;
    const char *problem;
  } malformed[] = {
      {"[]", "initialize needs an object of params"},
      {"null", "initialize needs an object of params"},
      {R"({"initializationOptions":{"compilationDatabases":"a.yaml"}})",
       "initializationOptions.compilationDatabases is not an array of paths"},
      {R"({"initializationOptions":{"compilationDatabases":["a.yaml",1]}})",
       "initializationOptions.compilationDatabases is not an array of paths"},
  };
  for (const auto &row : malformed) {
    SCOPED_TRACE(row.params);
    const auto refused = decodeInitialize(parsed(row.params), context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, row.problem);
  }
}

// Without a context includeDeclaration is false, but a context that is present must hold a
// boolean: both {} and the number 1 are refused. A good context does not make up for a missing
// position.
TEST(ClientProtocolTest, ReferencesAndWorkspaceSymbolParams) {
  Documents documents;
  documents.open(parsedDocument("ab = 1\n"));
  const DecodeContext context{documents, PositionEncoding::utf16};
  // Ends before the outer closing brace, so a row can add a context member or close the object at
  // once.
  const std::string at = R"({"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":1})";
  const struct {
    std::string params;
    std::optional<bool> includeDeclaration; // absent when malformed
    const char *problem;
  } cases[] = {
      {at + "}", false, ""},
      {at + R"(,"context":{"includeDeclaration":true}})", true, ""},
      {at + R"(,"context":{}})", std::nullopt, "the params' context does not say includeDeclaration"},
      {at + R"(,"context":{"includeDeclaration":1}})", std::nullopt,
       "the params' context does not say includeDeclaration"},
      {R"({"context":{"includeDeclaration":true}})", std::nullopt,
       "the params need a textDocument's uri and a position"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.params);
    const auto decoded = decodeReferences(json::parse(row.params), context);
    // Checked before the branch, so that below neither the error nor the optional is read when it
    // is absent.
    ASSERT_EQ(bool(decoded), row.includeDeclaration.has_value());
    if (!decoded) {
      EXPECT_EQ(decoded.error().message, row.problem);
      continue;
    }
    EXPECT_EQ(decoded->includeDeclaration, *row.includeDeclaration);
    EXPECT_EQ(decoded->place.document, documents.find("/w/m.src"));
    EXPECT_EQ(decoded->place.offset, 1u);
  }
  // The raw string leaves the escape to the JSON parser, which turns it into the UTF-8 bytes c3
  // a9.
  EXPECT_EQ(decodeWorkspaceSymbol(json::parse(R"({"query":"a\u00e9"})"), context)->query, "a\xc3\xa9");
  for (const char *params : {"{}", R"({"query":null})", "[]"}) {
    SCOPED_TRACE(params);
    const auto refused = decodeWorkspaceSymbol(json::parse(params), context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the params need a query");
  }
}

} // namespace
} // namespace ozmet::server
