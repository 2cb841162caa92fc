/*
 * Makes the benchmarks' inputs: YAML databases in temporary files, and text that looks like source
 * code. Each function that returns a DatabaseFile hands a name and a maker to temporaryFile, which
 * runs the maker on the first request, writes the text to disk and afterwards returns the same
 * record. The makers start from makeDatabase, whose generator is seeded with the document count,
 * or build their text without random numbers, so a given size gives the same bytes in every run.
 * The JSON forms rewrite the plain text, so they list the same file paths as the plain database of
 * that size. The first request for a file pays for generating it, so callers ask before their
 * timed loop.
 */
#include "Inputs.h"

#include "trelk/StringMap.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace ozmet::bench {
namespace {

constexpr const char *kDirectoryNames[] = {
    "src",    "lib",      "include", "core",  "util",   "net",
    "io",     "render",   "common",  "detail", "platform", "third_party",
    "server", "protocol", "parser",  "ast",   "codegen", "runtime"};

// The database files of this run, by name, removed when the process ends.
class TemporaryFiles {
public:
  ~TemporaryFiles() {
    for (const auto &[name, file] : files_)
      std::remove(file.path.c_str());
  }
  std::map<std::string, DatabaseFile> &files() { return files_; }

private:
  // A std::map because callers keep references to its values: adding a file of another size must
  // not move the ones already handed out.
  std::map<std::string, DatabaseFile> files_;
};

} // namespace

