// The database loader end to end: the input is the bytes of a database
// file, and the paths asked for are the file paths it holds and its lines.
//
// The "includes" text of each file path is read a second time, by a model
// of the loader's reading (see firstIncludesByPath). Every registered path
// must then be one the model found, and map to the non-empty pieces of its
// text, in order, or to none (the document in which the reader met an
// error may have stopped before them); the fallback list must hold each of
// those pieces; every warning logged must name a path the model found; and
// loading the file again must leave every registered entry as it was and
// log each registered path as a duplicate.
#include "FuzzTarget.h"
#include "WarningLines.h"
#include "DatabaseReadings.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/lsp/URI.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ozmet::lsp::CompilationDatabase;
using ozmet::lsp::FileInfo;
using trelk::StringRef;

const StringRef kDuplicatePrefix =
    "Duplicate file in compilation database: ";

// The "includes" text of the first document that names each file path, in
// the form the database stores paths in. This is the oracle, so it is
// written apart from the loader and shares none of its code, only the YAML
// reader and URIForFile's normal form, which the database documents: a
// fault in the loader's reading must not be copied into what it is checked
// against. The keys are optional here, where the loader requires them, so
// this reading never stops before the loader's does.
std::map<std::string, std::string> firstIncludesByPath(StringRef text) {
  std::map<std::string, std::string> includesByPath;
  for (auto [filePath, includes] :
       ozmet::fuzz::readWithInput(text, false).documents) {
    if (auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file"))
      filePath = uri->path().str();
    includesByPath.emplace(std::move(filePath), std::move(includes));
  }
  return includesByPath;
}

// Whether `directories` are the non-empty ';'-separated pieces of
// `includes`, all of them, in order and byte for byte.
bool arePiecesOf(const std::vector<std::string> &directories,
                 StringRef includes) {
  for (const std::string &directory : directories) {
    includes = includes.drop_front(includes.find_first_not_of(";"));
    if (directory.empty() || !includes.starts_with(directory))
      return false;
    includes = includes.drop_front(directory.size());
    if (!includes.empty() && includes.front() != ';')
      return false;
  }
  return includes.find_first_not_of(";") == StringRef::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  std::vector<std::string> &logLines = ozmet::fuzz::warningLines();
  logLines.clear();

  const std::string &path =
      ozmet::fuzz::writeMemoryFile(ozmet::fuzz::asText(data, size));
  const StringRef text = ozmet::fuzz::asText(data, size);
  const std::map<std::string, std::string> includesByPath =
      firstIncludesByPath(text);

  // The paths to ask for: every file path of the file, each of its lines,
  // and one path longer than all of them, which no document can name.
  std::vector<std::string> queries;
  std::size_t longest = 0;
  for (const auto &[filePath, includes] : includesByPath) {
    queries.push_back(filePath);
    longest = std::max(longest, filePath.size());
  }
  for (const StringRef line : ozmet::fuzz::splitAt(text, '\n')) {
    queries.push_back(line.str());
    longest = std::max(longest, line.size());
  }
  const std::string unnamed(longest + 1, '\x01');

  CompilationDatabase db({path});
  const FileInfo &fallback = db.getFileInfo(unnamed);
  const std::set<std::string> fallbackSet(
      fallback.includeDirectories.begin(), fallback.includeDirectories.end());
  for (const std::string &directory : fallback.includeDirectories)
    FUZZ_CHECK(!directory.empty());

  // Each registered path with its entry and a copy of what it held.
  std::map<std::string, std::pair<const FileInfo *, FileInfo>> registered;
  for (const std::string &query : queries) {
    const FileInfo &info = db.getFileInfo(query);
    if (&info == &fallback)
      continue;
    const auto known = includesByPath.find(query);
    FUZZ_CHECK(known != includesByPath.end());
    // A document in which the reader met an error keeps whatever it held:
    // its directories are all of the pieces, or none when the error came
    // before them.
    FUZZ_CHECK(info.includeDirectories.empty() ||
               arePiecesOf(info.includeDirectories, known->second));
    for (const std::string &directory : info.includeDirectories)
      FUZZ_CHECK(fallbackSet.count(directory) == 1);
    registered.emplace(query, std::make_pair(&info, info));
  }
  for (const std::string &line : logLines) {
    FUZZ_CHECK(StringRef(line).starts_with(kDuplicatePrefix));
    FUZZ_CHECK(includesByPath.count(
                   line.substr(kDuplicatePrefix.size())) == 1);
  }

  // A second load repeats every registered path, so each is logged once
  // more and none of them changes.
  logLines.clear();
  db.loadDatabase(path);
  const std::set<std::string> repeated(logLines.begin(), logLines.end());
  for (const auto &[query, entry] : registered) {
    const FileInfo &info = db.getFileInfo(query);
    FUZZ_CHECK(&info == entry.first);
    FUZZ_CHECK(info.includeDirectories == entry.second.includeDirectories);
    FUZZ_CHECK(repeated.count(kDuplicatePrefix.str() + query) == 1);
  }
  return 0;
}
