#include "ozmet/InputFile.h"
#include "ozmet/test_support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ozmet::openInputFile;
using ozmet::openInputFileWithLimit;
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

  // A file of `size` bytes that takes no space: a hole made by ftruncate.
  std::string sparse(const char *name, off_t size) {
    const std::string path = write(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  }

  std::string dir_;
};

// The path of the read end of a pipe that holds `content` and whose writer
// has closed. The content must fit in the pipe.
class FilledPipe {
public:
  explicit FilledPipe(const std::string &content) {
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    readEnd_ = fds[0];
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    written_ = ::write(fds[1], content.data(), content.size()) ==
               static_cast<ssize_t>(content.size());
    ::close(fds[1]);
  }
  ~FilledPipe() {
    if (readEnd_ >= 0)
      ::close(readEnd_);
  }
  FilledPipe(const FilledPipe &) = delete;
  FilledPipe &operator=(const FilledPipe &) = delete;
  bool ready() const { return readEnd_ >= 0 && written_; }
  std::string path() const { return "/dev/fd/" + std::to_string(readEnd_); }

private:
  int readEnd_ = -1;
  bool written_ = false;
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

// A pipe or FIFO is refused at once, whatever its writer does: one that
// holds it open and writes nothing would otherwise keep the read waiting for
// good, and one that never comes would make it read as empty.
TEST_F(InputFileTest, RefusesPipesAndFifosAtOnce) {
  FilledPipe filled("key: value\n");
  ASSERT_TRUE(filled.ready());
  int silent[2];
  ASSERT_EQ(::pipe(silent), 0);
  const std::string noWriter = pathOf("fifo-without-writer");
  const std::string silentWriter = pathOf("fifo-with-a-silent-writer");
  ASSERT_EQ(::mkfifo(noWriter.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(silentWriter.c_str(), 0600), 0);
  // Opened for reading and writing, so that the open does not wait for a
  // reader; the writer keeps it open and writes nothing.
  const int writer = ::open(silentWriter.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (const std::string &path : {filled.path(), "/dev/fd/" + std::to_string(silent[0]),
                                  noWriter, silentWriter}) {
    SCOPED_TRACE(path);
    std::string message;
    EXPECT_EQ(openInputFile(path, &message), nullptr);
    EXPECT_EQ(message, "cannot open '" + path + "': a pipe or FIFO, not a regular file");
  }
  ::close(writer);
  ::close(silent[0]);
  ::close(silent[1]);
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
      {"/dev/null", "cannot open '/dev/null': not a regular file"},
      {"/dev/zero", "cannot open '/dev/zero': not a regular file"},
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

std::string tooLarge(const std::string &path, std::size_t bound) {
  return "cannot open '" + path + "': file too large (more than " +
         std::to_string(bound) + " bytes)";
}

TEST_F(InputFileTest, ReadsAtMostTheBound) {
  const std::size_t bound = 4096;
  const std::string atBound(bound, 'x');
  const std::string pastBound(bound + 1, 'x');
  const std::string atBoundFile = write("at-bound", atBound);
  const std::string pastBoundFile = write("past-bound", pastBound);
  const std::string sparseAtBound = sparse("sparse-at-bound", bound);
  const std::string sparsePastBound = sparse("sparse-past-bound", bound + 1);
  const struct {
    std::string path;
    std::size_t bound;
    std::string content; // when the file is read
    std::string message; // when it is refused
  } cases[] = {
      {atBoundFile, bound, atBound, ""},
      {pastBoundFile, bound, "", tooLarge(pastBoundFile, bound)},
      {sparseAtBound, bound, std::string(bound, '\0'), ""},
      {sparsePastBound, bound, "", tooLarge(sparsePastBound, bound)},
      {atBoundFile, 0, "", tooLarge(atBoundFile, 0)},
      // A file that reports no size and never ends is cut off at the bound.
      {"/proc/self/pagemap", 1 << 16, "", tooLarge("/proc/self/pagemap", 1 << 16)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path + " up to " + std::to_string(c.bound));
    std::string message;
    auto buffer = openInputFileWithLimit(c.path, c.bound, &message);
    EXPECT_EQ(message, c.message);
    if (c.message.empty())
      expectBuffer(buffer.get(), c.content, c.path);
    else
      EXPECT_EQ(buffer, nullptr);
  }
}

// All of a file's bytes through reads of at most `piece` bytes, or the
// reason the reads stopped.
std::string readInPieces(ozmet::InputFile &file, std::size_t piece) {
  std::string bytes;
  std::string message;
  std::vector<char> into(piece);
  for (std::size_t got = 1; got != 0;) {
    if (!file.read(into.data(), into.size(), got, &message))
      return "failed: " + message;
    bytes.append(into.data(), got);
  }
  return bytes;
}

// Read in pieces, again after a rewind, or whole, a file gives the same
// bytes; one that grows past the bound while it is read, or that never
// ends, fails with the reason openInputFile gives.
TEST_F(InputFileTest, ReadsInPiecesAgainAfterARewindAndWhole) {
  std::string content;
  for (int i = 0; content.size() < 10000; ++i)
    content += std::to_string(i) + '\n';
  const std::string path = write("pieces", content);
  std::string message;
  const std::unique_ptr<ozmet::InputFile> file =
      ozmet::InputFile::open(path, 1 << 20, &message);
  ASSERT_NE(file, nullptr) << message;
  EXPECT_EQ(readInPieces(*file, 777), content);
  ASSERT_TRUE(file->rewind(&message));
  EXPECT_EQ(readInPieces(*file, 1), content);
  expectBuffer(file->readWhole(&message).get(), content, path);
  EXPECT_EQ(readInPieces(*file, 64), "");

  const std::string growing = write("growing", std::string(100, 'x'));
  const std::unique_ptr<ozmet::InputFile> grown =
      ozmet::InputFile::open(growing, 100, &message);
  ASSERT_NE(grown, nullptr) << message;
  std::ofstream(growing, std::ios::binary | std::ios::app) << 'y';
  EXPECT_EQ(readInPieces(*grown, 64), "failed: " + tooLarge(growing, 100));

  const std::unique_ptr<ozmet::InputFile> endless =
      ozmet::InputFile::open("/proc/self/pagemap", 1 << 16, &message);
  ASSERT_NE(endless, nullptr) << message;
  EXPECT_EQ(readInPieces(*endless, 4096),
            "failed: " + tooLarge("/proc/self/pagemap", 1 << 16));

  // Refused as openInputFile refuses.
  EXPECT_EQ(ozmet::InputFile::open(dir_, 1 << 20, &message), nullptr);
  EXPECT_EQ(message, "cannot open '" + dir_ + "': Is a directory");
}

// Refused at once, from its size, without a byte read or allocated.
TEST_F(InputFileTest, ATebibyteFileIsRefusedByTheDefaultBound) {
  const std::string path = sparse("tebibyte", off_t(1) << 40);
  std::string message;
  EXPECT_EQ(openInputFile(path, &message), nullptr);
  EXPECT_EQ(message, tooLarge(path, ozmet::kDefaultMaxInputFileBytes));
  EXPECT_EQ(ozmet::kDefaultMaxInputFileBytes, std::size_t(2) << 30);
}

// In a child process whose address space cannot hold the file, the read
// fails with its reason instead of throwing std::bad_alloc.
TEST_F(InputFileTest, AFailedAllocationIsAFailureWithItsReason) {
  if (ozmet::test_support::kSanitizedAllocator)
    GTEST_SKIP() << "the sanitizers' allocators do not honour RLIMIT_AS";
  const std::string path = sparse("quarter-gibibyte", off_t(1) << 28);
  const ozmet::test_support::ChildOutcome child =
      ozmet::test_support::runWithAddressSpaceHeadroom(std::size_t(64) << 20, [&] {
        std::string message;
        return openInputFile(path, &message) == nullptr ? message
                                                        : "read in full";
      });
  ASSERT_TRUE(child.exited) << "the child died of signal " << child.signal;
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "cannot read '" + path + "': Cannot allocate memory");
}

TEST_F(InputFileTest, ErrorMessageIsOptional) {
  EXPECT_EQ(openInputFile(pathOf("missing"), nullptr), nullptr);
  EXPECT_EQ(openInputFile(dir_, nullptr), nullptr);
  const std::string path = write("present", "x");
  expectBuffer(openInputFile(path, nullptr).get(), "x", path);
}

} // namespace
