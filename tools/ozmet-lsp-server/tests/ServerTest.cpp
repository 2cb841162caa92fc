/*
 * Feeds JSON-RPC message bodies to a language server and compares what it sends back, as exact
 * text in the earlier tests and as parsed JSON in the database tests. A body goes in through
 * receive, handleReceived or handleIdle collects the outgoing bodies, and the exchange helpers
 * join or parse them for the expectation. Files, clock and database reader come in through
 * ServerOptions, so a test decides what the disk holds and when time moves, while one test
 * rewrites a real file in a temporary folder. A server keeps its state between messages: it must
 * be initialized before it answers requests, and rows that share one server depend on the rows
 * before them.
 */
#include "MemoryFiles.h"
#include "Connection.h"
#include "Server.h"

#include "trelk/lsp/Logger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ozmet::server {
namespace {

ServerOptions optionsWith(std::map<std::string, std::string> files) {
  ServerOptions options;
  options.workingDirectory = "/w";
  options.files = tools::memoryFileSystem(std::move(files));
  return options;
}

// What the server sends for `body`, one message a line.
std::string exchange(Server &server, const std::string &body) {
  // Taking a message in and handling it are two steps. A test that needs several messages to be
  // waiting together calls receive itself and handles them afterwards, as the cancellation tests
  // do.
  server.receive(body);
  std::vector<std::string> outgoing;
  server.handleReceived(outgoing);
  std::string sent;
  for (const std::string &message : outgoing)
    sent += (sent.empty() ? "" : "\n") + message;
  // The result is empty when nothing was sent, which is how the tests state that a notification
  // has no answer. The newline goes between messages, never after the last, and compact JSON has
  // no raw newline of its own, so a newline in the result marks where one message ends.
  return sent;
}

// Neither text is owned. A row made with c_str() of a temporary string is valid until the end of
// the full expression, so such rows have to be written inside the call of exchangeAll, as the test
// of included files does. Put into a variable first, they would dangle.
struct Row {
  const char *body;
  const char *sent;
};

// The rows run in order against one server, so a row sees the documents, versions and lifecycle
// state that earlier rows left. A mismatch does not stop the loop, and later failures may
// therefore follow from the first one.
void exchangeAll(Server &server, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    // The comparison sits in a shared helper, where its own location is the same for each row, so
    // the trace names the body that failed.
    SCOPED_TRACE(row.body);
    EXPECT_EQ(exchange(server, row.body), row.sent);
  }
}

// Offers utf-8, which the server takes, so character offsets in tests that start with this body
// count bytes. It declares no support for watching files, which leaves the server to look for
// changes on disk by its clock.
const char *const kInitializeUtf8 =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"general":{"positionEncodings":["utf-16","utf-8"]}}}})";
// The keys stand in alphabetical order because nlohmann::json sorts them, which makes a comparison
// of whole texts stable. OZMET_SERVER_VERSION is joined in by literal concatenation, so it must
// expand to a string literal. A capability added to the server has to be added here too.
const char *const kInitialized =
    R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"completionProvider":{"resolveProvider":false,"triggerCharacters":["\"","/","."]},"definitionProvider":true,"documentLinkProvider":{"resolveProvider":false},"documentSymbolProvider":true,"hoverProvider":true,"positionEncoding":"utf-8","referencesProvider":true,"textDocumentSync":{"change":2,"openClose":true,"save":{"includeText":false}},"workspaceSymbolProvider":true},"serverInfo":{"name":"ozmet-lsp-server","version":")" OZMET_SERVER_VERSION R"("}}})";

// Follows one server from before initialize to after exit. The same kind of message gets a
// different answer in each phase: a request is refused with -32002 before initialize, answered or
// refused on its merits while running, and refused with -32600 after shutdown. A notification that
// cannot be handled is dropped without an answer.
TEST(ServerTest, LifecycleErrorsAndIds) {
  Server server(optionsWith({}));
  // The positions probe how numbers are read: 1.5 is no integer, -1 is below the range, and
  // -2147483649 is one less than the smallest 32-bit integer, so narrowing it unchecked would
  // typically give 2147483647 and pass for a valid offset. An id that is neither number nor string
  // cannot be echoed, hence the null id in that error. A well-formed request for a document that
  // is not open is no error: its result is null.
  exchangeAll(server, {
      {R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{}})",
       R"({"error":{"code":-32002,"message":"the server is not initialized yet"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","text":""}}})",
       ""},
      {"not json", R"({"error":{"code":-32700,"message":"the message is not JSON"},"id":null,"jsonrpc":"2.0"})"},
      {kInitializeUtf8, kInitialized},
      {R"({"jsonrpc":"2.0","id":"again","method":"initialize","params":{}})",
       R"({"error":{"code":-32600,"message":"the server is initialized already"},"id":"again","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"no/such"})",
       R"({"error":{"code":-32601,"message":"unknown method no/such"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"no/such"})", ""},
      {R"({"jsonrpc":"2.0","id":true,"method":"shutdown"})",
       R"({"error":{"code":-32600,"message":"the request's id is neither a number nor a string"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":1.5}}})",
       R"({"error":{"code":-32602,"message":"the params need a textDocument's uri and a position"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":-1,"character":0}}})",
       R"({"error":{"code":-32602,"message":"the params need a textDocument's uri and a position"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":-2147483649}}})",
       R"({"error":{"code":-32602,"message":"the params need a textDocument's uri and a position"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"textDocument/documentLink","params":[]})",
       R"({"error":{"code":-32602,"message":"the params need a textDocument's uri"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5})",
       R"({"error":{"code":-32600,"message":"the message has no method"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"ozmet-register-1","result":null})", ""},
      {R"({"jsonrpc":"2.0","id":6,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///w/closed.src"},"position":{"line":0,"character":0}}})",
       R"({"id":6,"jsonrpc":"2.0","result":null})"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"shutdown"})", R"({"id":-7,"jsonrpc":"2.0","result":null})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"shutdown"})",
       R"({"error":{"code":-32600,"message":"the server is shut down"},"id":8,"jsonrpc":"2.0"})"},
  });
  // Shutdown alone sets no status. The program is to end on the exit notification, so the status
  // stays absent until that arrives.
  EXPECT_EQ(server.exitStatus(), std::nullopt);
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"exit"})"), "");
  // The status is 0 because a shutdown was answered before the exit; the next test has the other
  // outcome.
  EXPECT_EQ(server.exitStatus(), 0);
  // Nothing is handled after exit.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})"), "");
}

// Both orders end with status 1: exit as the very first message, and exit after initialize without
// a shutdown between them. Exit therefore has to be obeyed even before the server is initialized.
TEST(ServerTest, ExitWithoutShutdownGivesOne) {
  // The rows have a fixed length of two, so the one-message sequence is filled up with an empty
  // string, which the loop below skips instead of sending.
  const char *const sequences[][2] = {
      {R"({"jsonrpc":"2.0","method":"exit"})", ""},
      {kInitializeUtf8, R"({"jsonrpc":"2.0","method":"exit"})"},
  };
  for (const auto &sequence : sequences) {
    SCOPED_TRACE(sequence[0]);
    // A server handles nothing after exit, so each sequence needs a new one.
    Server server(optionsWith({}));
    for (const char *body : sequence)
      if (*body)
        exchange(server, body);
    EXPECT_EQ(server.exitStatus(), 1);
  }
}

