// Test support: running a piece of a test in a child process whose address
// space is bounded, to see what code does when an allocation fails. Header
// only; the tests of several libraries include it.
#ifndef OZMET_TEST_SUPPORT_MEMORYLIMIT_H
#define OZMET_TEST_SUPPORT_MEMORYLIMIT_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace ozmet::test_support {

// The sanitizers' allocators reserve far more address space than they use
// and do not honour RLIMIT_AS, so a test that needs the limit skips itself
// when this is true.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

// How a child process ended and what it wrote.
struct ChildOutcome {
  bool exited = false; // false: killed by `signal`
  int status = 0;
  int signal = 0;
  std::string output;
};

// Runs `body` in a forked child whose address space may grow by `headroom`
// bytes past what it maps when it starts, and returns the text `body`
// returned, with how the child ended: status 0 when `body` returned, 2 when
// the limit could not be set, 1 when its text could not be passed back.
// `body` must not return to the test framework, so keep it to plain calls.
inline ChildOutcome runWithAddressSpaceHeadroom(
    std::size_t headroom, const std::function<std::string()> &body) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0)
    return outcome;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (child == 0) {
    ::close(fds[0]);
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1)
        pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) *
            static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
        static_cast<rlim_t>(headroom);
    const rlimit bound{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0)
      ::_exit(2);
    const std::string text = body();
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  char chunk[256];
  for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    outcome.output.append(chunk, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return outcome;
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : 0;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

} // namespace ozmet::test_support

#endif // OZMET_TEST_SUPPORT_MEMORYLIMIT_H
