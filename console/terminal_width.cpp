#include "terminal_width.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace mektarn {
namespace {

// A terminal that tells no size is taken to be as wide as terminals have
// always been.
constexpr std::size_t kUsualWidth = 80;

}  // namespace

#if defined(_WIN32)

std::size_t OutputTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  // A console window moves to the next row once a line fills its last
  // column, so a line that long would be followed by an empty one.
  return columns > 1 ? static_cast<std::size_t>(columns - 1) : kUsualWidth - 1;
}

#else

std::size_t OutputTerminalWidth() {
  if (isatty(STDOUT_FILENO) != 1) return 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kUsualWidth;
  return size.ws_col;
}

#endif

}  // namespace mektarn