// Both messages are received before either is handled, so the cancellation finds the request still
// waiting. The outcome is one error under the request's id, and neither cancellation gets an
// answer of its own.
TEST(ServerTest, CancellingAWaitingRequestAnswersItWithRequestCancelled) {
  Server server(optionsWith({}));
  // Handled at once, so id 0 is answered before the cancellation of id 0 below arrives.
  exchange(server, kInitializeUtf8);
  server.receive(R"({"jsonrpc":"2.0","id":"h","method":"shutdown"})");
  server.receive(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":"h"}})");
  // A cancellation of what is not waiting changes nothing.
  server.receive(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":0}})");
  std::vector<std::string> outgoing;
  server.handleReceived(outgoing);
  // Comparing the whole vector also shows that nothing else was sent, neither a result for "h"
  // beside the error nor a reply about id 0.
  EXPECT_EQ(outgoing, std::vector<std::string>{
      R"({"error":{"code":-32800,"message":"the request was cancelled"},"id":"h","jsonrpc":"2.0"})"});
  // The null result shows two things: the id can be used again, and the cancelled shutdown was not
  // carried out. Had it been, this second one would be refused with -32600 as sent to a server
  // that is shut down.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","id":"h","method":"shutdown"})"),
            R"({"id":"h","jsonrpc":"2.0","result":null})");
}

// The rows end the request with id 7 in different ways: no usable method, unknown method, bad
// params, a repeated initialize, and a plain result. Whichever way was taken, the id has to leave
// the set of waiting ids, or a late cancellation would hit the next request with that id.
TEST(ServerTest, AnIdIsForgottenOnceItsRequestIsAnsweredWhateverThePath) {
  Server server(optionsWith({}));
  exchange(server, kInitializeUtf8);
  // Each is answered at once; a cancellation of its id afterwards, or of
  // an id never sent, must not cancel the later request that reuses it.
  const struct {
    // Empty in the last row, which sends no request and so covers a cancellation of an id that is
    // not in use.
    const char *request;
    const char *answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":5})",
       R"({"error":{"code":-32600,"message":"the message has no method"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"no/such"})",
       R"({"error":{"code":-32601,"message":"unknown method no/such"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":{}})",
       R"({"error":{"code":-32602,"message":"the params need a textDocument's uri and a position"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})",
       R"({"error":{"code":-32600,"message":"the server is initialized already"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"textDocument/documentLink","params":{"textDocument":{"uri":"file:///w/closed.src"}}})",
       R"({"id":7,"jsonrpc":"2.0","result":null})"},
      {"", ""},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.request);
    // An empty body must not reach the server, since it would be taken for a message instead of
    // standing for none.
    if (*row.request) {
      EXPECT_EQ(exchange(server, row.request), row.answer);
    }
    // The cancellation is handled on its own here, before the next request is received, so there
    // is nothing it could rightly cancel.
    EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":7}})"), "");
    // A remembered cancellation would show here as error -32800. The null result is the normal
    // answer for a document that is not open, so the row needs no didOpen.
    EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","id":7,"method":"textDocument/documentLink","params":{"textDocument":{"uri":"file:///w/closed.src"}}})"),
              R"({"id":7,"jsonrpc":"2.0","result":null})");
  }
  // A cancellation that arrives with its request still cancels it.
  server.receive(R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})");
  // The shutdown above was received but not handled. This exchange adds the cancellation and then
  // handles both together, which is the case where it must take effect.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":7}})"),
            R"({"error":{"code":-32800,"message":"the request was cancelled"},"id":7,"jsonrpc":"2.0"})");
}

// An offer that cannot be used falls back to utf-16 without an error. That covers an empty array,
// a bare string in place of an array, and an array whose entries are a name in the wrong case, a
// number and a null.
TEST(ServerTest, PositionsCountInTheCheapestEncodingTheClientOffers) {
  // The order of the offer is no preference: utf-8, the library's own
  // count, whenever offered; then utf-32; utf-16 is what every client takes.
  const struct {
    // Raw JSON that is pasted into the initialize body, so a row can offer something other than an
    // array of strings.
    const char *offered;
    const char *chosen;
  } cases[] = {
      {R"(["utf-32","utf-8"])", "utf-8"},
      {R"(["utf-8","utf-32"])", "utf-8"},
      {R"(["utf-16","utf-32"])", "utf-32"},
      {R"(["utf-16"])", "utf-16"},
      {"[]", "utf-16"},
      {R"("utf-8")", "utf-16"},
      {R"(["UTF-8",8,null])", "utf-16"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.offered);
    // The encoding is settled by initialize, and a second initialize is refused, so each row gets
    // its own server.
    Server server(optionsWith({}));
    // The four closing braces end general, capabilities, params and the message, in that order.
    const std::string initialize =
        std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"general":{"positionEncodings":)") +
        row.offered + "}}}}";
    const std::string answer = exchange(server, initialize.c_str());
    // Looks for the one capability under test, so a change to the others does not break this test.
    // The streamed answer shows what was chosen instead.
    EXPECT_NE(answer.find(std::string(R"("positionEncoding":")") + row.chosen + '"'), std::string::npos)
        << answer;
  }
}

TEST(ServerTest, DocumentsAreAnsweredUnderTheClientsUri) {
  // The quoted name "a b.inc" is 9 characters with its quotes and starts at 8, so its link runs
  // from 8 to 17. The name "no.inc" takes 8 and ends at 16. The later change deletes from 1:0 to
  // 2:0, the whole second line with its newline, and so clears the diagnostic; closing publishes
  // an empty list without a version.
  Server server(optionsWith({{"/w/a b.inc", "a\n"}}));
  exchange(server, kInitializeUtf8);
  // The client's URI has a lower-case escape and a needless one.
  exchangeAll(server, {
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/%6d.src","version":3,"text":"include \"a b.inc\"\ninclude \"no.inc\"\n"}}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'no.inc'","range":{"end":{"character":16,"line":1},"start":{"character":8,"line":1}},"severity":1,"source":"ozmet"}],"uri":"file:///w/%6d.src","version":3}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"textDocument/documentLink","params":{"textDocument":{"uri":"file:///w/m.src"}}})",
       R"({"id":1,"jsonrpc":"2.0","result":[{"range":{"end":{"character":17,"line":0},"start":{"character":8,"line":0}},"target":"file:///w/a%20b.inc"}]})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":8}}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"range":{"end":{"character":0,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/a%20b.inc"}})"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":4},"contentChanges":[{"range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}},"text":""}]}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/%6d.src","version":4}})"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///w/m.src"}}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/%6d.src"}})"},
  });
}

// A notification has no answer, so the log is where a refusal can be seen. Each row expects one
// log line and no publication, and the exchange at the end shows that the text is still what
// didOpen gave.
TEST(ServerTest, AnIgnoredNotificationLogsWhyItWasIgnored) {
  Server server(optionsWith({}));
  exchange(server, kInitializeUtf8);
  exchange(server, R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":"x\n"}}})");
  const struct {
    const char *body;
    // The number in the message counts the content changes from 1, so "content change 2" is the
    // second entry of the array.
    const char *logged;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/closed.src","version":2},"contentChanges":[]}})",
       "ignored a didChange of no open document"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":2},"contentChanges":"x"}})",
       "ignored a didChange of file:///w/m.src without an array of contentChanges"},
      // All or nothing: the first change, which would add an include that
      // is not found, is not made either, so nothing is published.
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":3},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"include \"p.inc\"\n"},{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}}]}})",
       "ignored a didChange of file:///w/m.src: content change 2 is no change"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":4},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"include \"p.inc\"\n"},{"range":{"start":{"line":1,"character":1},"end":{"line":1,"character":0}},"text":"!"}]}})",
       "ignored a didChange of file:///w/m.src: content change 2 ends before it starts"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":5},"contentChanges":[{"range":{"start":{"line":-1,"character":0},"end":{"line":0,"character":0}},"text":"include \"p.inc\"\n"}]}})",
       "ignored a didChange of file:///w/m.src: content change 1 is no change"},
  };
  using trelk::lsp::Logger;
  // The warnings only: the debug lines say what is handled.
  std::vector<std::string> lines;
  // The sink belongs to the whole process and setSink hands back the one it replaces. The lambda
  // refers to `lines`, so it must be taken out again before that vector is destroyed.
  const Logger::Sink previous = Logger::setSink([&lines](Logger::Level level, trelk::StringRef line) {
    if (level != Logger::Level::debug)
      lines.push_back(line.str());
  });
  for (const auto &row : cases) {
    SCOPED_TRACE(row.body);
    // Emptied before each row, so the comparison below sees the lines of one message and not those
    // of the rows before it.
    lines.clear();
    EXPECT_EQ(exchange(server, row.body), "");
    // The vector has exactly one element, so a second warning about the same message would fail
    // the test as well.
    EXPECT_EQ(lines, std::vector<std::string>{row.logged});
  }
  // Put back before the last exchange, and before `lines` goes out of scope. The loop above uses
  // EXPECT, which does not return on failure, so this line is reached even when a row does not
  // match.
  Logger::setSink(previous);
  // The text is still "x\n": replacing its first line makes the include.
  EXPECT_EQ(
      exchange(server, R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":5},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}},"text":"include \"q.inc\""}]}})"),
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'q.inc'","range":{"end":{"character":15,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/m.src","version":5}})");
}

