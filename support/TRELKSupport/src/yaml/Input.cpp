#include "trelk/yaml/Input.h"

#include "trelk/Format.h"

#include <yaml.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace trelk::yaml {

IO::~IO() = default;

namespace {

// Owns one event from the parser, so that every path out of a loop deletes
// it; libyaml zeroes the event before filling it, so deleting an event that
// a failed parse left behind is harmless too.
struct Event {
  yaml_event_t raw{};
  Event() = default;
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
  ~Event() { yaml_event_delete(&raw); }
};

unsigned saturate(std::size_t value) {
  return static_cast<unsigned>(std::min<std::size_t>(
      value, std::numeric_limits<unsigned>::max()));
}

// The byte width of the UTF-8 character led by `lead`. The parser has
// checked the text before any mark it reports, so stray bytes only matter
// for staying in bounds; they count as one byte.
std::size_t utf8Width(unsigned char lead) {
  if (lead < 0xC0)
    return 1;
  if (lead < 0xE0)
    return 2;
  if (lead < 0xF0)
    return 3;
  return lead < 0xF8 ? 4 : 1;
}

// The line and byte column (both from 1) of byte `offset`, counting line
// breaks as libyaml does: CR LF, CR, LF, NEL, LS and PS.
std::pair<unsigned, unsigned> positionOfByte(StringRef text,
                                             std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t breakWidth = 0;
    if (byte == '\n')
      breakWidth = 1;
    else if (byte == '\r')
      breakWidth = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    else if (byte == 0xC2 && i + 1 < text.size() &&
             static_cast<unsigned char>(text[i + 1]) == 0x85)
      breakWidth = 2;
    else if (byte == 0xE2 && i + 2 < text.size() &&
             static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
              static_cast<unsigned char>(text[i + 2]) == 0xA9))
      breakWidth = 3;
    if (breakWidth == 0) {
      ++i;
      continue;
    }
    i += breakWidth;
    if (i > offset)
      break;
    ++line;
    lineStart = i;
  }
  return {saturate(line), saturate(offset - lineStart + 1)};
}

// The length of the line at the start of `text`, its LF or CR LF
// included, when it holds nothing but spaces and a comment of printable
// ASCII after them; 0 for any other line, and at the text's end.
std::size_t blankLineLength(StringRef text) noexcept {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ')
    ++at;
  if (at < text.size() && text[at] == '#')
    while (at < text.size() && text[at] >= 0x20 && text[at] < 0x7F)
      ++at;
  if (at < text.size() && text[at] == '\n')
    return at + 1;
  if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n')
    return at + 2;
  return 0;
}

} // namespace

struct Input::Impl {
  // One key of the current document's top-level mapping. Offsets index the
  // arena rather than point into it, because the arena may grow and move
  // while the document is recorded.
  struct Entry {
    std::size_t keyOffset;
    std::size_t keySize;
    std::size_t valueOffset = 0;
    std::size_t valueSize = 0;
    yaml_mark_t keyMark;
    yaml_mark_t valueMark{};
    yaml_mark_t valueEndMark{};
    bool valueIsScalar = false;
  };

  // Where a node of the top-level mapping sits among its pairs.
  enum class Slot { key, value, ignoredValue };

  Impl(StringRef text, StringRef bufferName, Place start, DiagHandler handler,
       void *handlerContext) noexcept
      : text(text.drop_front(start.offset)), startOffset(start.offset),
        linesBefore(start.line > 0 ? start.line - 1 : 0),
        bufferName(bufferName), handler(handler),
        handlerContext(handlerContext) {
    // A UTF-8 byte order mark is dropped here rather than left to libyaml:
    // with the encoding set, libyaml reads it as a character of column 0,
    // which shifts the first line's indentation and breaks block mappings.
    if (this->text.starts_with("\xEF\xBB\xBF")) {
      this->text = this->text.drop_front(3);
      byteOrderMarkSize = 3;
    }
    if (!yaml_parser_initialize(&parser))
      return;
    parserReady = true;
    // UTF-8 only, so that positions map to bytes simply; a UTF-16 text
    // then fails as malformed instead of being decoded.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input(&parser, readLine, this);
  }

