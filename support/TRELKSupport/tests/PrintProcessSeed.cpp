// Prints this process's hash seed, so that a test can see two processes
// draw different ones.
#include "trelk/StringMap.h"

#include <cinttypes>
#include <cstdio>

int main() {
  const trelk::HashSeed seed = trelk::HashSeed::forProcess();
  std::printf("%016" PRIx64 "%016" PRIx64 "\n", seed.first(), seed.second());
  return 0;
}
