// trelk::lsp::Logger: the process-wide log of a language server.
//
// By default each line goes to stderr as "LEVEL: text" ("error: ...",
// "warning: ...", "debug: ..."), since a server's stdout carries the
// protocol, and stays one line there: each control byte of the text (a line
// feed in a logged path, say) is written escaped, as
// trelk::appendEscapingControls does. A server may raise the lowest level
// that is written and route lines to a sink of its own, which receives the
// text as rendered, unescaped. Every operation is safe to call from several
// threads at once; lines are delivered whole, one at a time. Nothing
// throws: a line that cannot be rendered for want of memory is dropped.
#ifndef TRELK_LSP_LOGGER_H
#define TRELK_LSP_LOGGER_H

#include "trelk/Format.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/TRELKSupportLSPExport.h"

#include <functional>
#include <string>

namespace trelk::lsp {

class TRELK_SUPPORT_LSP_EXPORT Logger {
public:
  enum class Level { debug = 0, warning = 1, error = 2 };

  // Receives each line that passes the level filter, without a line end.
  // The view is valid only during the call. Called under the logger's lock:
  // a sink must not log.
  using Sink = std::function<void(Level level, StringRef line)>;

  // Renders `message` (a format object over `format`) and delivers the line
  // before returning, so the message may refer to temporaries. A
  // std::bad_alloc from the rendering or the sink drops the line; anything
  // else a sink throws reaches the caller.
  static void log(Level level, const char *format,
                  const formatv_object_base &message);

  // Lines below `level` are dropped. The default writes every level.
  static void setMinimumLevel(Level level);
  // Routes lines to `sink`, or back to stderr when `sink` is empty, and
  // returns the sink that was in place (empty for stderr).
  static Sink setSink(Sink sink);

  // The text of a level as the default sink prints it: "debug", "warning",
  // "error".
  static StringRef levelName(Level level) noexcept;

  // Appends to `out` the line the default sink writes for `text`:
  // "LEVEL: TEXT" and a line feed, each control byte of TEXT escaped as
  // trelk::appendEscapingControls does. For a sink that keeps lines in the
  // default sink's form, such as one that collects them for later output.
  // May throw std::bad_alloc.
  static void appendLine(std::string &out, Level level, StringRef text);
};

} // namespace trelk::lsp

#endif // TRELK_LSP_LOGGER_H