  // Runs `step`, a part of the reader's work, and turns a failed
  // allocation in it into the error state.
  template <typename Step>
  auto guarded(Step step) noexcept -> decltype(step()) {
    try {
      return step();
    } catch (const std::bad_alloc &) {
      failOutOfMemory();
      return decltype(step())();
    }
  }

  void failOutOfMemory() noexcept {
    try {
      fail("out of memory", nullptr);
    } catch (const std::bad_alloc &) {
      // fail() entered the error state before the report ran out too.
    }
  }

  // libyaml decodes and checks every byte it is handed before it scans any
  // of them, so a bad byte anywhere in a block of input would end the
  // stream before the documents ahead of it were read. Handed a line at a
  // time, it meets a bad byte only on the line it is scanning.
  static int readLine(void *data, unsigned char *buffer, std::size_t size,
                      std::size_t *sizeRead) {
    Impl &impl = *static_cast<Impl *>(data);
    StringRef line = impl.text.drop_front(impl.handedOut).take_front(size);
    const std::size_t lineFeed = line.find('\n');
    if (lineFeed != StringRef::npos)
      line = line.take_front(lineFeed + 1);
    if (!line.empty())
      std::memcpy(buffer, line.data(), line.size());
    impl.handedOut += line.size();
    *sizeRead = line.size();
    return 1;
  }

  ~Impl() {
    if (parserReady)
      yaml_parser_delete(&parser);
  }

  Impl(const Impl &) = delete;
  Impl &operator=(const Impl &) = delete;

  StringRef keyOf(const Entry &entry) const {
    return StringRef(arena.data() + entry.keyOffset, entry.keySize);
  }
  StringRef valueOf(const Entry &entry) const {
    return StringRef(arena.data() + entry.valueOffset, entry.valueSize);
  }

  // `place` is null when the problem has none.
  void report(StringRef message, const Place *place) {
    SMDiagnostic diagnostic;
    diagnostic.bufferName.assign(bufferName.data(), bufferName.size());
    if (place != nullptr) {
      diagnostic.line = place->line;
      diagnostic.column = place->column;
      diagnostic.offset = place->offset;
    }
    diagnostic.kind = SMDiagnostic::Kind::error;
    diagnostic.message.assign(message.data(), message.size());
    if (handler != nullptr) {
      handler(diagnostic, handlerContext);
      return;
    }
    printDiagnostic(diagnostic);
  }

  // Enters the error state. Only the first error is reported: once the
  // stream is abandoned, later ones would be its echoes.
  void fail(StringRef message, const yaml_mark_t *mark) {
    if (failed)
      return;
    failed = true;
    hasDocument = false;
    asked = nullptr;
    if (mark == nullptr) {
      report(message, nullptr);
      return;
    }
    const Place place = placeOf(*mark);
    report(message, &place);
  }

  void failFromParser() {
    if (parser.error == YAML_MEMORY_ERROR && parser.mark.column > INT_MAX) {
      // libyaml keeps an indentation in an int, and reports one that does
      // not fit as if memory had run out.
      fail("indentation past column " + std::to_string(INT_MAX), &parser.mark);
      return;
    }
    StringRef problem = parser.problem;
    if (problem.empty())
      problem = parser.error == YAML_MEMORY_ERROR ? "out of memory"
                                                  : "malformed YAML";
    if (parser.error == YAML_READER_ERROR) {
      // A reader error has a byte offset instead of a mark.
      failed = true;
      hasDocument = false;
      asked = nullptr;
      const std::size_t offset = std::min(parser.problem_offset, text.size());
      auto [line, column] = positionOfByte(text, offset);
      const Place place{startOffset + offset + byteOrderMarkSize,
                        saturate(linesBefore + line), column};
      report(problem, &place);
      return;
    }
    fail(problem, &parser.problem_mark);
  }

  bool next(Event &event) {
    if (yaml_parser_parse(&parser, &event.raw))
      return true;
    failFromParser();
    return false;
  }

