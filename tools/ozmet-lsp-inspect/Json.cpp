#include "Json.h"

namespace ozmet::inspect {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at `text[at]`, or 0 when none does. The ranges are those of the
// Unicode standard's table of well-formed sequences, which excludes
// overlong forms, surrogates and values past U+10FFFF.
std::size_t multiByteSequenceLength(trelk::StringRef text, std::size_t at) {
  const auto byte = [&](std::size_t offset) -> unsigned {
    return at + offset < text.size()
               ? static_cast<unsigned char>(text[at + offset])
               : 0u;
  };
  const auto inRange = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  const unsigned lead = byte(0);
  unsigned secondLow = 0x80, secondHigh = 0xBF;
  std::size_t length = 0;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0)
      secondLow = 0xA0;
    else if (lead == 0xED)
      secondHigh = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0)
      secondLow = 0x90;
    else if (lead == 0xF4)
      secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (!inRange(byte(1), secondLow, secondHigh))
    return 0;
  for (std::size_t offset = 2; offset < length; ++offset)
    if (!inRange(byte(offset), 0x80, 0xBF))
      return 0;
  return length;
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
