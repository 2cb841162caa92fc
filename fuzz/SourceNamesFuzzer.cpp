// The names of the include-directive language, read in one pass, against a
// plain transcription of the rules: each line cut into tokens (string
// literals as convertTokenLocToRange reads them), then the declaration and
// qualification rules applied to the tokens. The lookups of the record
// must find what it holds. Then the text, repeated, is edited, and each
// update by the edit must give what a scan gives.
#include "FuzzTarget.h"

#include "IncludeParser.h"
#include "SourceNames.h"
#include "lsp/SourceMgrUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using ozmet::tools::NameDeclaration;
using ozmet::tools::NameUse;
using ozmet::tools::SourceNames;
using ozmet::tools::TextSpan;
using trelk::StringRef;

// A word that starts with a digit is a `number` as a whole: in `3x.y` the token `3x` can be
// neither a use nor a qualifier, so `y` stands unqualified.
enum class Kind { identifier, number, literal, comment, blank, other };

// Covers the bytes [start, end), counted from the beginning of the whole text and not of the line,
// so that tokens print the same offsets as the record's spans.
struct Token {
  Kind kind;
  std::size_t start;
  std::size_t end;
  char byte; // the byte of an `other` token
};

// Bytes from 0x80 up count, so a multi-byte UTF-8 character never splits a word. The cast comes
// first because std::isalnum is undefined for a negative char.
bool isIdentifierByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return std::isalnum(value) || byte == '_' || value >= 0x80;
}

// The tokens of the line [begin, end) of `text`.
std::vector<Token> tokensOf(StringRef text, std::size_t begin, std::size_t end) {
  std::vector<Token> tokens;
  // The tokens tile the line without gaps, one token for each blank byte, so neighbours in the
  // list are neighbours in the text. The qualification rule in expectLine relies on this.
  for (std::size_t at = begin; at < end;) {
    const char byte = text[at];
    Token token{Kind::other, at, at + 1, byte};
    if (byte == ' ' || byte == '\t') {
      token.kind = Kind::blank;
    } else if (byte == '/' && at + 1 < end && text[at + 1] == '/') {
      token = {Kind::comment, at, end, byte};
    } else if (byte == '"') {
      // The helper is given a position but not the line's end, so its result is cut to `end`
      // below; otherwise a literal could carry the scan into the next line.
      const trelk::SMRange literal =
          ozmet::lsp::convertTokenLocToRange(trelk::SMLoc::fromPointer(text.data() + at), "");
      const auto literalEnd = static_cast<std::size_t>(literal.end.pointer() - text.data());
      token = {Kind::literal, at, std::min(literalEnd, end), byte};
    } else if (isIdentifierByte(byte)) {
      std::size_t wordEnd = at;
      while (wordEnd < end && isIdentifierByte(text[wordEnd]))
        ++wordEnd;
      const bool digit = std::isdigit(static_cast<unsigned char>(byte)) != 0;
      token = {digit ? Kind::number : Kind::identifier, at, wordEnd, byte};
    }
    tokens.push_back(token);
    at = token.end;
  }
  return tokens;
}

// Both sides are written as strings of one format and compared as vectors, so order counts as well
// as content.
struct Expected {
  std::vector<std::string> declarations; // "start:name(p@start,...)"
  std::vector<std::string> uses;         // "qualifierStart:name@start"
};

