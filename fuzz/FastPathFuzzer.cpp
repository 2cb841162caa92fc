// The plain-form reader against the general one. The input is the bytes of
// a database file.
//
// When readPlainDocuments takes the text, yaml::Input must read it without
// an error, to the same documents in the same order, each value at the same
// place, and so must the plain reader read in small pieces. Then, for every input,
// the database loaded from it (by whichever reader the loader picks) must
// be exactly what a model built on Input alone gives: the same registered
// paths with the same directories, the same fallback list in the same
// order, the same log lines in the same order, and the same diagnostics at
// the same places (whichever part of the text the general reader read),
// each after the observer calls and log lines of the documents before it.
// The load has an observer, which must hear of every document read, in order, as the model
// says it fared, its values as written and at Input's places.
#include "DatabaseReadings.h"
#include "FuzzTarget.h"
#include "WarningLines.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/lsp/URI.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ozmet::lsp::CompilationDatabase;
using ozmet::lsp::FileInfo;
using trelk::StringRef;

using ozmet::fuzz::Documents;

// What loading `documents` must give, written from the database's contract
// alone: paths in URIForFile's normal form, the first registration wins and
// each later one is logged, directories are the non-empty pieces, and the
// fallback list gathers the new ones in order.
struct Model {
  std::map<std::string, std::vector<std::string>> registered;
  std::vector<std::string> fallback;
  std::vector<std::string> logLines;
  std::vector<bool> duplicate; // per document
  explicit Model(const Documents &documents) {
    std::set<std::string> gathered;
    for (auto [filePath, includes] : documents) {
      if (auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file"))
        filePath = uri->path().str();
      auto [it, inserted] = registered.try_emplace(filePath);
      duplicate.push_back(!inserted);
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
  std::vector<std::string> &logLines = ozmet::fuzz::warningLines();
  logLines.clear();

  const ozmet::fuzz::ExactBytes exact(ozmet::fuzz::asText(data, size));
  const StringRef text(exact.bytes.get(), size);
  // Named, not bound, so that the observer below may capture them.
  const ozmet::fuzz::InputReading reading =
      ozmet::fuzz::readWithInput(text, true);
  const Documents &documents = reading.documents;
  const ozmet::fuzz::ValuePlaces &places = reading.places;
  const bool failed = reading.failed;

  ozmet::fuzz::ValuePlaces plainPlaces;
  const std::optional<Documents> plain =
      ozmet::fuzz::readWithPlainReader(text, &plainPlaces);
  if (plain) {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(*plain == documents);
    FUZZ_CHECK(plainPlaces == places);
  }
  // Read in pieces, whose size and the reads' the input's size chooses, the
  // text reads as it does whole.
  {
    ozmet::fuzz::PieceSource source(text, 1 + size % 13);
    Documents inPieces;
    ozmet::fuzz::ValuePlaces piecePlaces;
    const trelk::yaml::PlainReading reading =
        ozmet::fuzz::readWithPlainReaderInPieces(source, 1 + size % 61,
                                                 inPieces, &piecePlaces);
    FUZZ_CHECK(reading == (plain ? trelk::yaml::PlainReading::read
                                 : trelk::yaml::PlainReading::refused));
    if (plain) {
      FUZZ_CHECK(inPieces == *plain);
      FUZZ_CHECK(piecePlaces == plainPlaces);
    }
  }

  const Model model(documents);
  const std::string &path = ozmet::fuzz::writeMemoryFile(text);
  std::size_t observed = 0;
  const CompilationDatabase *loading = nullptr;
  const auto observer = [&](const ozmet::lsp::DatabaseDocument &document) {
    using Kind = ozmet::lsp::DatabaseDocument::ValueKind;
    FUZZ_CHECK(observed < documents.size());
    FUZZ_CHECK(document.databasePath == path);
    FUZZ_CHECK(document.entry == &loading->getFileInfo(document.path));
    FUZZ_CHECK((document.outcome ==
                ozmet::lsp::DatabaseDocument::Outcome::duplicate) ==
               model.duplicate[observed]);
    const auto &[filePath, includes] = documents[observed];
    if (document.filePath.kind == Kind::scalar)
      FUZZ_CHECK(document.writtenPath == filePath);
    else
      FUZZ_CHECK(document.writtenPath.empty());
    const ozmet::lsp::DatabaseDocument::Value *values[] = {&document.filePath,
                                                           &document.includes};
    for (std::size_t key = 0; key < 2; ++key) {
      const auto &value = *values[key];
      FUZZ_CHECK(value.place.begin.offset <= value.place.end.offset);
      FUZZ_CHECK(value.place.end.offset <= size);
      FUZZ_CHECK(value.place.begin.line >= 1 && value.place.begin.column >= 1);
      if (value.kind != Kind::missing)
        FUZZ_CHECK(value.place == places[observed][key]);
    }
    ++observed;
  };
  CompilationDatabase db{trelk::ArrayRef<std::string>()};
  loading = &db;
  std::vector<std::string> diagnostics;
  // Each diagnostic comes after what every document before it became: its
  // observer call and its log line.
  std::vector<std::size_t> observedBefore;
  std::vector<std::size_t> logLinesBefore;
  db.loadDatabase(
      path,
      [&](const trelk::SMDiagnostic &diagnostic) {
        diagnostics.push_back(ozmet::fuzz::placedMessage(diagnostic));
        observedBefore.push_back(observed);
        logLinesBefore.push_back(logLines.size());
      },
      observer);
  FUZZ_CHECK(observed == documents.size());
  FUZZ_CHECK(diagnostics == reading.diagnostics);
  FUZZ_CHECK(observedBefore == reading.documentsBefore);
  for (std::size_t i = 0; i < logLinesBefore.size(); ++i)
    FUZZ_CHECK(logLinesBefore[i] ==
               static_cast<std::size_t>(std::count(
                   model.duplicate.begin(),
                   model.duplicate.begin() +
                       static_cast<std::ptrdiff_t>(reading.documentsBefore[i]),
                   true)));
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
