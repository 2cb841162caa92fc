// trelk::yaml::Place and PlaceRange: where something stands in the text of
// a YAML stream, as yaml::Input and yaml::readPlainDocuments report it.
#ifndef TRELK_YAML_PLACE_H
#define TRELK_YAML_PLACE_H

#include <cstddef>

namespace trelk::yaml {

// One position in a text, told both ways a caller may want it:
//  - `offset`: bytes from the text's first byte (a byte order mark
//    included), which indexes the text the reader was given;
//  - `line` and `column`, both from 1, as the reader's diagnostics count
//    them: a line ends at LF, CR LF, a lone CR, NEL, LS or PS, and a column
//    counts bytes from the line's first byte, on the first line from the
//    first byte after a byte order mark. Both saturate at the largest
//    unsigned value.
struct Place {
  std::size_t offset = 0;
  unsigned line = 0;
  unsigned column = 0;

  friend bool operator==(const Place &a, const Place &b) noexcept {
    return a.offset == b.offset && a.line == b.line && a.column == b.column;
  }
  friend bool operator!=(const Place &a, const Place &b) noexcept {
    return !(a == b);
  }
};

// A half-open range of a text: `begin` at its first byte, `end` one past
// its last (equal for an empty scalar, which stands just after its key's
// ':').
struct PlaceRange {
  Place begin;
  Place end;

  friend bool operator==(const PlaceRange &a, const PlaceRange &b) noexcept {
    return a.begin == b.begin && a.end == b.end;
  }
  friend bool operator!=(const PlaceRange &a, const PlaceRange &b) noexcept {
    return !(a == b);
  }
};

} // namespace trelk::yaml

#endif // TRELK_YAML_PLACE_H