// The SplitMix64 step: a fixed increment to the state, then a mix of shifts and multiplications on
// a copy. It uses unsigned 64-bit arithmetic only, so a seed gives the same sequence on every
// platform, which the standard distributions do not promise.
std::uint64_t Random::next() noexcept {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Both ends are included: between(2, 8) takes next() % 7, which is 0 to 6, and adds 2. Needs low
// <= high, and not the full range of std::size_t, for which high - low + 1 wraps to zero.
std::size_t Random::between(std::size_t low, std::size_t high) noexcept {
  return low + static_cast<std::size_t>(next() % (high - low + 1));
}

// The result has exactly `length` characters, which must be at least 1. Whole directory names are
// added until the path is long enough, then the last is cut, so a path may end in part of a name.
std::string makePath(Random &random, std::size_t length) {
  std::string path = "/home/build/ws";
  path += std::to_string(random.between(0, 9));
  constexpr std::size_t kNameCount = std::size(kDirectoryNames);
  while (path.size() < length) {
    path += '/';
    path += kDirectoryNames[random.between(0, kNameCount - 1)];
  }
  path.resize(length);
  // The cut can fall just after a separator; callers append "/file...", which would then give a
  // double slash.
  if (path.back() == '/')
    path.back() = 'x';
  return path;
}

namespace {

// A database's text, and its file paths in document order.
struct DatabaseText {
  std::string text;
  std::vector<std::string> filePaths;
};

// A path that ends in "/file<index>-<attempt>.src" after `prefix`, for the
// first attempt whose hash under kCollidingSeed has none of the bits 10 to
// (log2 of the final table size) set.
std::string collidingPath(const std::string &prefix, std::size_t index,
                          std::size_t documents) {
  // The smallest power of two, from 16 up, that holds the documents at most three quarters full.
  // For 100 000 documents, 131 072 is too small (393 216 < 400 000), so the result is 262 144.
  std::size_t buckets = 16;
  while (documents * 4 > buckets * 3)
    buckets *= 2;
  // For 262 144 buckets these are bits 10 to 17, so a path passes about once in 256 attempts, and
  // the low 18 bits of its hash are then below 1024. The same bits cover the smaller tables too,
  // so a part of the paths clusters as well. Up to 768 documents the mask is zero and the first
  // attempt passes.
  const std::uint64_t clusterBits = (buckets - 1) & ~std::uint64_t(1023);
  const trelk::HashSeed seed = trelk::HashSeed::fixed(kCollidingSeed);
  // The index keeps paths distinct even where two prefixes are equal.
  const std::string stem = prefix + "/file" + std::to_string(index) + "-";
  for (std::size_t attempt = 0;; ++attempt) {
    std::string path = stem + std::to_string(attempt) + ".src";
    if ((trelk::StringMapImpl::hash(path, seed) & clusterBits) == 0)
      return path;
  }
}

// Each run of `filesPerList` files in a row shares one list of include
// directories, as the files of one target of a build do.
DatabaseText makeDatabase(std::size_t documents, bool colliding,
                          std::size_t filesPerList = 1) {
  Random random(documents);
  // Far fewer directories than documents, so that include directories recur across the file: 10
  // 008 for 100 000 documents. The 8 keeps the pool from being empty below ten documents, where
  // size() - 1 would wrap.
  std::vector<std::string> directories(documents / 10 + 8);
  for (std::string &directory : directories)
    directory = makePath(random, random.between(40, 90));

  DatabaseText database;
  database.filePaths.reserve(documents);
  std::string includes;
  for (std::size_t i = 0; i < documents; ++i) {
    std::string filePath;
    if (colliding) {
      filePath = collidingPath(makePath(random, random.between(24, 70)), i,
                               documents);
    } else {
      const std::string name = "/file" + std::to_string(i) + ".src";
      // The name's length is taken off first, so the whole path has 40 to 90 characters. The name
      // stays well under 40 for any index, so the subtraction cannot wrap.
      filePath = makePath(random, random.between(40, 90) - name.size()) + name;
    }
    database.text += "---\nfilepath: ";
    database.text += filePath;
    database.text += "\nincludes: ";
    // Document 0 always draws a list; the others of its run reuse what `includes` still holds. The
    // skipped draws also shift the generator, so a different `filesPerList` gives different file
    // paths for the same count.
    if (i % filesPerList == 0) {
      includes.clear();
      const std::size_t count = random.between(2, 8);
      for (std::size_t k = 0; k < count; ++k) {
        if (k != 0)
          includes += ';';
        includes += directories[random.between(0, directories.size() - 1)];
      }
    }
    database.text += includes;
    database.text += '\n';
    database.filePaths.push_back(std::move(filePath));
  }
  return database;
}

} // namespace

namespace {

// The file of this run named `name`, written from what `make` gives (a
// DatabaseText) the first time it is asked for.
template <typename Make>
const DatabaseFile &temporaryFile(const std::string &name, Make make) {
  // One object per instantiation, and each caller's lambda is a type of its own, so each calling
  // function has its own map. The names must still differ between callers, because all the files
  // go to one directory.
  static TemporaryFiles temporary;
  auto &files = temporary.files();
  if (auto it = files.find(name); it != files.end())
    return it->second;
  DatabaseText database = make();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("ozmet-bench-" + std::to_string(::getpid()) + "-" + name + ".yaml");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before anyone gets its path.
  std::ofstream(path, std::ios::binary)
      .write(database.text.data(),
             static_cast<std::streamsize>(database.text.size()));
  return files[name] = DatabaseFile{path.string(), database.text.size(),
                                    std::move(database.filePaths)};
}

} // namespace

const DatabaseFile &databaseFile(std::size_t documents) {
  return temporaryFile(std::to_string(documents),
                       [documents] { return makeDatabase(documents, false); });
}

const DatabaseFile &targetsDatabaseFile(std::size_t documents) {
  return temporaryFile("targets-" + std::to_string(documents), [documents] {
    return makeDatabase(documents, false, kFilesPerTarget);
  });
}

const DatabaseFile &fallingBackDatabaseFile(std::size_t documents) {
  return temporaryFile("falling-back-" + std::to_string(documents),
                       [documents] {
                         DatabaseText database = makeDatabase(documents, false);
                         // In a single-quoted YAML scalar a doubled quote stands for one, hence
                         // the path recorded below. The file holds documents + 1 documents.
                         database.text += "---\nfilepath: "
                                          "'/fallback/it''s.src'\n"
                                          "includes: /i\n";
                         database.filePaths.push_back("/fallback/it's.src");
                         return database;
                       });
}

const DatabaseFile &fallingBackAtFirstDatabaseFile(std::size_t documents) {
  return temporaryFile("falling-back-at-first-" + std::to_string(documents),
                       [documents] {
                         DatabaseText database = makeDatabase(documents, false);
                         database.text = "---\nfilepath: "
                                         "'/fallback/it''s.src'\n"
                                         "includes: /i\n" +
                                         database.text;
                         // Put in front, as the text is, to keep the paths in document order.
                         database.filePaths.insert(database.filePaths.begin(),
                                                   "/fallback/it's.src");
                         return database;
                       });
}

namespace {

// How jsonObjectsDatabase writes each object.
enum class JsonStyle {
  asIs,
  escapedSlashes, // each '/' as "\/", as some JSON writers do
  withFlags,      // one more key, "flags", whose value is a sequence
  withOptions,    // one more key, "options", whose value is an object
  withSharedFlags, // "flags" as above, anchored, and "cflags" its alias
};

// The plain database's documents, each written as one JSON object after its
// "---".
DatabaseText jsonObjectsDatabase(std::size_t documents, JsonStyle style) {
  DatabaseText database = makeDatabase(documents, false);
  std::string text;
  // Escaping at most doubles a value. The fixed text grows from 26 bytes per document to at most
  // 72, within the 2 * 26 + 32 = 84 reserved.
  text.reserve(database.text.size() * 2 + documents * 32);
  const auto appendString = [&](std::string_view value) {
    for (const char c : value) {
      if (c == '/' && style == JsonStyle::escapedSlashes)
        text += '\\';
      text += c;
    }
  };
  // Each document is the lines "---", "filepath: P" and "includes: I".
  const std::string_view plain = database.text;
  // `at` advances inside, three lines at a time. This relies on makeDatabase ending every line
  // with a newline, so that find succeeds and the last step lands on plain.size().
  for (std::size_t at = 0; at < plain.size();) {
    std::string_view lines[3];
    for (std::string_view &line : lines) {
      const std::size_t end = plain.find('\n', at);
      line = plain.substr(at, end - at);
      at = end + 1;
    }
    text += "--- {\"filepath\": \"";
    // The first space is the one after the key's colon. The values hold only letters, digits and
    // "/._;-", so no character needs escaping in JSON.
    appendString(lines[1].substr(lines[1].find(' ') + 1));
    text += "\", \"includes\": \"";
    appendString(lines[2].substr(lines[2].find(' ') + 1));
    switch (style) {
    case JsonStyle::withFlags:
      text += "\", \"flags\": [\"-O2\"]}\n";
      break;
    case JsonStyle::withOptions:
      text += "\", \"options\": {\"o\": 2}}\n";
      break;
    case JsonStyle::withSharedFlags:
      text += "\", \"flags\": &f [\"-O2\"], \"cflags\": *f}\n";
      break;
    case JsonStyle::asIs:
    case JsonStyle::escapedSlashes:
      text += "\"}\n";
    }
  }
  // Only after the loop, since `plain` views the text replaced here. The file paths stay as they
  // were: "\/" decodes to "/".
  database.text = std::move(text);
  return database;
}

} // namespace

const DatabaseFile &jsonObjectsDatabaseFile(std::size_t documents) {
  return temporaryFile("json-objects-" + std::to_string(documents),
                       [documents] {
                         return jsonObjectsDatabase(documents,
                                                    JsonStyle::asIs);
                       });
}

const DatabaseFile &escapedJsonObjectsDatabaseFile(std::size_t documents) {
  return temporaryFile("escaped-json-objects-" + std::to_string(documents),
                       [documents] {
                         return jsonObjectsDatabase(
                             documents, JsonStyle::escapedSlashes);
                       });
}

const DatabaseFile &flaggedJsonObjectsDatabaseFile(std::size_t documents) {
  return temporaryFile("flagged-json-objects-" + std::to_string(documents),
                       [documents] {
                         return jsonObjectsDatabase(documents,
                                                    JsonStyle::withFlags);
                       });
}

const DatabaseFile &optionsJsonObjectsDatabaseFile(std::size_t documents) {
  return temporaryFile("options-json-objects-" + std::to_string(documents),
                       [documents] {
                         return jsonObjectsDatabase(documents,
                                                    JsonStyle::withOptions);
                       });
}

const DatabaseFile &generalFormDatabaseFile(std::size_t documents) {
  return temporaryFile("general-form-" + std::to_string(documents),
                       [documents] {
                         return jsonObjectsDatabase(documents,
                                                    JsonStyle::withSharedFlags);
                       });
}

const DatabaseFile &nestedDatabaseFile(std::size_t bytes, unsigned depth) {
  return temporaryFile(
      "nested-" + std::to_string(bytes) + "-" + std::to_string(depth),
      [bytes, depth] {
        constexpr std::size_t kScalarsPerDocument = 1300;
        // The document's own mapping is the first level, so depth 2 gives one bracket. `depth`
        // must be at least 1, as 0 would wrap to a huge count.
        std::string value(depth - 1, '[');
        for (std::size_t i = 1; i < kScalarsPerDocument; ++i)
          value += "a, ";
        value += 'a';
        value.append(depth - 1, ']');
        DatabaseText database;
        // Whole documents only, so the text passes `bytes` by less than one document.
        for (std::size_t i = 0; database.text.size() < bytes; ++i) {
          database.filePaths.push_back("/nested/file" + std::to_string(i) +
                                       ".src");
          database.text += "---\nfilepath: " + database.filePaths.back() +
                           "\nincludes: /nested/include\nvalue: " + value +
                           "\n";
        }
        return database;
      });
}

const DatabaseFile &collidingDatabaseFile(std::size_t documents) {
  return temporaryFile("colliding-" + std::to_string(documents),
                       [documents] { return makeDatabase(documents, true); });
}

std::string makeCodeLines(std::size_t bytes) {
  constexpr std::string_view kLines[] = {
      "int value = compute(left, right);\n",
      "  if (value > limit) return value;\n",
      "}\n",
      "\n",
      "static const char *name = \"an example\";\n",
  };
  // Ends on a whole line, at most 39 bytes past `bytes`, as the longest line has 40; the 64 spare
  // bytes cover that.
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i)
    text += kLines[i % std::size(kLines)];
  return text;
}

std::string makeCodeLinesWithAccents(std::size_t bytes, std::size_t every) {
  std::string text = makeCodeLines(bytes);
  if (every == 0)
    return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t line = 0;
  for (char c : text) {
    if (c == '\n' && ++line % every == 0)
      out += "\xC3\xA9";
    out += c;
  }
  return out;
}

} // namespace ozmet::bench
