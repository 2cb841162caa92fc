// JSON text for the tool's --json output: string escaping and a writer that
// lays out nested objects and arrays, two spaces per level.
#ifndef OZMET_INSPECT_JSON_H
#define OZMET_INSPECT_JSON_H

#include "trelk/StringRef.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozmet::inspect {

// Appends `text` to `out` as a JSON string, quotes included. The quote, the
// backslash and every control byte below 0x20 are escaped (\b \f \n \r \t,
// otherwise \u00XX). Well-formed UTF-8 sequences are copied as they stand.
// Every other byte, one that is not part of a well-formed UTF-8 sequence, is
// written as \u00XX with XX its value, so the result is valid JSON whatever
// the bytes, at the price that such a byte reads back as the character
// U+00XX.
void appendJsonString(std::string &out, trelk::StringRef text);

// Writes one JSON document into a string. The caller pairs every begin with
// its end and, inside an object, gives each value a key first; the writer
// places the commas, line ends and indentation. An object begun as one line
// keeps its values, and whatever they nest, on that line. The writer
// appends to `out`, which must outlive it; the document ends with a line
// feed once its outermost container is closed.
class JsonWriter {
public:
  enum class Layout { lines, oneLine };

  explicit JsonWriter(std::string &out) : out_(out) {}

  void beginObject(Layout layout = Layout::lines) { open('{', layout); }
  void endObject() { close('}'); }
  void beginArray() { open('[', Layout::lines); }
  void endArray() { close(']'); }
  // The key of the next value of the object being written.
  void key(trelk::StringRef name);

  void string(trelk::StringRef text);
  void number(std::int64_t value);
  void boolean(bool value);
  void null();

private:
  struct Container {
    bool oneLine;
    bool hasValue;
  };

  void open(char bracket, Layout layout);
  void close(char bracket);
  // Places the separator and indentation that come before a value.
  void beforeValue();
  void newLine();

  std::string &out_;
  std::vector<Container> containers_;
  bool afterKey_ = false;
};

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_JSON_H