// Appends what one line without a directive must yield. `f(x, y) = x` at offset 0 gives the
// declaration "0:f(x@2,y@5)" and the use "-:x@10".
void expectLine(StringRef text, std::size_t begin, std::size_t end, Expected &expected) {
  const std::vector<Token> all = tokensOf(text, begin, end);
  std::vector<Token> tokens; // without blanks, comments last
  for (const Token &token : all)
    if (token.kind != Kind::blank)
      tokens.push_back(token);
  // False past the last token, so the rules below may look ahead without a bounds check of their
  // own.
  const auto isOther = [&](std::size_t i, char byte) {
    return i < tokens.size() && tokens[i].kind == Kind::other && tokens[i].byte == byte;
  };
  // Needs i <= tokens.size(). The call below keeps to that by first finding a ')' at the index
  // before.
  const auto endsLine = [&](std::size_t i) {
    return i == tokens.size() || tokens[i].kind == Kind::comment;
  };
  // Index in `tokens` from which identifiers are uses. It stays 0 when the line declares nothing,
  // and then the leading name is a use too.
  std::size_t usesFrom = 0;
  if (!tokens.empty() && tokens[0].kind == Kind::identifier) {
    const Token &name = tokens[0];
    std::string declaration = std::to_string(name.start) + ":" +
                              text.substr(name.start, name.end - name.start).str();
    if (isOther(1, '=')) {
      expected.declarations.push_back(declaration);
      usesFrom = 1;
    } else if (isOther(1, '(')) {
      std::size_t i = 2;
      std::string parameters;
      bool wellFormed = true;
      // An empty list is well formed, but a trailing comma is not: in `f(x,)` the loop goes on
      // after the comma and meets ')' where it needs an identifier.
      if (!isOther(i, ')')) {
        for (;;) {
          if (i >= tokens.size() || tokens[i].kind != Kind::identifier) {
            wellFormed = false;
            break;
          }
          parameters += (parameters.empty() ? "" : ",") +
                        text.substr(tokens[i].start, tokens[i].end - tokens[i].start).str() + "@" +
                        std::to_string(tokens[i].start);
          ++i;
          if (isOther(i, ',')) {
            ++i;
            continue;
          }
          break;
        }
      }
      // A good list followed by anything but '=', a comment or the line's end declares nothing. In
      // `f(x) + y` the names f, x and y are therefore all uses.
      if (wellFormed && isOther(i, ')') && (endsLine(i + 1) || isOther(i + 1, '='))) {
        expected.declarations.push_back(declaration + "(" + parameters + ")");
        usesFrom = i + 1;
      }
    }
  }
  // Qualification works on adjacent tokens, blanks included.
  std::size_t firstUse = usesFrom < tokens.size() ? tokens[usesFrom].start : end;
  std::vector<std::pair<std::size_t, std::string>> uses; // qualifier start, "name@start"
  // Goes over `all` and not `tokens`, since a blank breaks qualification: `a.b` is one qualified
  // use, `a . b` two plain ones.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Token &token = all[i];
    if (token.kind == Kind::comment)
      break;
    if (token.kind != Kind::identifier || token.start < firstUse)
      continue;
    const std::string use = text.substr(token.start, token.end - token.start).str() + "@" +
                            std::to_string(token.start);
    // Qualified by the identifier just before the '.', when that one is
    // the last use and no qualified one.
    const bool qualified =
        i >= 2 && all[i - 1].kind == Kind::other && all[i - 1].byte == '.' &&
        all[i - 2].kind == Kind::identifier && !uses.empty() &&
        uses.back().first == std::string::npos &&
        uses.back().second == text.substr(all[i - 2].start, all[i - 2].end - all[i - 2].start).str() +
                                  "@" + std::to_string(all[i - 2].start);
    // The qualifier was already pushed as a plain use, so the qualified one replaces it. A
    // qualified use cannot qualify again: `a.b.c` gives "0:b@2" and then "-:c@4".
    if (qualified) {
      uses.pop_back();
      uses.push_back({all[i - 2].start, use});
    } else {
      uses.push_back({std::string::npos, use});
    }
  }
  for (const auto &[qualifier, use] : uses)
    expected.uses.push_back((qualifier == std::string::npos ? std::string("-") : std::to_string(qualifier)) +
                            ":" + use);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const ozmet::fuzz::ExactTextBuffer buffer(
      StringRef(reinterpret_cast<const char *>(data), size), "/p/main.src");
  const StringRef text = buffer.text();
  const SourceNames names = ozmet::tools::scanSourceNames(text, ozmet::tools::NameScan::directivesAndNames);

  Expected expected;
  std::vector<std::string> directives;
  // The `<=` takes in the empty line after a final line break, and gives empty text one pass.
  for (std::size_t lineStart = 0; lineStart <= text.size();) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < text.size() && text[lineEnd] != '\n' && text[lineEnd] != '\r')
      ++lineEnd;
    // A directive's line goes to `directives` alone, so the word `include` is not expected as a
    // use. The name is a view into `text`, which makes the pointer difference its offset.
    if (const auto name = ozmet::tools::includedName(text.substr(lineStart, lineEnd - lineStart)))
      directives.push_back(std::to_string(name->data() - text.data()) + ":" + name->str());
    else
      expectLine(text, lineStart, lineEnd, expected);
    // "\r\n" is one line break, a lone '\r' or '\n' also one. At the end of the text the added 1
    // takes lineStart past the size and ends the loop.
    lineStart = lineEnd + (text.substr(lineEnd, 2) == "\r\n" ? 2 : 1);
  }

  std::vector<std::string> found;
  for (const TextSpan &directive : names.directives)
    found.push_back(std::to_string(directive.start) + ":" + directive.in(text).str());
  FUZZ_CHECK(found == directives);
  found.clear();
  for (const NameDeclaration &declaration : names.declarations) {
    std::string line = std::to_string(declaration.name.start) + ":" + declaration.name.in(text).str();
    // Tells `f() = 1` from `f = 1`: the first prints "f()" although it has no parameters.
    // Parameters of all declarations share one array, where each declaration owns a run from
    // firstParameter.
    if (declaration.hasParameterList) {
      std::string parameters;
      for (std::uint32_t i = 0; i < declaration.parameterCount; ++i) {
        const TextSpan &parameter = names.parameters[declaration.firstParameter + i];
        parameters += (i ? "," : "") + parameter.in(text).str() + "@" + std::to_string(parameter.start);
      }
      line += "(" + parameters + ")";
    }
    found.push_back(line);
    // Its line holds it, and its name finds it.
    FUZZ_CHECK(declaration.line.start <= declaration.name.start &&
               declaration.name.end() <= declaration.line.end());
    // Compared by address: the lookup must return the record's own element, so the loop has to go
    // by reference.
    FUZZ_CHECK(names.declarationAt(declaration.name.start) == &declaration);
    // The range holds indices into names.declarations. A name may be declared more than once, so
    // this declaration need only be among them.
    const auto [first, last] = names.declarationsNamed(text, declaration.name.in(text));
    bool named = false;
    for (const std::uint32_t *at = first; at != last; ++at)
      named = named || &names.declarations[*at] == &declaration;
    FUZZ_CHECK(named);
  }
  FUZZ_CHECK(found == expected.declarations);
  found.clear();
  for (const NameUse &use : names.uses) {
    found.push_back((use.isQualified() ? std::to_string(use.qualifier.start) : std::string("-")) + ":" +
                    use.name.in(text).str() + "@" + std::to_string(use.name.start));
    FUZZ_CHECK(names.useAt(use.name.start) == use);
  }
  FUZZ_CHECK(found == expected.uses);

  // The text repeated until its uses fill several blocks (see
  // tools::NameUses), then edited in turn at places the input gives: each
  // update must give what a scan of the edited text gives.
  if (names.uses.empty())
    return 0;
  std::string large;
  // Ends because the text has at least one use. With 100 uses in 500 bytes it makes 25 copies; a
  // text above the size bound leaves `large` empty, and the edits then start from nothing.
  for (std::size_t uses = 0; uses < 2500 && large.size() + text.size() <= (std::size_t(1) << 16);
       uses += names.uses.size())
    large.append(text.data(), text.size());
  SourceNames updated = ozmet::tools::scanSourceNames(large, ozmet::tools::NameScan::directivesAndNames);
  std::uint64_t seed = 1469598103934665603u;
  // The edits depend on the input's bytes alone, so a saved input replays the same ones.
  for (const std::uint8_t byte : StringRef(reinterpret_cast<const char *>(data), size))
    seed = (seed ^ byte) * 1099511628211u;
  // `updated` is carried from edit to edit and never scanned afresh, so an error left by one
  // update can still show after a later one.
  for (int edit = 0; edit < 3; ++edit) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The `+ 1` allows an edit at the very end, which removes nothing.
    const std::size_t start = (seed >> 16) % (large.size() + 1);
    // At most 199 bytes, cut to what is left: with 1000 bytes and start 950, a draw of 120 removes
    // 50.
    const std::size_t removed = std::min<std::size_t>((seed >> 40) % 200, large.size() - start);
    // Up to 63 bytes of the input's own text, cut anywhere, so an insertion can split or join
    // names, literals and line breaks.
    const std::size_t from = (seed >> 8) % (text.size() + 1);
    const std::string inserted = text.substr(from, (seed >> 48) % 64).str();
    large.replace(start, removed, inserted);
    // Takes the text after the edit but a record that still describes it before, so the
    // replacement must come first and no edit may go unreported.
    ozmet::tools::updateSourceNames(updated, large, start, removed, inserted.size(),
                                    ozmet::tools::NameScan::directivesAndNames);
    const SourceNames scanned = ozmet::tools::scanSourceNames(large, ozmet::tools::NameScan::directivesAndNames);
    FUZZ_CHECK(updated == scanned);
    // Looks up the first use and then one in 97, which keeps the cost low on a large text.
    std::size_t count = 0;
    for (const NameUse &use : updated.uses)
      if (count++ % 97 == 0)
        FUZZ_CHECK(updated.useAt(use.name.start) == use);
  }
  return 0;
}
