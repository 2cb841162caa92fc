// Runs a fuzz target once on each input named on the command line, or on
// each file of a directory named there, so that the saved corpus runs as an
// ordinary test wherever no fuzzing engine is linked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size);

namespace {

bool runFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // A block of exactly the input's size, as libFuzzer gives it, so that a
  // read past the input is a sanitizer report here too.
  const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[content.size()]);
  std::copy(content.begin(), content.end(), data.get());
  std::fprintf(stderr, "running %s\n", path.c_str());
  LLVMFuzzerTestOneInput(data.get(), content.size());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(argument, error)) {
      for (const auto &entry :
           std::filesystem::directory_iterator(argument, error))
        if (entry.is_regular_file(error))
          files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(argument);
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", argv[i],
                   error.message().c_str());
      return 1;
    }
    for (const auto &file : files) {
      if (!runFile(file))
        return 1;
      ++inputs;
    }
  }
  if (inputs == 0) {
    std::fprintf(stderr, "no inputs to run\n");
    return 1;
  }
  std::fprintf(stderr, "ran %zu inputs\n", inputs);
  return 0;
}
