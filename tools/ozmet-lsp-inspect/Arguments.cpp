/*
 * Turns the command line of ozmet-lsp-inspect into one Command, and holds the usage text.
 * parseArguments walks the arguments once from left to right, filling the options of a Command of
 * kind inspect as it goes. A request for help or the version, or the first mistake, ends the walk
 * at once with a fresh Command of another kind, so options gathered until then are dropped.
 * Nothing is opened or printed here; the caller acts on the kind it gets.
 */
#include "Arguments.h"

#include "OptionArgument.h"
#include "trelk/Format.h"
#include "trelk/StringRef.h"

#include <optional>

namespace ozmet::inspect {
namespace {

using trelk::quoted;
using trelk::StringRef;

Command ofKind(Command::Kind kind) {
  Command command;
  command.kind = kind;
  return command;
}

// The reason is kept in the Command without a program name or usage text around it.
Command usageError(std::string reason) {
  Command command = ofKind(Command::Kind::usageError);
  command.usageError = std::move(reason);
  return command;
}

// Reads LINE:COL into `at`, or gives the reason it cannot be read.
std::optional<std::string> parseLineColumn(StringRef text, LineColumn &at) {
  // Built up front because a missing colon, a part that is not all digits and a zero all give this
  // same reason.
  const std::string notLineColumn =
      "option '--at' needs LINE:COL, two numbers from 1, not " + quoted(text);
  // Only the first colon splits, so "3:4:5" gives "3" and "4:5", and the second part then fails
  // the digit check.
  const std::size_t colon = text.find(':');
  if (colon == StringRef::npos)
    return notLineColumn;
  const StringRef parts[] = {text.take_front(colon), text.drop_front(colon + 1)};
  // The line is stored before the column is read, so "5:x" fails with at.line already set to 5. A
  // caller must not use `at` when a reason comes back.
  std::uint32_t *const fields[] = {&at.line, &at.column};
  for (int i = 0; i < 2; ++i) {
    const StringRef digits = parts[i];
    // The test for empty is needed on its own, since a search for a non-digit finds none in an
    // empty part, as in ":5". Signs and blanks count as non-digits.
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != StringRef::npos)
      return notLineColumn;
    // Leading zeros say nothing, so only the significant digits can make
    // the number too large.
    const StringRef significant = digits.ltrim("0");
    // Reading at most 11 digits keeps the value under 10^11, so it cannot overflow 64 bits however
    // long the text is.
    std::uint64_t value = 0;
    for (char c : significant.take_front(11))
      value = value * 10 + static_cast<unsigned>(c - '0');
    // "0" and "000" both trim to no digits at all and end here, as lines and columns count from 1.
    if (value == 0)
      return notLineColumn;
    // With 12 or more digits the value holds only the first 11, so the length is tested too.
    // "0002147483648" trims to 10 digits and is refused by its value, one past the limit the usage
    // text states.
    if (significant.size() > 11 || value > kLargestLineColumn)
      return trelk::formatv("option '--at': {0} {1} is too large (the largest "
                            "is {2})",
                            i == 0 ? "line" : "column", significant,
                            kLargestLineColumn)
          .str();
    *fields[i] = static_cast<std::uint32_t>(value);
  }
  // No reason means success, with both fields set.
  return std::nullopt;
}

} // namespace

