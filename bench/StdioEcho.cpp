// stdio-echo: writes back every byte it reads from stdin, as it arrives, to
// stdout. KeystrokeBench runs it where it runs the language server, with
// the same frames, so that the server's latency stands beside what the
// pipes and the process switches alone cost.
#include <cerrno>
#include <cstddef>

#include <unistd.h>

int main() {
  static char buffer[std::size_t(64) << 10];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return count == 0 ? 0 : 1;
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(STDOUT_FILENO, buffer + written,
                                   static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR)
        continue;
      if (step <= 0)
        return 1;
      written += step;
    }
  }
}