// The bytes e2 82 begin a three-byte character that ff cuts short, and ff can start none, which
// makes two sequences. The name then spans 2 + 2 + 4 = 8 units and ends at 16; counting bytes
// would give 9 and end at 17. In the message each sequence becomes one replacement character, ef
// bf bd, because outgoing JSON has to be valid UTF-8.
TEST(ServerTest, TextThatIsNotUtf8CountsEachIllFormedSequenceAsOneCharacter) {
  Server server(optionsWith({}));
  // No encodings are offered, so positions count in UTF-16, unlike in the tests that start with
  // kInitializeUtf8.
  exchange(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})");
  // "\xe2\x82" is one ill-formed sequence, "\xff" another: in UTF-16 the
  // quoted name is 2 quotes, 2 characters and ".inc" long.
  EXPECT_EQ(
      exchange(server, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
                       "{\"uri\":\"file:///w/m.src\",\"version\":1,\"text\":\"include \\\"\xe2\x82\xff.inc\\\"\"}}}"),
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include ')"
      "\xef\xbf\xbd\xef\xbf\xbd"
      R"(.inc'","range":{"end":{"character":16,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/m.src","version":1}})");
}

// What the server sends when no message came, one message a line.
std::string idle(Server &server) {
  std::vector<std::string> outgoing;
  // Takes the path for a wait that ended without input, where due work such as the revalidation of
  // files is done. The text has the same form as that of exchange, so both can be compared with
  // the same expectations.
  server.handleIdle(outgoing);
  std::string sent;
  for (const std::string &message : outgoing)
    sent += (sent.empty() ? "" : "\n") + message;
  return sent;
}

// Options of a server in /w whose files are `disk`'s, and whose clock
// reads `now`; both must outlive the server.
ServerOptions optionsOnDiskAt(const std::shared_ptr<tools::MemoryFiles> &disk,
                              const std::chrono::steady_clock::time_point &now) {
  ServerOptions options;
  options.workingDirectory = "/w";
  // The file system shares the files with the test instead of owning a map. The server reads
  // through a pointer to const, and what the test writes through its own pointer is there at the
  // next read.
  options.files = tools::memoryFileSystem(std::shared_ptr<const tools::MemoryFiles>(disk));
  // Captures by reference, so adding to `now` in the test moves the server's time. A captured copy
  // would stand still and no revalidation would come due.
  options.clock = [&now] { return now; };
  return options;
}

// Follows the diagnostics of m.src while the file it includes changes in the editor, on disk
// unnoticed, and on disk with a report from the client. The version stays 1 throughout because
// m.src itself is not edited.
TEST(ServerTest, IncludedFilesAreReadFromTheEditorAndFromTheDiskWhenTheyChange) {
  const auto disk = std::make_shared<tools::MemoryFiles>();
  disk->files = {{"/w/a.inc", "include \"gone.inc\"\n"}};
  std::chrono::steady_clock::time_point now{};
  // Declared after the disk and the clock, so it is destroyed before them.
  Server server(optionsOnDiskAt(disk, now));
  exchange(server, kInitializeUtf8);
  const std::string mainClean =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/m.src","version":1}})";
  const auto mainWith = [](const std::string &problem) {
    return R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":")" +
           problem +
           R"(","range":{"end":{"character":15,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/m.src","version":1}})";
  };
  // Where a row expects two messages, the document the client touched comes first and the
  // including one second. Opening a.inc replaces the disk's text with "fine", the edit of columns
  // 0 to 4 turns that into an include of "x", which stands at 8 to 11, and closing brings back the
  // problem with gone.inc from the disk.
  exchangeAll(server, {
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":"include \"a.inc\"\n"}}})",
       mainWith("/w/a.inc:1:9: error: cannot find include 'gone.inc'").c_str()},
      // The included file open in the editor, with other text: the
      // including document's diagnostics follow its edits.
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/a.inc","version":1,"text":"fine\n"}}})",
       (R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/a.inc","version":1}})"
        "\n" + mainClean).c_str()},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/a.inc","version":2},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":4}},"text":"include \"x\""}]}})",
       (R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'x'","range":{"end":{"character":11,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/a.inc","version":2}})"
        "\n" + mainWith("/w/a.inc:1:9: error: cannot find include 'x'")).c_str()},
      // An edit that leaves the including document's diagnostics as they
      // were sends only the edited document's.
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/a.inc","version":3},"contentChanges":[{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"text":"more\n"}]}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'x'","range":{"end":{"character":11,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/a.inc","version":3}})"},
      // Closed, it is read from the disk again.
      {R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///w/a.inc"}}})",
       (R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/a.inc"}})"
        "\n" + mainWith("/w/a.inc:1:9: error: cannot find include 'gone.inc'")).c_str()},
  });

  // Changed on disk: unseen until the revalidation, a second after the
  // last one, whether a message comes or the server is idle.
  EXPECT_EQ(idle(server), "");
  // Changes the file without telling the server, which can find out by reading the disk again and
  // not from a message.
  disk->files["/w/a.inc"] = "include \"other.inc\"\n";
  // One millisecond short of the interval, so neither the message nor the idle call below may look
  // at the disk yet.
  now += std::chrono::milliseconds(999);
  // An unknown notification is dropped without output, which makes it a neutral message: anything
  // sent here would come from a revalidation.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"no/such"})"), "");
  EXPECT_EQ(idle(server), "");
  // The server has to ask to be woken by the time the revalidation is due, otherwise a quiet
  // client would see the change late. An earlier wake-up is allowed.
  EXPECT_LE(server.nextWakeUp(), now + std::chrono::milliseconds(1));
  now += std::chrono::milliseconds(1);
  // At exactly 1000 ms the file is read again, so the limit is inclusive. The call after it sends
  // nothing, because unchanged diagnostics are not published twice.
  EXPECT_EQ(idle(server), mainWith("/w/a.inc:1:9: error: cannot find include 'other.inc'"));
  EXPECT_EQ(idle(server), "");

  // Reported by the client: read again at once.
  disk->files["/w/a.inc"] = "ok\n";
  // The clock has not moved since the last revalidation, so it is the report that makes the server
  // read the file.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"uri":"file:///w/a.inc","type":2}]}})"),
            mainClean);
  // The same report again, with the file unchanged: it is handled, but m.src has the diagnostics
  // it had, so nothing goes out.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"uri":"file:///w/a.inc","type":2}]}})"),
            "");
}