  // Reads events up to and including the next document's end and records
  // that document's top-level pairs. False at the end of the stream and on
  // any error.
  bool loadDocument() {
    arena.clear();
    entries.clear();
    asked = nullptr;
    hasDocument = false;
    documentRecorded = false;
    if (failed || ended)
      return false;
    if (!streamStarted) {
      Event start;
      if (!next(start))
        return false;
      streamStarted = true;
    }
    for (;;) {
      Event event;
      if (!next(event))
        return false;
      if (event.raw.type == YAML_STREAM_END_EVENT) {
        ended = true;
        return false;
      }
      if (event.raw.type != YAML_DOCUMENT_START_EVENT) {
        fail("unexpected YAML event", &event.raw.start_mark);
        return false;
      }
      Event root;
      if (!next(root))
        return false;
      if (root.raw.type == YAML_SCALAR_EVENT && isEmptyNode(root.raw)) {
        if (!finishDocument())
          return false;
        continue;
      }
      if (root.raw.type != YAML_MAPPING_START_EVENT) {
        fail("not a mapping", &root.raw.start_mark);
        return false;
      }
      mappingMark = root.raw.start_mark;
      if (!recordMapping() || !finishDocument())
        return false;
      hasDocument = true;
      documentRecorded = true;
      return true;
    }
  }

  // What a document holding only its marker parses to.
  static bool isEmptyNode(const yaml_event_t &event) {
    const auto &scalar = event.data.scalar;
    return scalar.length == 0 && scalar.style == YAML_PLAIN_SCALAR_STYLE &&
           scalar.tag == nullptr && scalar.anchor == nullptr;
  }

  bool finishDocument() {
    Event end;
    if (!next(end))
      return false;
    if (end.raw.type != YAML_DOCUMENT_END_EVENT) {
      fail("unexpected YAML event", &end.raw.start_mark);
      return false;
    }
    // An implicit end stands at the next token: "---", a directive or the
    // stream's end.
    endedImplicitly = end.raw.data.document_end.implicit != 0;
    nextTokenMark = end.raw.start_mark;
    documentEndMark = end.raw.end_mark;
    return true;
  }

  // Records the pairs of the top-level mapping, whose start event has been
  // read, through its end event. Nested collections are only counted, so
  // the nesting bound is met on the event that passes it, before libyaml
  // spends time on deeper levels.
  bool recordMapping() {
    unsigned depth = 1;
    Slot slot = Slot::key;
    Slot afterNested = Slot::key;
    bool nestedIsValue = false; // whether the open collection is a value
    for (;;) {
      Event event;
      if (!next(event))
        return false;
      const yaml_event_t &raw = event.raw;
      switch (raw.type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        if (++depth > kMaxNestingDepth) {
          fail("nesting deeper than " + std::to_string(kMaxNestingDepth) +
                   " levels",
               &raw.start_mark);
          return false;
        }
        if (depth == 2) {
          nestedIsValue = slot == Slot::value;
          if (nestedIsValue)
            markNonScalarValue(raw.start_mark, raw.end_mark);
          afterNested = slot == Slot::key ? Slot::ignoredValue : Slot::key;
        }
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (--depth == 0)
          return checkDuplicates();
        if (depth == 1) {
          if (nestedIsValue)
            entries.back().valueEndMark = raw.end_mark;
          slot = afterNested;
        }
        break;
      case YAML_SCALAR_EVENT:
        if (depth == 1)
          slot = recordScalar(raw, slot);
        break;
      case YAML_ALIAS_EVENT:
        if (depth == 1) {
          if (slot == Slot::value)
            markNonScalarValue(raw.start_mark, raw.end_mark);
          slot = slot == Slot::key ? Slot::ignoredValue : Slot::key;
        }
        break;
      default:
        fail("unexpected YAML event", &raw.start_mark);
        return false;
      }
    }
  }

  Slot recordScalar(const yaml_event_t &event, Slot slot) {
    const auto &scalar = event.data.scalar;
    const char *bytes = reinterpret_cast<const char *>(scalar.value);
    switch (slot) {
    case Slot::key: {
      Entry entry;
      entry.keyOffset = arena.size();
      entry.keySize = scalar.length;
      entry.keyMark = event.start_mark;
      arena.append(bytes, scalar.length);
      entries.push_back(entry);
      return Slot::value;
    }
    case Slot::value: {
      Entry &entry = entries.back();
      entry.valueOffset = arena.size();
      entry.valueSize = scalar.length;
      entry.valueMark = event.start_mark;
      entry.valueEndMark = event.end_mark;
      entry.valueIsScalar = true;
      arena.append(bytes, scalar.length);
      return Slot::key;
    }
    case Slot::ignoredValue:
      break;
    }
    return Slot::key;
  }

