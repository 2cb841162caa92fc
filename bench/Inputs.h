// Deterministic inputs for the benchmarks: the same bytes on every machine
// and every run, so that figures from different runs compare.
#ifndef OZMET_BENCH_INPUTS_H
#define OZMET_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozmet::bench {

// splitmix64: a fixed sequence for a fixed seed, unlike the distributions
// of <random>, whose results differ between standard libraries.
class Random {
public:
  explicit Random(std::uint64_t seed) noexcept : state_(seed) {}
  std::uint64_t next() noexcept;
  // A number in [low, high].
  std::size_t between(std::size_t low, std::size_t high) noexcept;

private:
  std::uint64_t state_;
};

// An absolute path of exactly `length` bytes (at least 16) made of
// source-tree directory names.
std::string makePath(Random &random, std::size_t length);

// A database file of `documents` documents in the temporary directory,
// written once per size per run and removed at exit, with its size and its
// file paths in document order. Each file path is unique and 40 to 90 bytes
// long; each file lists 2 to 8 include directories, also 40 to 90 bytes
// long, drawn from a pool that is a tenth the size of the database, so that
// most directories are shared.
// `plain` is the form the loader reads without libyaml; `fallsBack` adds
// one last document, a single-quoted path with an escaped quote, which
// libyaml reads like the others but the plain form refuses, so that the
// whole file is checked, then read by libyaml.
enum class DatabaseForm { plain, fallsBack };
struct DatabaseFile {
  std::string path;
  std::size_t bytes;
  std::vector<std::string> filePaths;
};
const DatabaseFile &databaseFile(std::size_t documents,
                                 DatabaseForm form = DatabaseForm::plain);

// A text of at least `bytes` bytes of C-like code lines, each ended by a
// line feed.
std::string makeCodeLines(std::size_t bytes);

} // namespace ozmet::bench

#endif // OZMET_BENCH_INPUTS_H
