// A database file's documents as each reader gives them: the general
// reader, read the way the database loader reads it, is the reference that
// the database fuzz targets and the plain-form trap table compare with.
#ifndef OZMET_FUZZ_DATABASEREADINGS_H
#define OZMET_FUZZ_DATABASEREADINGS_H

#include "trelk/StringRef.h"
#include "trelk/yaml/Input.h"
#include "trelk/yaml/PlainDocuments.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozmet::fuzz {

// Each document's "filepath" and "includes" values, in file order (an
// absent key reads as empty), through the document in which the reader met
// its first error, and whether it met one. With `keysRequired` a missing
// key is an error, as it is for the loader.
using Documents = std::vector<std::pair<std::string, std::string>>;

// Where each document's "filepath" and "includes" values stand, in the
// same order; a key that the document lacks stands at the default range.
using ValuePlaces = std::vector<std::array<trelk::yaml::PlaceRange, 2>>;

// A diagnostic's place and message, whatever buffer it names.
inline std::string placedMessage(const trelk::SMDiagnostic &diagnostic) {
  return std::to_string(diagnostic.line) + ":" +
         std::to_string(diagnostic.column) + "@" +
         (diagnostic.offset ? std::to_string(*diagnostic.offset) : "-") +
         ": " + diagnostic.message;
}

struct InputReading {
  Documents documents;
  ValuePlaces places;
  bool failed = false;
  std::vector<std::string> diagnostics; // as placedMessage gives them
  // For each diagnostic, how many documents were read whole before it.
  std::vector<std::size_t> documentsBefore;
};

inline InputReading readWithInput(trelk::StringRef text, bool keysRequired) {
  InputReading reading;
  trelk::yaml::Input input(
      text, nullptr,
      [](const trelk::SMDiagnostic &diagnostic, void *context) {
        auto &into = *static_cast<InputReading *>(context);
        into.diagnostics.push_back(placedMessage(diagnostic));
        into.documentsBefore.push_back(into.documents.size());
      },
      &reading);
  while (input.setCurrentDocument()) {
    std::string filePath;
    std::string includes;
    input.beginMapping();
    for (auto [key, value] :
         {std::pair("filepath", &filePath), std::pair("includes", &includes)}) {
      bool useDefault = false;
      void *keyToken = nullptr;
      if (input.preflightKey(key, keysRequired, false, useDefault, keyToken)) {
        input.scalar(*value);
        input.postflightKey(keyToken);
      }
    }
    input.endMapping();
    reading.documents.emplace_back(std::move(filePath), std::move(includes));
    std::array<trelk::yaml::PlaceRange, 2> &places = reading.places.emplace_back();
    bool isScalar = false;
    input.findValue("filepath", places[0], isScalar);
    input.findValue("includes", places[1], isScalar);
    if (input.error())
      break;
    input.nextDocument();
  }
  reading.failed = bool(input.error());
  return reading;
}

// The same values through readPlainDocuments, or nothing when it refuses
// the text; their places go to `places` when it is given.
inline std::optional<Documents>
readWithPlainReader(trelk::StringRef text, ValuePlaces *places = nullptr) {
  struct Reading {
    Documents documents;
    ValuePlaces places;
  } reading;
  const auto add = [](trelk::ArrayRef<trelk::StringRef> values,
                      trelk::ArrayRef<trelk::yaml::PlaceRange> valuePlaces,
                      void *out) {
    auto &into = *static_cast<Reading *>(out);
    into.documents.emplace_back(values[0].str(), values[1].str());
    into.places.push_back({valuePlaces[0], valuePlaces[1]});
  };
  if (!trelk::yaml::readPlainDocuments(
          text, {trelk::StringRef("filepath"), trelk::StringRef("includes")},
          add, &reading))
    return std::nullopt;
  if (places != nullptr)
    *places = std::move(reading.places);
  return std::move(reading.documents);
}

// A text in memory read as a source of the plain reader, at most `step`
// bytes a read, so that reads end anywhere; from the first rewind on, the
// bytes from `changeAt` on read as `changed` (by default, as `text`).
struct PieceSource {
  explicit PieceSource(trelk::StringRef text, std::size_t step,
                       std::size_t changeAt = static_cast<std::size_t>(-1),
                       std::string changed = std::string())
      : text(text), step(step), changeAt(changeAt),
        changed(std::move(changed)) {}

  trelk::StringRef text;
  std::size_t step;
  std::size_t changeAt;
  std::string changed;
  std::size_t at = 0;
  bool rewound = false;

  trelk::yaml::PlainTextSource source() {
    return {read, rewind, this};
  }

private:
  static std::size_t read(char *into, std::size_t size, void *context) {
    auto &piece = *static_cast<PieceSource *>(context);
    std::string bytes = piece.text.str();
    if (piece.rewound && piece.changeAt <= bytes.size())
      bytes = bytes.substr(0, piece.changeAt) + piece.changed;
    const std::size_t count =
        std::min({size, piece.step, bytes.size() - std::min(piece.at, bytes.size())});
    bytes.copy(into, count, piece.at);
    piece.at += count;
    return count;
  }
  static bool rewind(void *context) {
    auto &piece = *static_cast<PieceSource *>(context);
    piece.at = 0;
    piece.rewound = true;
    return true;
  }
};

// The same values through the plain reader over `source`, read a piece
// of `pieceBytes` at a time, and how the reading ended. The values are
// kept as views until the reader releases them, as a caller may.
inline trelk::yaml::PlainReading
readWithPlainReaderInPieces(PieceSource &source, std::size_t pieceBytes,
                            Documents &documents, ValuePlaces *places = nullptr) {
  struct Reading {
    std::vector<std::pair<trelk::StringRef, trelk::StringRef>> held;
    Documents documents;
    ValuePlaces places;
  } reading;
  const auto add = [](trelk::ArrayRef<trelk::StringRef> values,
                      trelk::ArrayRef<trelk::yaml::PlaceRange> valuePlaces,
                      void *out) {
    auto &into = *static_cast<Reading *>(out);
    into.held.emplace_back(values[0], values[1]);
    into.places.push_back({valuePlaces[0], valuePlaces[1]});
  };
  const auto release = [](void *out) {
    auto &into = *static_cast<Reading *>(out);
    for (const auto &[filePath, includes] : into.held)
      into.documents.emplace_back(filePath.str(), includes.str());
    into.held.clear();
  };
  const trelk::yaml::PlainReading outcome = trelk::yaml::readPlainDocuments(
      source.source(),
      {trelk::StringRef("filepath"), trelk::StringRef("includes")}, add,
      release, &reading, nullptr, pieceBytes);
  documents = std::move(reading.documents);
  if (places != nullptr)
    *places = std::move(reading.places);
  return outcome;
}

} // namespace ozmet::fuzz

#endif // OZMET_FUZZ_DATABASEREADINGS_H