  void markNonScalarValue(const yaml_mark_t &start, const yaml_mark_t &end) {
    Entry &entry = entries.back();
    entry.valueMark = start;
    entry.valueEndMark = end;
    entry.valueIsScalar = false;
  }

  // How many of the 8 * `words` bytes at `bytes` continue a character
  // (10xxxxxx); `words` is at most 4.
  static std::size_t continuationBytes(const char *bytes,
                                       std::size_t words) noexcept {
    // Each byte's low bit counts the continuations at its place; at most
    // four words keep every byte's count, and their sum, below 256.
    std::uint64_t counts = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t word;
      std::memcpy(&word, bytes + 8 * i, 8);
      counts += (word & ~(word << 1) & 0x8080808080808080ull) >> 7;
    }
    return static_cast<std::size_t>((counts * 0x0101010101010101ull) >> 56);
  }

  // The byte offset in `text` of the character numbered `character`,
  // clamped to the text. Places are asked for nearly in text order, so the
  // cursor walks from the last one, forward or back; the parser has checked
  // the UTF-8 of the text before any mark it reports.
  std::size_t byteOffsetOfCharacter(std::size_t character) noexcept {
    while (cursorCharacter < character && cursorOffset < text.size()) {
      const std::size_t room =
          std::min(text.size() - cursorOffset, character - cursorCharacter);
      if (room >= 8) {
        // Whole words at once: they start at most as many characters as
        // they hold bytes, one per byte that does not continue a character.
        const std::size_t words = room >= 32 ? 4 : 1;
        cursorCharacter +=
            8 * words - continuationBytes(text.data() + cursorOffset, words);
        cursorOffset += 8 * words;
        while (cursorOffset < text.size() &&
               (static_cast<unsigned char>(text[cursorOffset]) & 0xC0) == 0x80)
          ++cursorOffset;
        continue;
      }
      cursorOffset = std::min(
          cursorOffset + utf8Width(static_cast<unsigned char>(text[cursorOffset])),
          text.size());
      ++cursorCharacter;
    }
    while (cursorCharacter > character && cursorOffset > 0) {
      do
        --cursorOffset;
      while (cursorOffset > 0 &&
             (static_cast<unsigned char>(text[cursorOffset]) & 0xC0) == 0x80);
      --cursorCharacter;
    }
    return cursorOffset;
  }

  Place placeOf(const yaml_mark_t &mark) noexcept {
    const std::size_t lineStart = byteOffsetOfCharacter(
        mark.index - std::min(mark.index, mark.column));
    const std::size_t at = byteOffsetOfCharacter(mark.index);
    return {startOffset + at + byteOrderMarkSize,
            saturate(linesBefore + mark.line + 1),
            saturate(at - lineStart + 1)};
  }

  // Fails on the first key, in document order, that repeats an earlier one.
  // Pairwise for the usual handful of keys; a mapping with many keys is
  // sorted instead, so that a hostile one cannot make this quadratic.
  bool checkDuplicates() {
    constexpr std::size_t kPairwiseLimit = 16;
    const std::size_t count = entries.size();
    std::size_t repeat = count;
    if (count <= kPairwiseLimit) {
      for (std::size_t j = 1; j < count && repeat == count; ++j)
        for (std::size_t i = 0; i < j; ++i)
          if (keyOf(entries[i]) == keyOf(entries[j])) {
            repeat = j;
            break;
          }
    } else {
      order.resize(count);
      std::iota(order.begin(), order.end(), std::size_t(0));
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = keyOf(entries[a]).compare(keyOf(entries[b]));
        return c != 0 ? c < 0 : a < b;
      });
      for (std::size_t k = 0; k + 1 < count; ++k)
        if (keyOf(entries[order[k]]) == keyOf(entries[order[k + 1]]))
          repeat = std::min(repeat, order[k + 1]);
    }
    if (repeat == count)
      return true;
    std::string message = "duplicate key ";
    appendQuoted(message, keyOf(entries[repeat]));
    fail(message, &entries[repeat].keyMark);
    return false;
  }

  const Entry *find(StringRef key) const {
    for (const Entry &entry : entries)
      if (keyOf(entry) == key)
        return &entry;
    return nullptr;
  }

  // The text libyaml reads: the caller's from the start it was given on,
  // after any byte order mark; places count from the caller's text's first
  // byte and line.
  StringRef text;
  std::size_t startOffset;
  std::size_t linesBefore;
  std::size_t byteOrderMarkSize = 0;
  StringRef bufferName;
  std::size_t handedOut = 0; // the bytes of `text` given to libyaml so far
  DiagHandler handler;
  void *handlerContext;

  yaml_parser_t parser{};
  bool parserReady = false;
  bool streamStarted = false;
  bool ended = false;
  bool failed = false;
  bool hasDocument = false;

  // The current document, reused from one document to the next so that a
  // warm reader allocates nothing per document.
  std::string arena;
  std::vector<Entry> entries;
  std::vector<std::size_t> order;
  yaml_mark_t mappingMark{};
  // How the document read last ended: implicitly, at the start of the
  // token after it, or at the end of its "..." marker.
  bool endedImplicitly = false;
  yaml_mark_t nextTokenMark{};
  yaml_mark_t documentEndMark{};
  const Entry *asked = nullptr;
  // Whether `entries` hold the whole of the document read last, which the
  // error state leaves in place.
  bool documentRecorded = false;
  // The place the last place asked for was found at (see
  // byteOffsetOfCharacter).
  std::size_t cursorCharacter = 0;
  std::size_t cursorOffset = 0;
};

