#include "Json.h"

namespace ozmet::inspect {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The rows of the Unicode standard's table of well-formed UTF-8 sequences
// of two to four bytes: a lead byte in [leadLow, leadHigh] starts a
// sequence of `length` bytes whose second byte lies in [secondLow,
// secondHigh] and whose later bytes lie in [0x80, 0xBF]. The narrowed
// second-byte ranges exclude overlong forms, surrogates and values past
// U+10FFFF.
struct SequenceForm {
  unsigned char leadLow, leadHigh;
  std::size_t length;
  unsigned char secondLow, secondHigh;
};
constexpr SequenceForm kSequenceForms[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at `text[at]`, or 0 when none does.
std::size_t multiByteSequenceLength(trelk::StringRef text, std::size_t at) {
  const trelk::StringRef rest = text.drop_front(at);
  if (rest.empty())
    return 0;
  const auto byte = [&](std::size_t offset) {
    return static_cast<unsigned char>(rest[offset]);
  };
  for (const SequenceForm &form : kSequenceForms) {
    if (!inRange(byte(0), form.leadLow, form.leadHigh))
      continue;
    if (rest.size() < form.length ||
        !inRange(byte(1), form.secondLow, form.secondHigh))
      return 0;
    for (std::size_t offset = 2; offset < form.length; ++offset)
      if (!inRange(byte(offset), 0x80, 0xBF))
        return 0;
    return form.length;
  }
  return 0;
}

void appendByteEscape(std::string &out, unsigned char byte) {
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

} // namespace

void appendJsonString(std::string &out, trelk::StringRef text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      if (std::size_t length = multiByteSequenceLength(text, i)) {
        out.append(text.data() + i, length);
        i += length;
      } else {
        appendByteEscape(out, byte);
        ++i;
      }
      continue;
    }
    switch (byte) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20)
        appendByteEscape(out, byte);
      else
        out += static_cast<char>(byte);
    }
    ++i;
  }
  out += '"';
}

void JsonWriter::key(trelk::StringRef name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::string(trelk::StringRef text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::number(std::int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::open(char bracket, Layout layout) {
  beforeValue();
  out_ += bracket;
  const bool insideOneLine = !containers_.empty() && containers_.back().oneLine;
  containers_.push_back({insideOneLine || layout == Layout::oneLine, false});
}

void JsonWriter::close(char bracket) {
  const Container container = containers_.back();
  containers_.pop_back();
  if (container.hasValue && !container.oneLine)
    newLine();
  out_ += bracket;
  if (containers_.empty())
    out_ += '\n';
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    // The key has placed the separator already.
    afterKey_ = false;
    return;
  }
  if (containers_.empty())
    return;
  Container &container = containers_.back();
  if (container.hasValue)
    out_ += container.oneLine ? ", " : ",";
  if (!container.oneLine)
    newLine();
  container.hasValue = true;
}

void JsonWriter::newLine() {
  out_ += '\n';
  out_.append(2 * containers_.size(), ' ');
}

} // namespace ozmet::inspect