// One call of receiveBytes may carry several messages. The writer is called after each of them, so
// the client gets the diagnostics of the didOpen before the server turns to the request behind it.
TEST(ConnectionTest, WhatEachMessageGivesIsWrittenBeforeTheNextIsHandled) {
  std::vector<std::string> writes;
  // The writer gets finished frames, and its result says whether they were sent. Recording each
  // call separately lets the test tell two writes from one that holds both frames.
  Connection connection(optionsWith({}), [&writes](const std::string &frames) {
    writes.push_back(frames);
    return true;
  });
  std::string out;
  connection.receiveBytes(frameMessage(kInitializeUtf8), out);
  // Stops the test if initialize did not cause exactly one write, since the expectations below
  // build on that.
  ASSERT_EQ(writes.size(), 1u);
  writes.clear();
  const std::string didOpen =
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":""}}})";
  const std::string link =
      R"({"jsonrpc":"2.0","id":1,"method":"textDocument/documentLink","params":{"textDocument":{"uri":"file:///w/m.src"}}})";
  connection.receiveBytes(frameMessage(didOpen) + frameMessage(link), out);
  // `out` holds what is still to be written. After writes that succeed it has to be empty, or the
  // frames would be sent again.
  EXPECT_EQ(out, "");
  // Two elements, so two calls of the writer. The same frames joined in a single write would not
  // be equal to this.
  EXPECT_EQ(writes,
            (std::vector<std::string>{
                frameMessage(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/m.src","version":1}})"),
                frameMessage(R"({"id":1,"jsonrpc":"2.0","result":[]})")}));

  // A write that fails keeps what it did not send, and says so.
  Connection failing(optionsWith({}), [](const std::string &) { return false; });
  // `out` is used again and is empty at this point, so what it holds afterwards comes from this
  // connection alone.
  failing.receiveBytes(frameMessage(kInitializeUtf8), out);
  EXPECT_TRUE(failing.writeFailed());
  EXPECT_EQ(out, frameMessage(kInitialized));
}

// The registration is a request from the server to the client, with an id of its own. It follows
// the initialized notification, since the protocol lets a server register capabilities once the
// client has said it is ready.
TEST(ServerTest, RegistersAWatcherForItsDatabasesWhenTheClientAllows) {
  ServerOptions options = optionsWith({});
  // The second path is full of characters that mean something in a glob. Those are put in brackets
  // to stand for themselves, so "[" becomes "[[]" and "*" becomes "[*]", but "]" becomes "?",
  // which matches one character whatever it is. That turns "build[1]" into "build[[]1?".
  options.databasePaths = {"/w/db.yaml", "/w/build[1]/{db}*?.yaml"};
  Server server(std::move(options));
  exchange(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}}}})");
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"initialized","params":{}})"),
            R"({"id":"ozmet-register-1","jsonrpc":"2.0","method":"client/registerCapability","params":{"registrations":[{"id":"ozmet-databases","method":"workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":"/w/db.yaml"},{"globPattern":"/w/build[[]1?/[{]db[}][*][?].yaml"}]}}]}})");
}

// A database file on disk, in a fresh folder, that a test rewrites.
class DatabaseFile {
public:
  DatabaseFile() {
    // mkdtemp writes the name it chose over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/ozmet-server-XXXXXX";
    if (mkdtemp(pattern))
      folder_ = pattern;
    // The brackets give the path characters that a URI has to escape, so the tests also cover the
    // mapping between path and URI.
    path_ = folder_ + "/db[1].yaml";
  }
  ~DatabaseFile() {
    // rmdir takes away an empty folder and nothing else, so what stands at the path has to go
    // first.
    remove();
    rmdir(folder_.c_str());
  }
  const std::string &path() const { return path_; }
  // Must be spelled as the server spells it, with "[" as %5B and "]" as %5D, because the published
  // URI is compared as text.
  std::string uri() const { return "file://" + folder_ + "/db%5B1%5D.yaml"; }
  void write(const std::string &text) {
    // The path may hold a directory left by makeDirectory, which a stream cannot open for writing.
    remove();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reload right afterwards reads the whole text. Binary mode keeps the bytes as given, on which
    // the expected line and column depend.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // Gives a path that exists but cannot be read as a file, a failure with another reason than a
  // missing file.
  void makeDirectory() {
    remove();
    mkdir(path_.c_str(), 0700);
  }
  void remove() {
    // Works on a file, an empty directory or nothing at all. A failure of both calls is ignored,
    // so this may be called when the path is already gone.
    if (std::remove(path_.c_str()) != 0)
      rmdir(path_.c_str());
  }

private:
  std::string folder_;
  std::string path_;
};

// Breaks a loaded database in four ways and expects the same each time: the problem is reported,
// and the include directories loaded before stay in use. The two databases differ in which include
// they resolve: /w/inc has a.inc and /w/other has b.inc, so the one name not found tells which
// database is in use.
TEST(ServerTest, AReloadThatFailsKeepsTheDatabaseLoadedBefore) {
  DatabaseFile database;
  database.write("filepath: /w/m.src\nincludes: /w/inc\n");
  // A second database that is missing from the start: nothing of it is
  // kept, and it keeps no reload from being made.
  const std::string missing = database.path() + ".missing";
  ServerOptions options = optionsWith({{"/w/inc/a.inc", ""}, {"/w/other/b.inc", ""}});
  options.databasePaths = {database.path(), missing};
  Server server(std::move(options));
  // The missing database is a problem from the start. What is sent about it here is not compared,
  // because the reloads below check the same messages.
  exchange(server, kInitializeUtf8);
  // Sent again after each failed reload. It parses the document anew, so its diagnostics show the
  // include directories of that moment.
  const char *const open =
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":"include \"a.inc\"\ninclude \"b.inc\""}}})";
  const std::string bFound =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'b.inc'","range":{"end":{"character":15,"line":1},"start":{"character":8,"line":1}},"severity":1,"source":"ozmet"}],"uri":"file:///w/m.src","version":1}})";
  EXPECT_EQ(exchange(server, open), bFound);
  // Names the first database file alone. The missing one is tried again in the same reload, which
  // is why its diagnostics and its warning are in each answer below.
  const std::string changed =
      R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"uri":")" +
      database.uri() + R"(","type":2}]}})";
  const std::string missingProblem =
      "the compilation database " + missing + " did not load (it cannot be read; the log says why)";
  const auto warning = [](const std::string &message) {
    return R"({"jsonrpc":"2.0","method":"window/showMessage","params":{"message":")" + message +
           R"(","type":2}})";
  };
  // Follows the first database's problem and not the missing one's, since of that one nothing was
  // ever loaded that could be kept.
  const std::string kept = "; the databases loaded before stay in use until it loads again";
  // The diagnostics of a database file, each at 0:0 unless placed.
  const auto diagnostics = [](const std::string &uri, const std::string &message,
                              const std::string &at = R"({"character":0,"line":0})") {
    return R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":")" +
           message + R"(","range":{"end":)" + at + R"(,"start":)" + at +
           R"(},"severity":1,"source":"ozmet"}],"uri":")" + uri + R"("}})";
  };
  // The path up to its "[" is usable in a URI as it stands, and the rest is written out with its
  // escapes. This relies on the folder's name having no bracket.
  const std::string missingDiagnostics =
      diagnostics("file://" + missing.substr(0, missing.find('[')) + "%5B1%5D.yaml.missing",
                  "Failed to open compilation database: cannot open '" + missing +
                      "': No such file or directory");

  using trelk::lsp::Logger;
  std::vector<std::string> lines;
  const Logger::Sink previous = Logger::setSink([&lines](Logger::Level level, trelk::StringRef line) {
    // The level is part of the recorded line, so an error logged as a warning would fail the
    // comparison.
    if (level != Logger::Level::debug)
      lines.push_back(Logger::levelName(level).str() + ": " + line.str());
  });
  const struct {
    const char *name;
    // Run in the order of the rows on the same file. Each action clears the path first, so a row
    // does not depend on how the one before it left things.
    std::function<void()> breakIt;
    std::string problem;
    std::vector<std::string> logged;
    // The diagnostic on the database file, and where it stands.
    std::string diagnostic;
    std::string at;
  } cases[] = {
      {"missing", [&] { database.remove(); }, "it cannot be read; the log says why",
       {"error: Failed to open compilation database: cannot open '" + database.path() +
        "': No such file or directory"},
       "Failed to open compilation database: cannot open '" + database.path() +
           "': No such file or directory",
       R"({"character":0,"line":0})"},
      {"a directory", [&] { database.makeDirectory(); }, "it cannot be read; the log says why",
       {"error: Failed to open compilation database: cannot open '" + database.path() +
        "': Is a directory"},
       "Failed to open compilation database: cannot open '" + database.path() +
           "': Is a directory",
       R"({"character":0,"line":0})"},
      {"half written", [&] { database.write("filepath: /w/m.src\nincludes: \"/w/oth"); },
       "2:18: found unexpected end of stream",
       {"error: " + database.path() + ":2:18: found unexpected end of stream"},
       "found unexpected end of stream", R"({"character":17,"line":1})"},
      {"not a mapping", [&] { database.write("- /w/m.src\n"); }, "1:1: not a mapping",
       {"error: " + database.path() + ":1:1: not a mapping"}, "not a mapping",
       R"({"character":0,"line":0})"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    row.breakIt();
    lines.clear();
    // The warning gives the reason in parentheses, either the place and message of a parse error
    // or, for a file that cannot be read, a pointer to the log.
    const std::string problem = "the compilation database " + database.path() +
                                " did not load (" + row.problem + ")" + kept;
    // Told, on the database file and by a message, and nothing published
    // again for the documents: they are as they were.
    EXPECT_EQ(exchange(server, changed.c_str()),
              diagnostics(database.uri(), row.diagnostic, row.at) + "\n" + missingDiagnostics +
                  "\n" + warning(problem) + "\n" + warning(missingProblem));
    std::vector<std::string> logged = row.logged;
    // The order matters: both files are loaded first and log their errors as they fail, then the
    // warnings follow, one for each file.
    logged.push_back("error: Failed to open compilation database: cannot open '" + missing +
                     "': No such file or directory");
    logged.push_back("warning: " + problem);
    logged.push_back("warning: " + missingProblem);
    EXPECT_EQ(lines, logged);
    // The kept database still gives the document its include directory.
    EXPECT_EQ(exchange(server, open), bFound);
  }
  // The sink refers to the local `lines`, so it must not stay installed after this test.
  Logger::setSink(previous);

  // Once it reads, the new database is the one in use.
  database.write("filepath: /w/m.src\nincludes: /w/other\n");
  // The empty list for the database file takes back the diagnostic of the last failure. After that
  // comes m.src, parsed again although it was not edited: with /w/other in use b.inc is found and
  // a.inc is not. The missing file is still reported, without holding up the new database.
  EXPECT_EQ(
      exchange(server, changed.c_str()),
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":")" +
          database.uri() + R"("}})" + "\n" + missingDiagnostics + "\n" + warning(missingProblem) +
          "\n" +
          R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[{"message":"cannot find include 'a.inc'","range":{"end":{"character":15,"line":0},"start":{"character":8,"line":0}},"severity":1,"source":"ozmet"}],"uri":"file:///w/m.src","version":1}})");
}