// One line, which no byte of a path or a key can break or forge.
void printDiagnostic(const SMDiagnostic &diagnostic) noexcept {
  try {
    std::string out = diagnostic.bufferName.empty() ? "yaml: " : "";
    appendEscapingControls(out, diagnostic.str());
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  } catch (const std::bad_alloc &) {
  }
}

// Null when even the reader's state cannot be allocated; that is reported
// at once, and the reader is then in its error state.
Input::Impl *Input::makeImpl(StringRef text, StringRef bufferName,
                             Place start, DiagHandler handler,
                             void *handlerContext) noexcept {
  auto *impl = new (std::nothrow) Impl(text, bufferName, start, handler,
                                       handlerContext);
  if (impl == nullptr) {
    // Written without allocating: a message this short fits in the
    // string's own buffer.
    SMDiagnostic diagnostic;
    diagnostic.message = "out of memory";
    if (handler != nullptr)
      handler(diagnostic, handlerContext);
    else
      std::fputs("yaml: error: out of memory\n", stderr);
  } else if (!impl->parserReady) {
    impl->failOutOfMemory();
  }
  return impl;
}

Input::Input(StringRef text, void *context, DiagHandler handler,
             void *handlerContext)
    : IO(context),
      impl_(makeImpl(text, StringRef(), Place(), handler, handlerContext)) {}

Input::Input(const TextBuffer &buffer, void *context, DiagHandler handler,
             void *handlerContext)
    : IO(context), impl_(makeImpl(buffer.text(), buffer.name(), Place(),
                                  handler, handlerContext)) {}

Input::Input(const TextBuffer &buffer, Place start, void *context,
             DiagHandler handler, void *handlerContext)
    : IO(context),
      impl_(makeImpl(buffer.text(), buffer.name(),
                     start.offset <= buffer.text().size() ? start : Place(),
                     handler, handlerContext)) {}

Input::~Input() = default;

bool Input::setCurrentDocument() {
  if (!impl_)
    return false;
  if (impl_->hasDocument)
    return true;
  return impl_->guarded([&] { return impl_->loadDocument(); });
}

bool Input::nextDocument() {
  if (!impl_)
    return false;
  return impl_->guarded([&] {
    if (!impl_->hasDocument && !impl_->loadDocument())
      return false;
    return impl_->loadDocument();
  });
}

std::error_code Input::error() const noexcept {
  return !impl_ || impl_->failed
             ? std::make_error_code(std::errc::invalid_argument)
             : std::error_code();
}

