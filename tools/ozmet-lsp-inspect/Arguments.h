// The command line of ozmet-lsp-inspect:
//
//   ozmet-lsp-inspect [--db FILE]... [--token-chars CHARS] [--at LINE:COL]...
//                     [--position-encoding utf-8|utf-16|utf-32] [--json]
//                     SOURCE
//   ozmet-lsp-inspect -h | --help | --version
//
// Options may come in any order, before or after SOURCE; "--" ends them, so
// that a SOURCE starting with '-' can be named. An option's value may also
// be joined to it with '=' ("--db=FILE").
#ifndef OZMET_INSPECT_ARGUMENTS_H
#define OZMET_INSPECT_ARGUMENTS_H

#include "trelk/ArrayRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozmet::inspect {

// A place in SOURCE as editors show it: line and column, both from 1, the
// column counted in the units of the chosen position encoding. Each is at
// most kLargestLineColumn, the largest number a protocol Position holds, so
// that the place counted from 0 is a Position.
constexpr std::uint32_t kLargestLineColumn = trelk::lsp::Position::kLargest;

struct LineColumn {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

struct InspectOptions {
  // In the order given; each is loaded into one database.
  std::vector<std::string> databasePaths;
  // The bytes that identifier-like tokens may hold besides letters, digits
  // and '_'.
  std::string tokenChars;
  std::vector<LineColumn> positions;
  // The unit in which every column of the output (and of --at) counts.
  trelk::lsp::PositionEncoding positionEncoding =
      trelk::lsp::PositionEncoding::utf16;
  bool json = false;
  std::string sourcePath;
};

struct Command {
  enum class Kind { inspect, help, version, usageError };
  Kind kind = Kind::usageError;
  // Set for Kind::inspect.
  InspectOptions options;
  // Set for Kind::usageError: why the command line was refused, one line.
  std::string usageError;
};

// Reads the arguments that follow the program name. -h (--help) and --version
// take effect where they stand, so arguments before them must be valid.
// The command holds copies of what it needs from `arguments`.
Command parseArguments(trelk::ArrayRef<std::string> arguments);

// The text --help prints, in static storage.
const char *usageText();

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_ARGUMENTS_H