// The revalidation is the reason for a timed wake-up here, so it has to be asked for in one state
// alone: running, with a client that does not report file changes. Before initialize and after
// shutdown the server asks for no wake-up at all.
TEST(ServerTest, WakesForTheRevalidationOnlyOnceRunningAndForAClientThatWatchesNoFiles) {
  // A wake-up that stays due, with no revalidation to move it on, would
  // keep the program's loop from ever waiting.
  const auto never = std::chrono::steady_clock::time_point::max();
  const std::chrono::steady_clock::time_point now{};
  const struct {
    const char *capabilities;
    // False for the client that can watch files: it reports changes itself, so reading the disk
    // each second would be needless work.
    bool revalidates;
  } cases[] = {
      {R"({})", true},
      {R"({"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}})", false},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.capabilities);
    ServerOptions options = optionsWith({});
    // The time never moves in this test, so a copy is enough and the expected wake-up is exact.
    options.clock = [now] { return now; };
    Server server(std::move(options));
    EXPECT_EQ(server.nextWakeUp(), never);
    const std::string initialize =
        std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":)") +
        row.capabilities + "}}";
    exchange(server, initialize.c_str());
    // Nothing to register, since there are no databases and no included files, so even the
    // watching client gets no message.
    EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"initialized","params":{}})"), "");
    EXPECT_EQ(server.nextWakeUp(), row.revalidates ? now + std::chrono::seconds(1) : never);
    exchange(server, R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})");
    // A shut-down server has nothing left to look after, and a deadline left over from running
    // would pass and stay due.
    EXPECT_EQ(server.nextWakeUp(), never);
  }
}

// Completion reads the names in a folder and keeps them, so a file made or removed shows once the
// folder has been looked at again. The test covers both ways there: an idle call after the file is
// made, and the request itself after it is removed.
TEST(ServerTest, AFileMadeOrRemovedAfterACompletionShowsOnceItsFolderIsStatedAgain) {
  // No client is asked to watch folders: those that completion listed are
  // stat'ed a second after the last revalidation, for a client that
  // watches files too.
  const char *const capabilities[] = {
      R"({})",
      R"({"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}})",
  };
  // The line is include "b with no closing quote. The quote is at 8 and the typed "b" at 9, so
  // character 10 is the end of what was typed, and the item's edit replaces columns 9 to 10.
  const std::string request =
      R"({"jsonrpc":"2.0","id":7,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":10}}})";
  const std::string none = R"({"id":7,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[]}})";
  const std::string made =
      R"({"id":7,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[{"detail":"/w","filterText":"b.inc","kind":17,"label":"b.inc","textEdit":{"newText":"b.inc","range":{"end":{"character":10,"line":0},"start":{"character":9,"line":0}}}}]}})";
  for (const char *client : capabilities) {
    SCOPED_TRACE(client);
    const auto disk = std::make_shared<tools::MemoryFiles>();
    // a.inc does not start with the typed "b", so the first request reads the folder but offers
    // nothing.
    disk->files = {{"/w/a.inc", ""}};
    std::chrono::steady_clock::time_point now{};
    Server server(optionsOnDiskAt(disk, now));
    const std::string initialize =
        std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":)") +
        client + "}}";
    exchange(server, initialize.c_str());
    exchange(server, R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    exchange(server, R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":"include \"b\n"}}})");
    // Needed for more than its answer: it is the request that makes the server remember the folder
    // /w and look after it.
    EXPECT_EQ(exchange(server, request.c_str()), none);
    disk->files["/w/b.inc"] = "";
    // Holds for the watching client as well, unlike in the test before, because a listed folder is
    // looked after by the clock for both kinds of client.
    EXPECT_LE(server.nextWakeUp(), now + std::chrono::seconds(1));
    now += std::chrono::seconds(1);
    // The folder is looked at again without a word to the client, as the new name matters to the
    // next completion and not to any diagnostics.
    EXPECT_EQ(idle(server), "");
    EXPECT_EQ(exchange(server, request.c_str()), made);
    disk->files.erase("/w/b.inc");
    now += std::chrono::seconds(1);
    // No idle call comes first here. A request that arrives when the interval is over has to look
    // at the folder again before it is answered.
    EXPECT_EQ(exchange(server, request.c_str()), none);
  }
}