bool Input::findValue(StringRef key, PlaceRange &range, bool &isScalar) {
  if (!impl_ || !impl_->documentRecorded)
    return false;
  Impl &impl = *impl_;
  const Impl::Entry *entry = impl.find(key);
  if (entry == nullptr)
    return false;
  range = {impl.placeOf(entry->valueMark), impl.placeOf(entry->valueEndMark)};
  isScalar = entry->valueIsScalar;
  return true;
}

bool Input::findNextMarker(Place &place) {
  if (!impl_ || !impl_->hasDocument)
    return false;
  Impl &impl = *impl_;
  Place next;
  StringRef line;
  if (impl.endedImplicitly) {
    if (impl.nextTokenMark.column != 0)
      return false;
    next = impl.placeOf(impl.nextTokenMark);
    line = impl.text.drop_front(next.offset - impl.startOffset -
                                impl.byteOrderMarkSize);
  } else {
    // After "...", the marker may follow blank lines and comments, which
    // are taken here only as the plain form writes them; any others leave
    // the reading to this reader.
    const Place after = impl.placeOf(impl.documentEndMark);
    line = impl.text.drop_front(after.offset - impl.startOffset -
                                impl.byteOrderMarkSize);
    unsigned lineNumber = after.line;
    for (std::size_t blank = blankLineLength(line); blank != 0;
         blank = blankLineLength(line)) {
      // A line count that saturated can no longer place a reader.
      if (lineNumber == std::numeric_limits<unsigned>::max())
        return false;
      line = line.drop_front(blank);
      ++lineNumber;
    }
    if (lineNumber == after.line)
      return false;
    next = {static_cast<std::size_t>(line.data() - impl.text.data()) +
                impl.startOffset + impl.byteOrderMarkSize,
            lineNumber, 1};
  }
  // libyaml takes "---" as a marker when a blank or a line break follows;
  // only these are of use to a caller, the others being outside the plain
  // form.
  if (!line.starts_with("---") ||
      (line.size() > 3 &&
       StringRef(" \t\r\n").find(line[3]) == StringRef::npos))
    return false;
  place = next;
  return true;
}

bool Input::findDocument(Place &place) {
  if (!impl_ || !impl_->documentRecorded)
    return false;
  place = impl_->placeOf(impl_->mappingMark);
  return true;
}

void Input::beginMapping() {
  if (!impl_ || impl_->failed || impl_->hasDocument)
    return;
  impl_->guarded([&] { impl_->fail("no document to read", nullptr); });
}

void Input::endMapping() {
  if (impl_)
    impl_->asked = nullptr;
}

bool Input::preflightKey(StringRef key, bool required, bool, bool &useDefault,
                         void *&saveInfo) {
  saveInfo = nullptr;
  useDefault = true;
  if (!impl_)
    return false;
  Impl &impl = *impl_;
  impl.asked = nullptr;
  if (impl.failed)
    return false;
  const Impl::Entry *entry = impl.hasDocument ? impl.find(key) : nullptr;
  if (entry == nullptr) {
    if (required)
      impl.guarded([&] {
        std::string message = "missing required key ";
        appendQuoted(message, key);
        impl.fail(message, impl.hasDocument ? &impl.mappingMark : nullptr);
      });
    return false;
  }
  impl.asked = entry;
  saveInfo = const_cast<Impl::Entry *>(entry);
  useDefault = false;
  return true;
}

void Input::postflightKey(void *) {
  if (impl_)
    impl_->asked = nullptr;
}

void Input::setError(StringRef message) {
  if (!impl_)
    return;
  Impl &impl = *impl_;
  const yaml_mark_t *mark = nullptr;
  if (impl.asked != nullptr)
    mark = &impl.asked->valueMark;
  else if (impl.hasDocument)
    mark = &impl.mappingMark;
  impl.guarded([&] { impl.fail(message, mark); });
}

bool Input::scalarString(StringRef &text) {
  if (!impl_)
    return false;
  Impl &impl = *impl_;
  if (impl.failed || impl.asked == nullptr)
    return false;
  const Impl::Entry &entry = *impl.asked;
  if (!entry.valueIsScalar) {
    impl.guarded([&] {
      std::string message = "value of key ";
      appendQuoted(message, impl.keyOf(entry));
      message += " is not a scalar";
      impl.fail(message, &entry.valueMark);
    });
    return false;
  }
  text = impl.valueOf(entry);
  return true;
}

} // namespace trelk::yaml
