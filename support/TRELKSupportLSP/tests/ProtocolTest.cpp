/*
 * Checks that Position's two factories turn 64-bit line and character numbers into the protocol's
 * zero-based pair, each number cut to at most 2^31 - 1.
 */
#include "trelk/lsp/Protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using trelk::lsp::Position;

constexpr std::uint64_t kLargest = 2147483647; // 2^31 - 1

struct Case {
  std::uint64_t line;
  std::uint64_t character;
  Position expected;
};

std::string describe(const Case &c) {
  return std::to_string(c.line) + ":" + std::to_string(c.character);
}

TEST(PositionTest, FromZeroBasedClampsToTheLargestPosition) {
  // Rows that pair a huge number with a 0 show that clamping one leaves the other as it is.
  const Case cases[] = {
      {0, 0, {0, 0}},
      {3, 7, {3, 7}},
      {kLargest, kLargest, {2147483647, 2147483647}},
      {kLargest + 1, 0, {2147483647, 0}},
      {0, 4294967295u, {0, 2147483647}},
      {UINT64_MAX, UINT64_MAX, {2147483647, 2147483647}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(Position::fromZeroBased(c.line, c.character), c.expected);
  }
}

TEST(PositionTest, FromOneBasedCountsDownAndClamps) {
  // One is taken off before the clamp, so kLargest + 1 becomes exactly kLargest and kLargest + 2
  // is the first number cut. A 0 stays 0 and must not wrap round to the largest number.
  const Case cases[] = {
      {1, 1, {0, 0}},
      {4, 8, {3, 7}},
      {0, 0, {0, 0}}, // what getLineAndColumn gives for no place
      {kLargest + 1, kLargest + 1, {2147483647, 2147483647}},
      {kLargest + 2, 1, {2147483647, 0}},
      // The largest number getLineAndColumn gives, which a plain cast to
      // the protocol's type made line -2.
      {4294967295u, 1, {2147483647, 0}},
      {1, 4294967295u, {0, 2147483647}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(Position::fromOneBased(c.line, c.character), c.expected);
  }
}

} // namespace
