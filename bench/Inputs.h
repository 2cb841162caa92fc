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
struct DatabaseFile {
  std::string path;
  std::size_t bytes;
  std::vector<std::string> filePaths;
};
const DatabaseFile &databaseFile(std::size_t documents);

// Like databaseFile, but each run of kFilesPerTarget files in a row
// lists the same include directories, as the files of one target of a
// build do in the databases build systems generate.
inline constexpr std::size_t kFilesPerTarget = 16;
const DatabaseFile &targetsDatabaseFile(std::size_t documents);

// The same documents followed by one more, a single-quoted path with an
// escaped quote, which libyaml reads like the others but the plain form
// refuses: the whole file is checked, the documents before the last read
// as plain ones, and libyaml reads the last.
const DatabaseFile &fallingBackDatabaseFile(std::size_t documents);

// That document first, then the same documents: libyaml reads the first,
// and the plain reader the others after it.
const DatabaseFile &fallingBackAtFirstDatabaseFile(std::size_t documents);

// The same documents, each written as one JSON object after its "---", as
// a generator that writes JSON would.
const DatabaseFile &jsonObjectsDatabaseFile(std::size_t documents);

// Those objects with each '/' written "\/", as some JSON writers do: every
// value has escapes to decode.
const DatabaseFile &escapedJsonObjectsDatabaseFile(std::size_t documents);

// Those objects with one more key, "flags", whose value is a sequence of
// one string, as a writer gives a file's flags.
const DatabaseFile &flaggedJsonObjectsDatabaseFile(std::size_t documents);

// Those objects with one more key whose value is an object, as a writer
// gives a file's options.
const DatabaseFile &optionsJsonObjectsDatabaseFile(std::size_t documents);

// Those objects with their flags anchored and a second key that is their
// alias, as a YAML writer gives one list that a document holds twice: the
// plain form refuses both, so libyaml reads every document.
const DatabaseFile &generalFormDatabaseFile(std::size_t documents);

// A database file of at least `bytes` bytes, written once per size and
// depth per run and removed at exit, whose documents of some 4 KB each
// hold a file path, its includes and a key that is not asked for, whose
// value is a flow sequence nested `depth` levels deep (the top-level
// mapping being the first, so at least 2) with a long run of one-byte
// scalars at its deepest level: the densest events, at that depth.
const DatabaseFile &nestedDatabaseFile(std::size_t bytes, unsigned depth);

// The seed that collidingDatabaseFile's paths are crafted against, as an
// attacker would craft them against a hash whose seed is known.
inline constexpr std::uint64_t kCollidingSeed = 0;

// Like databaseFile, but every file path is chosen so that under
// trelk::HashSeed::fixed(kCollidingSeed) it falls in the first 1 024
// buckets of every table a map of `documents` entries passes through: a
// map keyed by that seed would probe one cluster that grows with each
// insertion.
const DatabaseFile &collidingDatabaseFile(std::size_t documents);

// A text of at least `bytes` bytes of C-like code lines, each ended by a
// line feed.
std::string makeCodeLines(std::size_t bytes);

// makeCodeLines(bytes) with an "é" before the line feed of every
// `every`-th line (none for 0).
std::string makeCodeLinesWithAccents(std::size_t bytes, std::size_t every);

} // namespace ozmet::bench

#endif // OZMET_BENCH_INPUTS_H
