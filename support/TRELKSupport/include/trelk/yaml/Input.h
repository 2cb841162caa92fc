// trelk::yaml: a reader of YAML document streams whose documents are flat
// mappings of scalars, the shape of configuration and database files.
//
// Input reads one document at a time, in a single pass over libyaml's
// events, and keeps of the current document only its top-level keys and
// scalar values; nothing is built for the documents already read. Policy:
//  - Keys other than the ones asked for are ignored, whatever their values.
//  - A document that is not a mapping, a repeated key, a requested key whose
//    value is not a scalar (a sequence, a mapping or an alias), a missing
//    required key and a malformed stream put the reader in its error state,
//    which never clears for that stream.
//  - An empty document (nothing between two document markers) is skipped.
//  - Aliases are never expanded, so a document never grows past the input.
//  - Collections nested deeper than kMaxNestingDepth stop the stream with an
//    error, which bounds the parser's cost on hostile input: libyaml's cost
//    per token grows with the depth of flow collections.
//  - A memory allocation that fails, in the reader or in libyaml, puts the
//    reader in its error state with the diagnostic "out of memory".
//  - Each diagnostic goes to the handler, or without one is printed once to
//    stderr (never stdout) as one line, "FILE:LINE:COL: error: MESSAGE",
//    FILE being the name of the buffer read (see the constructors), with
//    each control byte escaped as trelk::appendEscapingControls does.
//    LINE counts lines as YAML does, each ended by LF, CR LF, a lone CR, NEL,
//    LS or PS (neither the source manager's count nor a client's), COL
//    counts bytes; each diagnostic also carries the byte offset of the same
//    place (SMDiagnostic::offset), the form to convert from.
// Nothing throws, and the reader never reads outside the text it is given.
#ifndef TRELK_YAML_INPUT_H
#define TRELK_YAML_INPUT_H

#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"
#include "trelk/TextBuffer.h"
#include "trelk/yaml/Place.h"

#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace trelk::yaml {

// How a value of type T is read from a scalar's text. `input` stores the
// value and returns the empty view, or returns a description of what is
// wrong with the text. `context` is the reader's IO::getContext().
template <typename T> struct ScalarTraits;

template <> struct ScalarTraits<std::string> {
  static StringRef input(StringRef scalar, void *, std::string &value) {
    value.assign(scalar.data(), scalar.size());
    return StringRef();
  }
};

// The reading interface through which a document's mapping is visited:
// beginMapping, then for each wanted key preflightKey, a read of its value,
// postflightKey; then endMapping.
class TRELK_SUPPORT_EXPORT IO {
public:
  explicit IO(void *context) noexcept : context_(context) {}
  virtual ~IO();
  IO(const IO &) = delete;
  IO &operator=(const IO &) = delete;

  // The caller's context pointer, handed on to ScalarTraits.
  void *getContext() const noexcept { return context_; }

  // Prepares the current document's top node to be read as a mapping; a
  // node that is not one sets the error state.
  virtual void beginMapping() = 0;
  virtual void endMapping() = 0;

  // Asks for `key` in the mapping being read. Returns true when its value
  // is there to be read, after which the caller reads it and passes
  // `saveInfo` to postflightKey. A missing key sets the error state when
  // `required` is set. `useDefault` is set when the key is absent (the
  // caller may then keep a default value); `sameAsDefault` is for writers
  // and ignored by readers. In the error state every key is absent.
  virtual bool preflightKey(StringRef key, bool required, bool sameAsDefault,
                            bool &useDefault, void *&saveInfo) = 0;
  virtual void postflightKey(void *saveInfo) = 0;

  // Reads the asked-for value as a scalar through ScalarTraits<T>. A value
  // that is not a scalar, or a non-empty error text from the conversion,
  // sets the error state and leaves `value` unchanged; a conversion that
  // runs out of memory sets it with "out of memory".
  template <typename T> void scalar(T &value) {
    StringRef text;
    if (!scalarString(text))
      return;
    // A caller built without exceptions gets no handler, and a failed
    // allocation ends its process as any other would.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    try {
#endif
      StringRef problem = ScalarTraits<T>::input(text, getContext(), value);
      if (!problem.empty())
        setError(problem);
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    } catch (const std::bad_alloc &) {
      setError("out of memory");
    }
#endif
  }

  // The text of the value asked for last, which scalar() converts; false
  // (and the error state) when it is not a scalar or no value is asked for.
  // The view is valid until the next document.
  virtual bool scalarString(StringRef &text) = 0;

  // Sets the error state with `message` as the diagnostic.
  virtual void setError(StringRef message) = 0;

private:
  void *context_;
};

