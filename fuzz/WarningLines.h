// The log lines of the targets that load databases, captured through the
// process-wide logger.
#ifndef OZMET_FUZZ_WARNINGLINES_H
#define OZMET_FUZZ_WARNINGLINES_H

#include "FuzzTarget.h"

#include "trelk/StringRef.h"
#include "trelk/lsp/Logger.h"

#include <string>
#include <vector>

namespace ozmet::fuzz {

// The lines the library logs, each a warning, in order: the first call
// installs the logger's sink for the process; clear the vector before each
// input.
inline std::vector<std::string> &warningLines() {
  static std::vector<std::string> lines;
  static const bool sinkSet = [] {
    trelk::lsp::Logger::setSink(
        [](trelk::lsp::Logger::Level level, trelk::StringRef line) {
          FUZZ_CHECK(level == trelk::lsp::Logger::Level::warning);
          lines.push_back(line.str());
        });
    return true;
  }();
  (void)sinkSet;
  return lines;
}

} // namespace ozmet::fuzz

#endif // OZMET_FUZZ_WARNINGLINES_H
