/*
 * Builds message text by appending to a caller's string: numbered placeholders filled from stored
 * arguments, text in single quotes, and text with its control bytes escaped. Each appender does
 * its work in a lambda run by one rollback helper, so a throw partway leaves the string at its old
 * length. The function that returns a new string wraps the quoting appender.
 */
#include "trelk/Format.h"

#include <cstring>

namespace trelk {

namespace {
// Runs `append` on `out`; should it throw, `out` is cut back to the size it
// had, so a failed allocation leaves it as it was.
template <typename Append>
void appendOrRestore(std::string &out, Append append) {
  const std::size_t sizeBefore = out.size();
  try {
    append();
  } catch (...) {
    out.resize(sizeBefore);
    throw;
  }
}
} // namespace

void formatv_object_base::appendTo(std::string &out) const {
  appendOrRestore(out, [&] {
    const StringRef format(format_);
    for (std::size_t i = 0; i < format.size();) {
      std::size_t brace = format.find('{', i);
      if (brace == StringRef::npos) {
        out.append(format.data() + i, format.size() - i);
        return;
      }
      out.append(format.data() + i, brace - i);
      if (brace + 1 < format.size() && format[brace + 1] == '{') {
        out += '{';
        i = brace + 2;
        continue;
      }
      // A placeholder is "{" digits "}" naming an argument that exists.
      std::size_t digitsEnd = brace + 1;
      std::size_t index = 0;
      // Stopping once the index exceeds the argument count keeps a long digit run from
      // overflowing. With two arguments, "{123}" stops at 12 with '3' unread, so it is no
      // placeholder.
      while (digitsEnd < format.size() && format[digitsEnd] >= '0' &&
             format[digitsEnd] <= '9' && index <= count_) {
        index = index * 10 + static_cast<std::size_t>(format[digitsEnd] - '0');
        ++digitsEnd;
      }
      const bool isPlaceholder = digitsEnd > brace + 1 &&
                                 digitsEnd < format.size() &&
                                 format[digitsEnd] == '}' && index < count_;
      if (isPlaceholder) {
        const StringRef arg = args_[index];
        out.append(arg.data(), arg.size());
        i = digitsEnd + 1;
      } else {
        out += '{';
        // Only the brace is consumed, so a placeholder later in the same text still expands:
        // "{x{0}" gives "{x" and then argument 0.
        i = brace + 1;
      }
    }
  });
}

void appendQuoted(std::string &out, StringRef text) {
  appendOrRestore(out, [&] {
    out += '\'';
    for (char c : text) {
      if (c == '\0')
        out += "\\0";
      else
        out += c;
    }
    out += '\'';
  });
}

std::string quoted(StringRef text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

void appendEscapingControls(std::string &out, StringRef text) {
  static const char kHexDigits[] = "0123456789abcdef";
  appendOrRestore(out, [&] {
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // The unsigned value lets bytes from 0x80 up, such as UTF-8 sequences, pass unchanged even
      // where char is signed.
      if (byte >= 0x20 && byte != 0x7F) {
        out += c;
        continue;
      }
      switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += "\\x";
        // High nibble first, always two digits: 0x1B gives "\x1b".
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
      }
    }
  });
}

} // namespace trelk
