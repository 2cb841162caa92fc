// The plain-form reader against the general one. The input is the bytes of
// a database file.
//
// When readPlainDocuments takes the text, yaml::Input must read it without
// an error, to the same documents in the same order. Then, for every input,
// the database loaded from it (by whichever reader the loader picks) must
// be exactly what a model built on Input alone gives: the same registered
// paths with the same directories, the same fallback list in the same
// order, and the same log lines in the same order.
#include "FuzzTarget.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"
#include "trelk/yaml/Input.h"
#include "trelk/yaml/PlainDocuments.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using ozmet::lsp::CompilationDatabase;
using ozmet::lsp::FileInfo;
using trelk::StringRef;
using trelk::lsp::Logger;

using Documents = std::vector<std::pair<std::string, std::string>>;

// One file in memory per process, rewritten for each input. Returns its
// path.
const std::string &writeDatabaseFile(StringRef text) {
  static const int fd = memfd_create("database.yaml", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t got = pwrite(fd, text.data() + written,
                               text.size() - written,
                               static_cast<off_t>(written));
    FUZZ_CHECK(got > 0);
    written += static_cast<std::size_t>(got);
  }
  return path;
}

std::vector<std::string> logLines;

void ignoreDiagnostic(const trelk::SMDiagnostic &, void *) {}

// The general reader's documents, read as the loader reads them (both keys
// required, stopping after the document with the first error), and whether
// it met an error.
std::pair<Documents, bool> readWithInput(StringRef text) {
  Documents documents;
  trelk::yaml::Input input(text, nullptr, ignoreDiagnostic, nullptr);
  while (input.setCurrentDocument()) {
    std::string filePath;
    std::string includes;
    input.beginMapping();
    for (auto [key, value] : {std::pair("filepath", &filePath),
                              std::pair("includes", &includes)}) {
      bool useDefault = false;
      void *keyToken = nullptr;
      if (input.preflightKey(key, true, false, useDefault, keyToken)) {
        input.scalar(*value);
        input.postflightKey(keyToken);
      }
    }
    input.endMapping();
    documents.emplace_back(std::move(filePath), std::move(includes));
    if (input.error())
      break;
    input.nextDocument();
  }
  return {std::move(documents), bool(input.error())};
}

void addDocument(trelk::ArrayRef<StringRef> values, void *documents) {
  static_cast<Documents *>(documents)->emplace_back(values[0].str(),
                                                    values[1].str());
}

// What loading `documents` must give, written from the database's contract
// alone: paths in URIForFile's normal form, the first registration wins and
// each later one is logged, directories are the non-empty pieces, and the
// fallback list gathers the new ones in order.
struct Model {
  std::map<std::string, std::vector<std::string>> registered;
  std::vector<std::string> fallback;
  std::vector<std::string> logLines;

  explicit Model(const Documents &documents) {
    std::set<std::string> gathered;
    for (auto [filePath, includes] : documents) {
      if (auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file"))
        filePath = uri->path().str();
      auto [it, inserted] = registered.try_emplace(filePath);
      if (!inserted) {
        logLines.push_back("Duplicate file in compilation database: " +
                           filePath);
        continue;
      }
      for (StringRef piece : ozmet::fuzz::splitAt(includes, ';')) {
        if (piece.empty())
          continue;
        it->second.push_back(piece.str());
        if (gathered.insert(piece.str()).second)
          fallback.push_back(piece.str());
      }
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  static const bool sinkSet = [] {
    Logger::setSink([](Logger::Level level, StringRef line) {
      FUZZ_CHECK(level == Logger::Level::warning);
      logLines.push_back(line.str());
    });
    return true;
  }();
  (void)sinkSet;
  logLines.clear();

  const ozmet::fuzz::ExactBytes exact(ozmet::fuzz::asText(data, size));
  const StringRef text(exact.bytes.get(), size);
  const auto [documents, failed] = readWithInput(text);

  Documents plain;
  if (trelk::yaml::readPlainDocuments(
          text, {StringRef("filepath"), StringRef("includes")}, addDocument,
          &plain)) {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(plain == documents);
  } else {
    FUZZ_CHECK(plain.empty());
  }

  const Model model(documents);
  CompilationDatabase db({writeDatabaseFile(text)});
  FUZZ_CHECK(logLines == model.logLines);
  const std::string unnamed(size + 1, '\x01');
  const FileInfo &fallback = db.getFileInfo(unnamed);
  FUZZ_CHECK(fallback.includeDirectories == model.fallback);
  for (const auto &[filePath, directories] : model.registered) {
    FUZZ_CHECK(db.isRegistered(filePath));
    FUZZ_CHECK(db.getFileInfo(filePath).includeDirectories == directories);
  }
  // Nothing else is registered: not the paths as written, nor any line.
  for (const auto &[filePath, includes] : documents)
    FUZZ_CHECK(db.isRegistered(filePath) ==
               (model.registered.count(filePath) == 1));
  for (const StringRef line : ozmet::fuzz::splitAt(text, '\n'))
    FUZZ_CHECK(db.isRegistered(line) ==
               (model.registered.count(line.str()) == 1));
  return 0;
}
