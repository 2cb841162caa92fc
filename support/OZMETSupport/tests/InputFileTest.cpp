#include "ozmet/InputFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ozmet::openInputFile;
using trelk::StringRef;

class InputFileTest : public testing::Test {
protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/ozmet-inputfile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string pathOf(const char *name) const { return dir_ + "/" + name; }

  std::string write(const char *name, const std::string &content) {
    const std::string path = pathOf(name);
    std::ofstream out(path, std::ios::binary);
    out << content;
    EXPECT_TRUE(out.good());
    return path;
  }

  std::string dir_;
};

// The buffer holds the bytes exactly, is named by the path, and has the NUL
// that scanners rely on right after the text.
void expectBuffer(const trelk::TextBuffer *buffer, const std::string &content,
                  const std::string &path) {
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->text(), content);
  EXPECT_EQ(buffer->text().data()[content.size()], '\0');
  EXPECT_EQ(buffer->name(), path);
}

TEST_F(InputFileTest, ReadsRegularFilesExactly) {
  std::string large;
  for (int i = 0; i < 100000; ++i)
    large += static_cast<char>(i * 7 % 256);
  const struct {
    const char *name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text.yaml", "key: value\n"},
      {"nul-no-newline", std::string("first\0second\r\nlast", 18)},
      {"large", large},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.content);
    auto buffer = openInputFile(path, nullptr);
    expectBuffer(buffer.get(), c.content, path);
  }
}

TEST_F(InputFileTest, ReadsFilesThatReportNoSize) {
  struct stat info;
  if (::stat("/proc/version", &info) != 0 || info.st_size != 0)
    GTEST_SKIP() << "no /proc/version of size 0";
  std::ifstream in("/proc/version", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty());
  auto buffer = openInputFile("/proc/version", nullptr);
  expectBuffer(buffer.get(), content, "/proc/version");
}

TEST_F(InputFileTest, ReadsAPipeToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than one read's worth, and less than the pipe holds, so that the
  // writer can finish before the reader starts.
  std::string content;
  for (int i = 0; i < 50000; ++i)
    content += static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(fds[1], content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  ::close(fds[1]);
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  auto buffer = openInputFile(path, nullptr);
  ::close(fds[0]);
  expectBuffer(buffer.get(), content, path);
}

TEST_F(InputFileTest, FifoWithoutWriterReadsAsEmpty) {
  const std::string path = pathOf("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string message;
  auto buffer = openInputFile(path, &message);
  EXPECT_EQ(message, "");
  expectBuffer(buffer.get(), "", path);
}

TEST_F(InputFileTest, RefusesWhatCannotBeReadWhole) {
  write("present", "x");
  const std::string missing = pathOf("missing.yaml");
  const std::string withNul = pathOf("present") + std::string("\0.yaml", 6);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "cannot open '" + missing + "': No such file or directory"},
      {"", "cannot open '': No such file or directory"},
      {pathOf("missing/x"),
       "cannot open '" + pathOf("missing/x") + "': No such file or directory"},
      {pathOf("present/x"),
       "cannot open '" + pathOf("present/x") + "': Not a directory"},
      {dir_, "cannot open '" + dir_ + "': Is a directory"},
      {"/", "cannot open '/': Is a directory"},
      {"/dev/null", "cannot open '/dev/null': not a regular file or pipe"},
      {"/dev/zero", "cannot open '/dev/zero': not a regular file or pipe"},
      // Opening the path cut at the NUL would find the file "present".
      {withNul, "cannot open '" + pathOf("present") +
                    "\\0.yaml': Invalid argument"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::string message;
    EXPECT_EQ(openInputFile(c.path, &message), nullptr);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(InputFileTest, ErrorMessageIsOptional) {
  EXPECT_EQ(openInputFile(pathOf("missing"), nullptr), nullptr);
  EXPECT_EQ(openInputFile(dir_, nullptr), nullptr);
  const std::string path = write("present", "x");
  expectBuffer(openInputFile(path, nullptr).get(), "x", path);
}

} // namespace