Command parseArguments(trelk::ArrayRef<std::string> arguments) {
  Command command = ofKind(Command::Kind::inspect);
  InspectOptions &options = command.options;
  bool haveSource = false;
  bool haveTokenChars = false;
  bool haveEncoding = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // A lone "-" is too short to be an option and is taken as SOURCE, as is anything after "--",
    // even a second "--".
    const bool isOption =
        !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (haveSource)
        return usageError("more than one SOURCE: " +
                          quoted(options.sourcePath) + " and " +
                          quoted(argument));
      if (argument.empty())
        return usageError("the SOURCE given is empty");
      options.sourcePath = argument;
      haveSource = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const tools::OptionArgument option = tools::splitOptionArgument(argument);
    const std::string &name = option.name;
    const bool takesValue = name == "--db" || name == "--at" ||
                            name == "--token-chars" ||
                            name == "--position-encoding";
    if (!takesValue) {
      // Without this, "--json=1" would be reported below as an unknown option.
      if (option.value &&
          (name == "--help" || name == "-h" || name == "--version" ||
           name == "--json"))
        return usageError("option " + quoted(name) + " takes no value");
      if (argument == "--help" || argument == "-h")
        return ofKind(Command::Kind::help);
      if (argument == "--version")
        return ofKind(Command::Kind::version);
      if (argument == "--json") {
        options.json = true;
        continue;
      }
      return usageError("unknown option " + quoted(argument));
    }
    // The next argument is taken as the value whatever it looks like: "--db --json" loads a file
    // named "--json".
    if (!option.value && i + 1 == arguments.size())
      return usageError("option " + quoted(name) + " needs a value");
    const std::string value = option.value ? *option.value : arguments[++i];
    if (name == "--db") {
      if (value.empty())
        return usageError("option '--db' is given an empty FILE");
      options.databasePaths.push_back(value);
    } else if (name == "--token-chars") {
      // A flag rather than a test of the stored text, because an empty value is accepted and still
      // counts as given.
      if (haveTokenChars)
        return usageError("option '--token-chars' given twice");
      options.tokenChars = value;
      haveTokenChars = true;
    } else if (name == "--position-encoding") {
      if (haveEncoding)
        return usageError("option '--position-encoding' given twice");
      const std::optional<trelk::lsp::PositionEncoding> encoding =
          trelk::lsp::positionEncodingFromName(value);
      if (!encoding)
        return usageError("option '--position-encoding' needs utf-8, utf-16 "
                          "or utf-32, not " + quoted(value));
      options.positionEncoding = *encoding;
      haveEncoding = true;
    } else {
      // Only '--at' is left here. A new option added to takesValue needs its own branch above, or
      // its value would be read as LINE:COL.
      LineColumn at;
      if (std::optional<std::string> reason = parseLineColumn(value, at))
        return usageError(std::move(*reason));
      options.positions.push_back(at);
    }
  }
  // Checked after the walk, so "--help" alone needs no SOURCE.
  if (!haveSource)
    return usageError("no SOURCE given");
  return command;
}

// The option names, the largest LINE and COL and the encoding names are written out by hand, so a
// change to parseArguments or kLargestLineColumn must be repeated here.
const char *usageText() {
  return "usage: ozmet-lsp-inspect [--db FILE]... [--token-chars CHARS]\n"
         "                         [--at LINE:COL]... [--json]\n"
         "                         [--position-encoding utf-8|utf-16|utf-32]\n"
         "                         SOURCE\n"
         "       ozmet-lsp-inspect -h | --help | --version\n"
         "\n"
         "Runs the services of libOZMETLspServerSupportLib on SOURCE the way a\n"
         "language server would, and prints what a server gets from them.\n"
         "\n"
         "  --db FILE            load a compilation database file (repeatable,\n"
         "                       loaded in the order given)\n"
         "  --token-chars CHARS  bytes that identifier-like tokens may hold\n"
         "                       besides letters, digits, '_' and UTF-8\n"
         "                       characters\n"
         "  --at LINE:COL        show the token that starts at this place of\n"
         "                       SOURCE and the doc comment above its line\n"
         "                       (LINE and COL from 1, each at most 2147483647;\n"
         "                       repeatable)\n"
         "  --position-encoding utf-8|utf-16|utf-32\n"
         "                       the unit in which columns count, in the output\n"
         "                       and in --at: bytes, UTF-16 code units (the\n"
         "                       default, as the protocol's) or characters\n"
         "  --json               print one JSON document with the protocol's shapes\n"
         "  -h, --help           print this text\n"
         "  --version            print the version\n"
         "\n"
         "An option's value may also follow it after '=' (--db=FILE).\n"
         "\n"
         "Each problem is printed to stderr as one line,\n"
         "FILE:LINE:COL: error: MESSAGE (or warning:), its column in bytes, and\n"
         "--json also lists it under \"diagnostics\". Errors are a database\n"
         "that cannot be opened or read, an include not found or not readable,\n"
         "an include cycle, a bound of the parse reached, and a SOURCE that\n"
         "cannot be read; warnings a path listed twice in the databases and a\n"
         "relative filepath, which no lookup of an absolute path matches.\n"
         "\n"
         "Exit status: 0 when no error was reported (warnings allowed), 1 when\n"
         "one was, 2 for a usage error.\n";
}

} // namespace ozmet::inspect
