#include "trelk/lsp/Logger.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace trelk::lsp {
namespace {

struct LoggerState {
  std::mutex mutex;
  Logger::Level minimumLevel = Logger::Level::debug;
  Logger::Sink sink;
};

// Never destroyed, so that code running during static destruction (in this
// library or any other) can still log.
LoggerState &state() {
  static LoggerState *const instance = new LoggerState;
  return *instance;
}

void writeToStderr(Logger::Level level, StringRef text) {
  // One buffer and one fwrite per line: stdio locks the stream per call, so
  // a line written by other code in the process cannot land inside ours.
  std::string line;
  Logger::appendLine(line, level, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

} // namespace

void Logger::log(Level level, const char * /*format*/,
                 const formatv_object_base &message) {
  LoggerState &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (level < s.minimumLevel)
      return;
  }
  try {
    // Rendering needs no lock; keeping it outside shortens the time other
    // threads wait.
    std::string text;
    message.appendTo(text);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (level < s.minimumLevel)
      return;
    if (s.sink)
      s.sink(level, text);
    else
      writeToStderr(level, text);
  } catch (const std::bad_alloc &) {
    // The line is dropped: there is no memory to render it.
  }
}

void Logger::setMinimumLevel(Level level) {
  LoggerState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.minimumLevel = level;
}

Logger::Sink Logger::setSink(Sink sink) {
  LoggerState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::swap(s.sink, sink);
  return sink;
}

void Logger::appendLine(std::string &out, Level level, StringRef text) {
  // Control bytes are escaped, so that a logged path cannot end the line
  // and forge another.
  const StringRef name = levelName(level);
  out.reserve(out.size() + name.size() + 2 + text.size() + 1);
  out.append(name.data(), name.size());
  out += ": ";
  trelk::appendEscapingControls(out, text);
  out += '\n';
}

StringRef Logger::levelName(Level level) noexcept {
  switch (level) {
  case Level::debug:
    return "debug";
  case Level::warning:
    return "warning";
  case Level::error:
    return "error";
  }
  return "unknown";
}

} // namespace trelk::lsp
