/*
 * Fills one static table on the first call and returns views of it.
 */
#include "TokenBytes.h"

namespace ozmet::tools {

trelk::StringRef utf8TokenBytes() noexcept {
  static const struct Bytes {
    char bytes[0x80];
    Bytes() noexcept {
      // An int can pass 0xff, so the loop ends.
      for (int byte = 0x80; byte <= 0xff; ++byte)
        bytes[byte - 0x80] = static_cast<char>(byte);
    }
  } table;
  return trelk::StringRef(table.bytes, sizeof table.bytes);
}

} // namespace ozmet::tools
