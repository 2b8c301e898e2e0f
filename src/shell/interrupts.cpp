#include "shell/interrupts.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kelvane::shell {

namespace {

// The text written between two looks at the interrupts: small enough that Ctrl-C stops a long
// listing at once, large enough that the look costs nothing beside the write.
constexpr std::size_t kBlockBytes = 8192;

}  // namespace

bool Interrupts::Pending() const {
  if (fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & POLLIN) != 0;
}

void Interrupts::Clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  ssize_t got;
  do {
    got = ::read(fd_, &count, sizeof count);
  } while (got < 0 && errno == EINTR);
}

bool WriteUnlessInterrupted(std::FILE* out, std::string_view text, const Interrupts& interrupts) {
  if (!interrupts.watched()) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return true;
  }
  while (!text.empty()) {
    if (interrupts.Pending()) return false;
    std::size_t end = std::min(text.size(), kBlockBytes);
    // A block ends with a whole line, so that what a cancel leaves on the screen ends with one.
    if (const std::size_t feed = text.find('\n', end - 1); feed != std::string_view::npos) {
      end = feed + 1;
    } else {
      end = text.size();
    }
    std::fwrite(text.data(), 1, end, out);
    std::fflush(out);
    text.remove_prefix(end);
  }
  return true;
}

std::string CancelledNotice() {
  // Carriage return, then erase to the end of the line (ANSI, as every terminal emulator has it).
  std::string notice = "\r\x1b[K";
  notice += kOutputCancelled;
  notice += '\n';
  return notice;
}

}  // namespace kelvane::shell
