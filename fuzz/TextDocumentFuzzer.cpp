// Makes a didChange's content changes on a small text with
// trelk::lsp::TextDocument and compares the result with the slow way: a
// new text and a new line index per change, the first malformed change
// making none. The changes are made once all together and once one by one,
// and after every one the document's index, updated in place, must say
// what a fresh index of its text says.
#include "FuzzTarget.h"
#include "ozmet/test_support/LineIndexEquivalence.h"

#include "trelk/lsp/TextDocument.h"

#include <optional>
#include <string>
#include <vector>

using trelk::lsp::ContentChangeProblem;
using trelk::lsp::LineIndex;
using trelk::lsp::PositionEncoding;
using trelk::lsp::TextDocument;
using trelk::lsp::TextDocumentContentChangeEvent;

namespace {

// The text after `changes`, made one by one, or the first malformed one.
struct SlowResult {
  std::string text;
  std::optional<ContentChangeProblem> problem;
};

SlowResult madeOneByOne(std::string text,
                        const std::vector<TextDocumentContentChangeEvent> &changes,
                        PositionEncoding encoding) {
  for (std::size_t number = 0; number < changes.size(); ++number) {
    const TextDocumentContentChangeEvent &change = changes[number];
    if (!change.range) {
      text = change.text;
      continue;
    }
    const trelk::lsp::Range &range = *change.range;
    if (range.start.line < 0 || range.start.character < 0 || range.end.line < 0 ||
        range.end.character < 0)
      return {text, ContentChangeProblem{ContentChangeProblem::Kind::negativeNumber, number}};
    const LineIndex index(text);
    const std::size_t start = index.offset(range.start, encoding);
    const std::size_t end = index.offset(range.end, encoding);
    if (end < start)
      return {text, ContentChangeProblem{ContentChangeProblem::Kind::endsBeforeStart, number}};
    text.replace(start, end - start, change.text);
  }
  return {text, std::nullopt};
}

bool sameProblem(const std::optional<ContentChangeProblem> &a,
                 const std::optional<ContentChangeProblem> &b) {
  return a.has_value() == b.has_value() &&
         (!a || (a->kind == b->kind && a->change == b->change));
}

void checkIndex(const TextDocument &document) {
  const std::string difference =
      ozmet::test_support::differenceFromFreshIndex(document.lineIndex(), document.text());
  if (!difference.empty())
    std::fprintf(stderr, "%s\n", difference.c_str());
  FUZZ_CHECK(difference.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const auto encoding = static_cast<PositionEncoding>(input.takeByte() % 3);
  const std::size_t changeCount = input.takeByte() % 32;
  const std::string text = input.takeBytes(input.takeByte()).str();
  std::vector<TextDocumentContentChangeEvent> changes;
  for (std::size_t i = 0; i < changeCount; ++i) {
    TextDocumentContentChangeEvent change;
    // One change in 16 replaces the whole text; one in 64 of the others
    // has a negative number in its range.
    const unsigned shape = input.takeByte();
    if (shape % 16 != 0) {
      const auto coordinate = [&](unsigned bound) {
        return static_cast<std::int32_t>(input.takeByte() % bound);
      };
      std::int32_t numbers[4] = {coordinate(10), coordinate(12), coordinate(10),
                                 coordinate(12)};
      if (shape / 16 % 16 == 1)
        numbers[shape % 4] = -1 - numbers[shape % 4];
      change.range = trelk::lsp::Range{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
    }
    change.text = input.takeBytes(input.takeByte() % 8).str();
    changes.push_back(std::move(change));
  }

  const SlowResult expected = madeOneByOne(text, changes, encoding);

  TextDocument together(text, 1);
  const std::optional<ContentChangeProblem> problem = together.apply(changes, encoding);
  FUZZ_CHECK(sameProblem(problem, expected.problem));
  FUZZ_CHECK(together.text() == (problem ? text : expected.text));
  FUZZ_CHECK(together.version() == 1);
  checkIndex(together);

  TextDocument oneByOne(text, 1);
  for (const TextDocumentContentChangeEvent &change : changes) {
    const std::string before = oneByOne.text().str();
    const std::optional<ContentChangeProblem> each = oneByOne.apply({change}, encoding);
    if (each) {
      FUZZ_CHECK(oneByOne.text() == before);
      checkIndex(oneByOne);
      break;
    }
    checkIndex(oneByOne);
  }
  if (!expected.problem)
    FUZZ_CHECK(oneByOne.text() == expected.text);
  return 0;
}
