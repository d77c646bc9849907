#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#if defined(_WIN32)
#include <mutex>

#include <windows.h>

#include "system_file.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mektarn {
namespace {

constexpr int kCreateAttempts = 100;

// The part of a temporary name that no other run chooses.
std::string UniqueSuffix() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random([] {
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(
                           std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }());
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kChars[random() % (sizeof kChars - 1)];
  return suffix;
}

// ".NAME.xxxxxx" in the folder of path.
std::string TempPathFor(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + "." + UniqueSuffix();
}

constexpr char kChanged[] = "it was changed since this run wrote it";

#if defined(_WIN32)

// The console's control handler runs on a thread of its own; the lock keeps
// it from deleting a file that is being renamed, or missing one just made.
std::mutex g_live_lock;
std::wstring* g_live_temp = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  g_live_lock.lock();  // held until the process is gone
  if (g_live_temp != nullptr) DeleteFileW(g_live_temp->c_str());
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool WriteAll(HANDLE h, const std::uint8_t* data, std::size_t size, std::string& reason) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data + done, want, &wrote, nullptr)) {
      reason = WindowsReason(GetLastError());
      return false;
    }
    done += wrote;
  }
  return true;
}

#else

std::atomic<const char*> g_live_temp{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler reads the temporary name");

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int sig) {
  const int saved = errno;
  if (const char* temp = g_live_temp.load()) unlink(temp);
  // Ends the process by the same signal, as its parent expects.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// While a temporary file comes into being or is renamed away, a signal
// waits, so that the handler never misses a file or removes another's.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string& reason) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      reason = wrote < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

#endif

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
}

void OutputFile::WriteZeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }

bool OutputFile::Commit(const TempFileHooks& hooks) {
  return CommitBytes(bytes_.data(), bytes_.size(), hooks);
}

#if defined(_WIN32)

bool OutputFile::CommitBytes(const std::uint8_t* data, std::size_t size,
                             const TempFileHooks& hooks) {
  std::string temp;
  std::wstring wide_temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts && code == ERROR_FILE_EXISTS; ++attempt) {
    temp = TempPathFor(path_);
    wide_temp = WidePath(temp);
    if (hooks.before_create) hooks.before_create(temp);
    std::lock_guard<std::mutex> lock(g_live_lock);
    // CREATE_NEW fails on any existing name, and a reparse point (a link)
    // is never followed.
    h = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      g_live_temp = &wide_temp;
      break;
    }
    code = GetLastError();
  }
  if (h == INVALID_HANDLE_VALUE) {
    error_ = "cannot write " + temp + ": " + WindowsReason(code);
    return false;
  }
  if (hooks.after_create) hooks.after_create(temp);
  std::string reason;
  bool ok = WriteAll(h, data, size, reason);
  if (!CloseHandle(h) && ok) {
    reason = WindowsReason(GetLastError());
    ok = false;
  }
  std::lock_guard<std::mutex> lock(g_live_lock);
  g_live_temp = nullptr;
  if (!ok) {
    error_ = "cannot write " + temp + ": " + reason;
    DeleteFileW(wide_temp.c_str());
    return false;
  }
  if (!MoveFileExW(wide_temp.c_str(), WidePath(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error_ = "cannot write: " + WindowsReason(GetLastError());
    DeleteFileW(wide_temp.c_str());
    return false;
  }
  return true;
}

bool ReadBackUnchanged(const std::string& path, const std::vector<std::uint8_t>& expected,
                       std::string& reason) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = WindowsReason(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool same = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes &
                (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              info.nFileSizeHigh == 0 && info.nFileSizeLow == expected.size();
  std::vector<std::uint8_t> actual(expected.size());
  DWORD got = 0;
  if (same && !ReadFile(h, actual.data(), static_cast<DWORD>(actual.size()), &got, nullptr)) {
    reason = WindowsReason(GetLastError());
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  if (!same || got != actual.size() || actual != expected) {
    reason = kChanged;
    return false;
  }
  return true;
}

void InstallCleanupHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else

bool OutputFile::CommitBytes(const std::uint8_t* data, std::size_t size,
                             const TempFileHooks& hooks) {
  std::string temp;
  int fd = -1;
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && err == EEXIST; ++attempt) {
    temp = TempPathFor(path_);
    if (hooks.before_create) hooks.before_create(temp);
    SignalsHeld held;
    // O_EXCL with O_CREAT refuses any existing name, a link included; the
    // mode is 0666 less the umask, as for any new file.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
              0666);
    if (fd >= 0) {
      g_live_temp = temp.c_str();
      break;
    }
    err = errno;
  }
  if (fd < 0) {
    error_ = "cannot write " + temp + ": " + std::strerror(err);
    return false;
  }
  if (hooks.after_create) hooks.after_create(temp);
  std::string reason;
  bool ok = WriteAll(fd, data, size, reason);
  if (close(fd) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  SignalsHeld held;
  if (ok && rename(temp.c_str(), path_.c_str()) != 0) {
    error_ = std::string("cannot write: ") + std::strerror(errno);
    unlink(temp.c_str());
    g_live_temp = nullptr;
    return false;
  }
  g_live_temp = nullptr;
  if (!ok) {
    error_ = "cannot write " + temp + ": " + reason;
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ReadBackUnchanged(const std::string& path, const std::vector<std::uint8_t>& expected,
                       std::string& reason) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link where this run put a file is a change, whatever it points to.
    reason = errno == ELOOP ? kChanged : std::strerror(errno);
    return false;
  }
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == expected.size();
  std::vector<std::uint8_t> actual(expected.size());
  std::size_t got = 0;
  while (same && got < actual.size()) {
    const ssize_t n = read(fd, actual.data() + got, actual.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!same || got != actual.size() || actual != expected) {
    reason = kChanged;
    return false;
  }
  return true;
}

void InstallCleanupHandlers() {
  // A limit on file size must fail the write, not kill the process with a
  // half-written file; a closed pipe on standard output must fail the
  // write as well, so that the run ends with its status and message.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (const int sig : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

#endif

}  // namespace mektarn
