// trelk::lsp: Language Server Protocol records, with the fields and meaning
// that the protocol gives them. They are plain values; turning them into
// protocol messages is the server's business.
#ifndef TRELK_LSP_PROTOCOL_H
#define TRELK_LSP_PROTOCOL_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace trelk::lsp {

// A place in a text document, both numbers counted from 0. The protocol
// holds them in 32-bit signed integers and never makes them negative.
struct Position {
  // The largest line or character a position can hold, 2^31 - 1.
  static constexpr std::int32_t kLargest =
      std::numeric_limits<std::int32_t>::max();

  std::int32_t line = 0;
  std::int32_t character = 0;

  // The position at a line and character counted from 0. A number past
  // kLargest gives kLargest, so that no position is ever negative.
  static constexpr Position fromZeroBased(std::uint64_t line,
                                          std::uint64_t character) noexcept {
    return {static_cast<std::int32_t>(std::min<std::uint64_t>(line, kLargest)),
            static_cast<std::int32_t>(
                std::min<std::uint64_t>(character, kLargest))};
  }

  // The position at a line and column counted from 1, such as
  // SourceMgr::getLineAndColumn gives (whose 0, for an unknown place, gives
  // 0 here too). Numbers past kLargest + 1 give kLargest.
  static constexpr Position fromOneBased(std::uint64_t line,
                                         std::uint64_t column) noexcept {
    return fromZeroBased(line == 0 ? 0 : line - 1, column == 0 ? 0 : column - 1);
  }

  friend bool operator==(const Position &a, const Position &b) {
    return a.line == b.line && a.character == b.character;
  }
  friend bool operator!=(const Position &a, const Position &b) {
    return !(a == b);
  }
};

// The positions from `start` up to, not including, `end`.
struct Range {
  Position start;
  Position end;

  friend bool operator==(const Range &a, const Range &b) {
    return a.start == b.start && a.end == b.end;
  }
  friend bool operator!=(const Range &a, const Range &b) { return !(a == b); }
};

enum class MarkupKind { plaintext = 0, markdown = 1 };

struct MarkupContent {
  MarkupKind kind = MarkupKind::plaintext;
  std::string value;
};

struct Hover {
  MarkupContent contents;
  std::optional<Range> range;
};

// How serious a diagnostic is; the values are the protocol's.
enum class DiagnosticSeverity { error = 1, warning = 2, information = 3, hint = 4 };

// A range in a file named by its URI text.
struct Location {
  std::string uri;
  Range range;
};

// A place elsewhere that a diagnostic is about too (the first of two
// entries that clash, say), with what it is.
struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
};

// A problem in a text document: where it is, how serious, what it is,
// which tool found it, and the places elsewhere that it concerns.
struct Diagnostic {
  Range range;
  DiagnosticSeverity severity = DiagnosticSeverity::error;
  std::string message;
  std::string source;
  std::vector<DiagnosticRelatedInformation> relatedInformation;
};

// Where a definition is, with the range at the request's origin that the
// client underlines: `targetSelectionRange` lies inside `targetRange`.
struct LocationLink {
  std::optional<Range> originSelectionRange;
  std::string targetUri;
  Range targetRange;
  Range targetSelectionRange;
};

// A range of a document that links to another file, by its URI text.
struct DocumentLink {
  Range range;
  std::string target;
};

// One edit of an open document: `text` replaces `range`, or the whole
// document when there is no range.
struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  std::string text;
};

// What a symbol is; the values are the protocol's (those this project
// names).
enum class SymbolKind { file = 1, module = 2, function = 12, variable = 13 };

// A declaration of a document, as an outline shows it: `range` is all of
// it (here its line), `selectionRange` its name, inside `range`.
struct DocumentSymbol {
  std::string name;
  std::string detail;
  SymbolKind kind = SymbolKind::variable;
  Range range;
  Range selectionRange;
};

// A declaration anywhere, as a workspace's symbol search lists it.
struct SymbolInformation {
  std::string name;
  SymbolKind kind = SymbolKind::variable;
  Location location;
  std::string containerName;
};

// What a completion item is; the values are the protocol's (those this
// project names).
enum class CompletionItemKind { function = 3, variable = 6, module = 9, file = 17, folder = 19 };

// `newText` replaces `range`.
struct TextEdit {
  Range range;
  std::string newText;
};

// One proposal of a completion. An item without a `textEdit` replaces the
// word before the cursor by `label`; an empty `detail` or `filterText` is
// not sent.
struct CompletionItem {
  std::string label;
  CompletionItemKind kind = CompletionItemKind::variable;
  std::string detail;
  std::string filterText;
  std::optional<TextEdit> textEdit;
};

// The proposals at a place; `isIncomplete` when the list was cut short, so
// that the client asks again as the user types on.
struct CompletionList {
  bool isIncomplete = false;
  std::vector<CompletionItem> items;
};

} // namespace trelk::lsp

#endif // TRELK_LSP_PROTOCOL_H