// a.inc includes b.inc, so the first registration has both although m.src names one. The second
// edit includes b.inc directly and adds c.inc, and c.inc alone is new. The third edit turns the
// first include into another word, and no registration is sent or withdrawn.
TEST(ServerTest, AsksAWatchingClientToWatchEachIncludedFileOnce) {
  ServerOptions options = optionsWith({{"/w/a.inc", "include \"b.inc\"\n"}, {"/w/b.inc", ""}, {"/w/c.inc", ""}});
  Server server(std::move(options));
  exchange(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}}}})");
  // Included files become known when a document is parsed, so there is nothing to watch yet.
  EXPECT_EQ(exchange(server, R"({"jsonrpc":"2.0","method":"initialized","params":{}})"), "");
  // Registrations go out after the diagnostics, and the numbers in their ids go up so that no two
  // are alike.
  exchangeAll(server, {
      {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///w/m.src","version":1,"text":"include \"a.inc\"\n"}}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/m.src","version":1}})"
       "\n"
       R"({"id":"ozmet-register-1","jsonrpc":"2.0","method":"client/registerCapability","params":{"registrations":[{"id":"ozmet-included-1","method":"workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":"/w/a.inc"},{"globPattern":"/w/b.inc"}]}}]}})"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":2},"contentChanges":[{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"text":"include \"b.inc\"\ninclude \"c.inc\"\n"}]}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/m.src","version":2}})"
       "\n"
       R"({"id":"ozmet-register-2","jsonrpc":"2.0","method":"client/registerCapability","params":{"registrations":[{"id":"ozmet-included-2","method":"workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":"/w/c.inc"}]}}]}})"},
      {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///w/m.src","version":3},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"x"}]}})",
       R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[],"uri":"file:///w/m.src","version":3}})"},
  });
}

// Database files held in memory, which a test rewrites between loads.
struct MemoryDatabases {
  // By absolute path. A path that is not in the map acts as a file that does not exist.
  std::map<std::string, std::string> texts;

  // The function keeps a pointer to this object, so the object must outlive the server that reads
  // through it and must not be moved. It looks the text up when called, so a changed text shows at
  // the next load.
  DatabaseReader reader() {
    return [this](trelk::StringRef path, std::string &reason) -> std::unique_ptr<trelk::TextBuffer> {
      const auto found = texts.find(path.str());
      if (found == texts.end()) {
        // Worded like the reason for a file missing on disk, so the expected diagnostics have the
        // same text with either reader.
        reason = "cannot open '" + path.str() + "': No such file or directory";
        return nullptr;
      }
      return trelk::TextBuffer::fromString(found->second, path.str());
    };
  }
};

// Each message sent, as JSON.
std::vector<nlohmann::json> exchangeJson(Server &server, const std::string &body) {
  server.receive(body);
  std::vector<std::string> outgoing;
  server.handleReceived(outgoing);
  std::vector<nlohmann::json> sent;
  for (const std::string &message : outgoing)
    sent.push_back(nlohmann::json::parse(message));
  return sent;
}

// The diagnostics published for `uri` among `sent`, each as
// "LINE:CHARACTER-LINE:CHARACTER SEVERITY MESSAGE[ -> URI LINE:CHARACTER]",
// and the version they were published with (-1 without one); absent when
// none were published for it.
struct Published {
  std::vector<std::string> diagnostics;
  // Set when the publication had no version, as for a file that is not open in the editor. It
  // cannot be mistaken for the versions the tests send, which start at 1.
  std::int64_t version = -1;
};
// When a document was published more than once in `sent`, the last publication counts, as it does
// for a client. Absent and an empty list differ: absent means nothing was said, an empty list
// means the old diagnostics were cleared.
std::optional<Published> publishedFor(const std::vector<nlohmann::json> &sent, const std::string &uri) {
  std::optional<Published> published;
  for (const nlohmann::json &message : sent) {
    // An answer has no method, so the default makes the first test true and the params are not
    // looked at. The order is needed, since reading a missing key of a const object is not
    // defined.
    if (message.value("method", "") != "textDocument/publishDiagnostics" ||
        message["params"]["uri"] != uri)
      continue;
    // Starts over with an empty list, so the diagnostics of an earlier publication are dropped and
    // not added to.
    published.emplace();
    // The type of the default decides the type returned, so -1 is written as a 64-bit integer to
    // match the field.
    published->version = message["params"].value("version", std::int64_t(-1));
    for (const nlohmann::json &diagnostic : message["params"]["diagnostics"]) {
      const auto place = [](const nlohmann::json &position) {
        return std::to_string(position["line"].get<int>()) + ":" +
               std::to_string(position["character"].get<int>());
      };
      std::string line = place(diagnostic["range"]["start"]) + "-" + place(diagnostic["range"]["end"]) +
                         " " + std::to_string(diagnostic["severity"].get<int>()) + " " +
                         diagnostic["message"].get<std::string>();
      // A client that takes no related information gets none, and the empty array then leaves the
      // line as it is.
      for (const nlohmann::json &related : diagnostic.value("relatedInformation", nlohmann::json::array()))
        line += " -> " + related["location"]["uri"].get<std::string>() + " " +
                place(related["location"]["range"]["start"]);
      published->diagnostics.push_back(line);
    }
  }
  return published;
}

// Building the body as JSON escapes quotes and newlines in `text`, so the caller can pass a
// document as it stands.
std::string didOpenBody(const std::string &uri, int version, const std::string &text) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"method", "textDocument/didOpen"},
                        {"params", {{"textDocument", {{"uri", uri}, {"version", version}, {"text", text}}}}}}
      .dump();
}

// The change has no range, which in the protocol replaces the whole text. The array is made
// explicitly, because a nested brace list may be read as an object or as an array depending on
// what it holds.
std::string didChangeBody(const std::string &uri, int version, const std::string &text) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"method", "textDocument/didChange"},
                        {"params",
                         {{"textDocument", {{"uri", uri}, {"version", version}}},
                          {"contentChanges", nlohmann::json::array({{{"text", text}}})}}}}
      .dump();
}

// Line and character are zero-based and count in the encoding agreed at initialize. The caller
// picks the id, and the helpers that use this read the result by its place among the messages.
std::string requestBody(int id, const char *method, const std::string &uri, int line, int character) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", method},
                        {"params",
                         {{"textDocument", {{"uri", uri}}},
                          {"position", {{"line", line}, {"character", character}}}}}}
      .dump();
}

const char *const kDatabaseText = "filepath: /w/m.src\n"
                                  "includes: /w/inc;rel\n"
                                  "---\n"
                                  "filepath: src/r.src\n"
                                  "includes: /w/inc\n"
                                  "---\n"
                                  "filepath: '/w/./m.src'\n"
                                  "includes: /w/other\n";