// Prints `diagnostic` on stderr as a reader given no handler does: one
// line, "NAME:LINE:COL: error: MESSAGE" ("yaml: LINE:COL: error: MESSAGE"
// when it names no buffer), each control byte escaped, written by one
// fwrite. So a handler can do its own work first and then print as the
// reader would have. Nothing throws: with no memory for the line, nothing
// is printed.
TRELK_SUPPORT_EXPORT void printDiagnostic(const SMDiagnostic &diagnostic) noexcept;

// Not for use from several threads at once. Every member that is no part of
// the interface is hidden from the library's exports.
class TRELK_SUPPORT_EXPORT Input final : public IO {
public:
  using DiagHandler = void (*)(const SMDiagnostic &diagnostic, void *context);

  // The depth of nested collections that the reader accepts, the top-level
  // mapping being the first level. A database document needs one; the rest
  // leaves room for structured values of keys that are not asked for.
  static constexpr unsigned kMaxNestingDepth = 16;

  // A reader over `text`, which must stay valid and unchanged for the
  // reader's lifetime (the reader keeps a view, not a copy). `context` is
  // handed to ScalarTraits; `handler`, when set, receives each diagnostic
  // with `handlerContext`. Diagnostics name no buffer: printed, they read
  // "yaml: LINE:COL: error: MESSAGE".
  explicit Input(StringRef text, void *context = nullptr,
                 DiagHandler handler = nullptr,
                 void *handlerContext = nullptr);
  // A reader over `buffer`'s text whose diagnostics carry `buffer`'s name
  // (SMDiagnostic::bufferName), so that printed they read
  // "NAME:LINE:COL: error: MESSAGE". The buffer must outlive the reader.
  explicit Input(const TextBuffer &buffer, void *context = nullptr,
                 DiagHandler handler = nullptr,
                 void *handlerContext = nullptr);
  // A reader over `buffer`'s text from `start` on, for a caller that has
  // read the documents before it another way: places and diagnostics
  // stand where they stand in the whole text. `start` must be the place of
  // the start of a line after nothing but whole documents (its column 1,
  // its line as Place counts lines), at which a "---" marker opens the next
  // one, so that libyaml reads from there as it would have read on: a
  // yaml::PlainPrefix's `end`, or what findNextMarker gives. The buffer
  // must outlive the reader.
  Input(const TextBuffer &buffer, Place start, void *context = nullptr,
        DiagHandler handler = nullptr, void *handlerContext = nullptr);
  ~Input() override;

  // Makes the document at the reader's position the current document and
  // returns true, or returns false at the end of the stream and in the
  // error state.
  bool setCurrentDocument();
  // Moves past the current document. Returns whether another document
  // follows (as setCurrentDocument would answer).
  bool nextDocument();

  // Non-zero once the reader has met any error in this stream.
  std::error_code error() const noexcept;

  // Where the value of `key` stands in the document read last, its quotes,
  // block indicator or brackets included, and whether it is a scalar (an
  // alias, a sequence or a mapping is not). False when that document has no
  // such key. Unlike the reading interface this answers in the error state
  // too, for a document that setCurrentDocument read whole, until
  // nextDocument: so a caller can place the key that put the reader in it.
  // The cost is the bytes between this place and the last one asked for.
  bool findValue(StringRef key, PlaceRange &range, bool &isScalar);
  // Where the document after the one read last opens, when the "---"
  // marker at the start of a line directly follows it, or follows its
  // "..." marker after nothing but blank lines and comments of printable
  // ASCII (no directive between): that line's start, from which a caller
  // may read the documents on another way, and come back with
  // Input(buffer, place) exactly where this reader would have gone on.
  // False otherwise, in the error state and before a document was read;
  // the reader itself is not moved. Costs the bytes since the last place
  // asked for.
  bool findNextMarker(Place &place);
  // Where the mapping of the document read last begins, the place that a
  // "missing required key" diagnostic names; false when no document was
  // read whole. Valid as long as findValue's answers are.
  bool findDocument(Place &place);

  void beginMapping() override;
  void endMapping() override;
  bool preflightKey(StringRef key, bool required, bool sameAsDefault,
                    bool &useDefault, void *&saveInfo) override;
  void postflightKey(void *saveInfo) override;
  bool scalarString(StringRef &text) override;
  void setError(StringRef message) override;

private:
  struct Impl;
  TRELKSUPPORT_NO_EXPORT static Impl *
  makeImpl(StringRef text, StringRef bufferName, Place start,
           DiagHandler handler, void *handlerContext) noexcept;

  std::unique_ptr<Impl> impl_;
};

} // namespace trelk::yaml

#endif // TRELK_YAML_INPUT_H