// Four kinds of file are loaded together: one with warnings, one with an error as well, one
// without problems and one that is missing. Each problem goes to the URI of its own file, even
// where a duplicate in second.yaml refers to an entry in db.yaml.
TEST(ServerTest, EachDatabaseFileGetsTheDiagnosticsOfItsLoadAtTheirPlace) {
  using Rows = std::vector<std::string>;
  // With related information, and for a client that takes none, in the message.
  for (const bool related : {true, false}) {
    SCOPED_TRACE(related);
    MemoryDatabases databases;
    databases.texts = {{"/w/db.yaml", kDatabaseText},
                       {"/w/second.yaml", "filepath: /w/m.src\nincludes: /w/x\n---\nincludes: /w/y\n"},
                       {"/w/clean.yaml", "filepath: /w/c.src\nincludes: /w/inc\n"}};
    ServerOptions options = optionsWith({});
    // db.yaml is named twice, and loaded once.
    options.databasePaths = {"/w/db.yaml", "/w/second.yaml", "/w/clean.yaml", "/w/gone.yaml",
                             "/w/db.yaml"};
    options.readDatabase = databases.reader();
    // The options are moved from here on, while `databases` stays with the test because the reader
    // points at it.
    Server server(std::move(options));
    const std::vector<nlohmann::json> sent = exchangeJson(
        server, nlohmann::json{{"jsonrpc", "2.0"},
                               {"id", 0},
                               {"method", "initialize"},
                               {"params",
                                {{"capabilities",
                                  {{"textDocument", {{"publishDiagnostics", {{"relatedInformation", related}}}}}}}}}}
                    .dump());
    // The answer to initialize goes out before the diagnostics of the load it caused.
    EXPECT_EQ(sent.front()["id"], 0);
    // The same place in two forms: the related location is zero-based, 0:10, and the text for a
    // client without that support is one-based, 1:11.
    const std::string first = related ? " -> file:///w/db.yaml 0:10" : "; first registered here at /w/db.yaml:1:11";
    // A range covers the value as written, quotes included: '/w/./m.src' is 12 characters, from 10
    // to 22, while the message gives the normalized path. Severity 2 is a warning and 1 an error.
    EXPECT_EQ(publishedFor(sent, "file:///w/db.yaml")->diagnostics,
              (Rows{"3:10-3:19 2 filepath 'src/r.src' is relative, so no lookup of an absolute path matches it",
                    "6:10-6:22 2 Duplicate file in compilation database: /w/m.src" + first}));
    // The duplicate is found across files, so the files are loaded in the order of databasePaths
    // and the first registration wins. The second YAML document has no filepath to point at, so
    // that error stands where its mapping begins, at 3:0.
    EXPECT_EQ(publishedFor(sent, "file:///w/second.yaml")->diagnostics,
              (Rows{"0:10-0:18 2 Duplicate file in compilation database: /w/m.src" + first,
                    "3:0-3:0 1 missing required key 'filepath'"}));
    EXPECT_EQ(publishedFor(sent, "file:///w/gone.yaml")->diagnostics,
              (Rows{"0:0-0:0 1 Failed to open compilation database: cannot open '/w/gone.yaml': No "
                    "such file or directory"}));
    // A file that loads clean says nothing, until it had something to say.
    EXPECT_EQ(publishedFor(sent, "file:///w/clean.yaml"), std::nullopt);
  }
}

// Rows with different line ends expect the same positions. In the emoji row the quoted path is 17
// UTF-16 units, from 10 to 27; counted in bytes it would be 21 and end at 31. That path goes
// through ".." and back, so it normalizes to the first one and is a duplicate.
TEST(ServerTest, DatabaseDiagnosticsStandWhereTheClientCountsAfterEveryLineEnd) {
  using Rows = std::vector<std::string>;
  // The reader counts NEL as a line end, the client does not; both count a
  // lone CR and CR LF. The duplicate's value and the missing key stand at
  // their bytes, counted in UTF-16 after a two-unit character.
  const struct {
    const char *name;
    std::string text;
    Rows diagnostics;
  } cases[] = {
      {"LF", "filepath: /w/m.src\nincludes: /i\n---\nfilepath: '/w/m.src'\nincludes: /j\n---\nincludes: /k\n",
       {"3:10-3:20 2 Duplicate file in compilation database: /w/m.src; first registered here at /w/db.yaml:1:11",
        "6:0-6:0 1 missing required key 'filepath'"}},
      {"CR LF", "filepath: /w/m.src\r\nincludes: /i\r\n---\r\nfilepath: '/w/m.src'\r\nincludes: /j\r\n---\r\nincludes: /k\r\n",
       {"3:10-3:20 2 Duplicate file in compilation database: /w/m.src; first registered here at /w/db.yaml:1:11",
        "6:0-6:0 1 missing required key 'filepath'"}},
      {"lone CR", "filepath: /w/m.src\rincludes: /i\r---\rfilepath: '/w/m.src'\rincludes: /j\r---\rincludes: /k\r",
       {"3:10-3:20 2 Duplicate file in compilation database: /w/m.src; first registered here at /w/db.yaml:1:11",
        "6:0-6:0 1 missing required key 'filepath'"}},
      {"emoji, two units each",
       "filepath: /w/\xF0\x9F\x98\x80.src\nincludes: /i\n---\nfilepath: '/w/\xF0\x9F\x98\x80/../\xF0\x9F\x98\x80.src'\nincludes: /j\n",
       {"3:10-3:27 2 Duplicate file in compilation database: /w/\xF0\x9F\x98\x80.src; first registered here at /w/db.yaml:1:11"}},
      // The reader's line 2, column 2 is the client's line 0, after the
      // emoji's two units, NEL's one and a space.
      {"NEL ends a comment for the reader only", "# \xF0\x9F\x98\x80\xC2\x85 x\nfilepath: /w/m.src\n",
       {"0:6-0:6 1 not a mapping"}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    MemoryDatabases databases;
    databases.texts = {{"/w/db.yaml", row.text}};
    ServerOptions options = optionsWith({});
    options.databasePaths = {"/w/db.yaml"};
    options.readDatabase = databases.reader();
    Server server(std::move(options));
    const auto published = publishedFor(
        exchangeJson(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})"),
        "file:///w/db.yaml");
    // Stops here when nothing was published, since the next line reads through the optional.
    ASSERT_TRUE(published);
    EXPECT_EQ(published->diagnostics, row.diagnostics);
  }
}

// While the file is open, its diagnostics come from the editor's text and carry its version; the
// include directories in use come from loading the file on disk. The steps build on one server:
// open, ask, break, repair, save and close.
TEST(ServerTest, ADatabaseFileOpenInTheEditorIsCheckedAsItIsTypedAndLoadedWhenSaved) {
  using Rows = std::vector<std::string>;
  MemoryDatabases databases;
  databases.texts = {{"/w/db.yaml", kDatabaseText}};
  // a.inc is in both include folders, so m.src has no diagnostics with /w/inc or with /w/other.
  // Whether it was parsed again is told by its being published at all.
  ServerOptions options = optionsWith({{"/w/inc/a.inc", ""}, {"/w/other/a.inc", ""}});
  options.databasePaths = {"/w/db.yaml"};
  options.readDatabase = databases.reader();
  Server server(std::move(options));
  const std::string uri = "file:///w/db.yaml";
  // Kept to compare with twice: after the file is opened with the same text, and after it is
  // closed.
  const auto onDisk = publishedFor(exchangeJson(server, kInitializeUtf8), uri);
  ASSERT_TRUE(onDisk);
  ASSERT_EQ(onDisk->diagnostics.size(), 2u);
  const std::string source = didOpenBody("file:///w/m.src", 1, "include \"a.inc\"\n");
  EXPECT_EQ(publishedFor(exchangeJson(server, source), "file:///w/m.src")->diagnostics, Rows{});

  // Opened as it is on disk: the same diagnostics, now of version 1.
  auto published = publishedFor(exchangeJson(server, didOpenBody(uri, 1, kDatabaseText)), uri);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->version, 1);
  EXPECT_EQ(published->diagnostics, onDisk->diagnostics);

  // Links on each filepath and include directory; a hover on a filepath.
  const std::vector<nlohmann::json> links = exchangeJson(
      server, nlohmann::json{{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "textDocument/documentLink"},
                             {"params", {{"textDocument", {{"uri", uri}}}}}}
                  .dump());
  // Written as "LINE:CHARACTER TARGET", so one comparison covers the number of links, their order,
  // where they start and where they lead.
  std::vector<std::string> targets;
  for (const nlohmann::json &link : links.at(0)["result"])
    targets.push_back(std::to_string(link["range"]["start"]["line"].get<int>()) + ":" +
                      std::to_string(link["range"]["start"]["character"].get<int>()) + " " +
                      link["target"].get<std::string>());
  EXPECT_EQ(targets, (Rows{"0:10 file:///w/m.src", "1:10 file:///w/inc", "1:17 file:///w/rel",
                           "4:10 file:///w/inc", "6:10 file:///w/m.src", "7:10 file:///w/other"}));
  // Yields null where there is nothing to say. The at(0) throws if the server sent nothing, so a
  // missing answer fails the test instead of passing for null.
  const auto hoverAt = [&](int line, int character) {
    return exchangeJson(server, requestBody(2, "textDocument/hover", uri, line, character)).at(0)["result"];
  };
  EXPECT_EQ(hoverAt(0, 12)["contents"]["value"], "/w/m.src\ngets the include directories\n/w/inc\nrel");
  // A duplicate gets what the first registration has.
  EXPECT_EQ(hoverAt(6, 21)["contents"]["value"], "/w/m.src\ngets the include directories\n/w/inc\nrel");
  EXPECT_EQ(hoverAt(6, 21)["range"],
            nlohmann::json::parse(R"({"end":{"character":22,"line":6},"start":{"character":10,"line":6}})"));
  EXPECT_EQ(hoverAt(3, 12)["contents"]["value"], "src/r.src\nis not an absolute path: no lookup finds it");
  EXPECT_EQ(hoverAt(1, 12), nullptr);
  // The end of a range is exclusive: character 21 is the closing quote and has a hover, 22 is just
  // past it and has none.
  EXPECT_EQ(hoverAt(6, 22), nullptr);

  // Typing: the diagnostics follow the editor's text, the database in use
  // does not change, and a fixed text clears them.
  const std::string broken = "filepath: /w/m.src\nincludes: [/w/other]\n";
  published = publishedFor(exchangeJson(server, didChangeBody(uri, 2, broken)), uri);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->version, 2);
  // The bracketed list is 10 characters, from 10 to 20, and is valid YAML. The error is that the
  // key takes a single scalar.
  EXPECT_EQ(published->diagnostics, (Rows{"1:10-1:20 1 value of key 'includes' is not a scalar"}));
  const std::string fixed = "filepath: /w/m.src\nincludes: /w/other\n";
  published = publishedFor(exchangeJson(server, didChangeBody(uri, 3, fixed)), uri);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->version, 3);
  // An empty list is published, not silence, because the client keeps showing the last diagnostics
  // until it is told otherwise.
  EXPECT_EQ(published->diagnostics, Rows{});
  EXPECT_EQ(publishedFor(exchangeJson(server, source), "file:///w/m.src")->diagnostics, Rows{});

  // Saved: the file on disk is loaded and every document parsed again; a
  // change on disk of a file the editor saves is left to the save.
  databases.texts["/w/db.yaml"] = fixed;
  const std::string watched =
      R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"uri":"file:///w/db.yaml","type":2}]}})";
  // The client declared no didSave support when it initialized, and the reported change on disk
  // has m.src published again.
  const std::vector<nlohmann::json> afterWatch = exchangeJson(server, watched);
  EXPECT_NE(publishedFor(afterWatch, "file:///w/m.src"), std::nullopt) << "no save is reported";
  const std::string saved =
      R"({"jsonrpc":"2.0","method":"textDocument/didSave","params":{"textDocument":{"uri":"file:///w/db.yaml"}}})";
  // Publishes m.src once more, although neither it nor the text on disk has changed since the
  // watched change.
  const std::vector<nlohmann::json> afterSave = exchangeJson(server, saved);
  EXPECT_EQ(publishedFor(afterSave, "file:///w/m.src")->diagnostics, Rows{});

  // Closed: what the file on disk gives counts again.
  databases.texts["/w/db.yaml"] = kDatabaseText;
  // Sent so that the server hears of the text put back on disk. What it sends is not looked at,
  // because the close below is what is tested.
  exchangeJson(server, watched);
  published = publishedFor(
      exchangeJson(server, R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///w/db.yaml"}}})"),
      uri);
  ASSERT_TRUE(published);
  // No version, because the diagnostics are those of the file on disk again and no longer of a
  // text in the editor.
  EXPECT_EQ(published->version, -1);
  EXPECT_EQ(published->diagnostics, onDisk->diagnostics);
}

} // namespace
} // namespace ozmet::server

namespace ozmet::server {
namespace {

TEST(ServerTest, NameRequestsForAClientWithoutLinksOrHierarchy) {
  // Both files define p, so the definition request has two answers, in the order of the includes.
  Server server(optionsWith({{"/w/a.inc", "p = 1\n"}, {"/w/b.inc", "p = 2\n"}}));
  exchange(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})");
  // "é" is one UTF-16 unit and two bytes: "p" on line 2 is at 5.
  exchange(server, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
                   "{\"uri\":\"file:///w/m.src\",\"version\":1,\"text\":\"include \\\"a.inc\\\"\\ninclude \\\"b.inc\\\"\\n\xc3\xa9 = p\\n\"}}}");
  // A definition covers the whole assignment, 0 to 5, while references and workspace symbols cover
  // the name, 0 to 1. The query "P" finds "p", so case is ignored. Completion at 10 replaces
  // columns 9 to 10, the part before the cursor, and leaves the rest of the name. A references
  // request without includeDeclaration is refused, not given a default.
  exchangeAll(server, {
      {R"({"jsonrpc":"2.0","id":1,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":2,"character":4}}})",
       R"({"id":1,"jsonrpc":"2.0","result":[{"range":{"end":{"character":5,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/a.inc"},{"range":{"end":{"character":5,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/b.inc"}]})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///w/m.src"}}})",
       R"({"id":2,"jsonrpc":"2.0","result":[{"kind":13,"location":{"range":{"end":{"character":5,"line":2},"start":{"character":0,"line":2}},"uri":"file:///w/m.src"},"name":")" "\xc3\xa9" R"("}]})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/references","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":2,"character":4},"context":{}}})",
       R"({"error":{"code":-32602,"message":"the params' context does not say includeDeclaration"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"textDocument/references","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":2,"character":4},"context":{"includeDeclaration":true}}})",
       R"({"id":4,"jsonrpc":"2.0","result":[{"range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/a.inc"},{"range":{"end":{"character":5,"line":2},"start":{"character":4,"line":2}},"uri":"file:///w/m.src"}]})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"workspace/symbol","params":{}})",
       R"({"error":{"code":-32602,"message":"the params need a query"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"workspace/symbol","params":{"query":"P"}})",
       R"({"id":6,"jsonrpc":"2.0","result":[{"containerName":"a.inc","kind":13,"location":{"range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/a.inc"},"name":"p"},{"containerName":"b.inc","kind":13,"location":{"range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}},"uri":"file:///w/b.inc"},"name":"p"}]})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///w/m.src"},"position":{"line":0,"character":10}}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[{"detail":"/w","filterText":"a.inc","kind":17,"label":"a.inc","textEdit":{"newText":"a.inc","range":{"end":{"character":10,"line":0},"start":{"character":9,"line":0}}}}]}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///w/closed.src"},"position":{"line":0,"character":0}}})",
       R"({"id":8,"jsonrpc":"2.0","result":null})"},
  });
}

} // namespace
} // namespace ozmet::server
