#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <random>

#include "printable.h"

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

// The longest name most file systems take, in bytes (in UTF-16 units on
// Windows, of which a name has never more than it has UTF-8 bytes).
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kTempExtra = 8;  // the two dots and the suffix

// ".NAME.xxxxxx" in the folder of path. A name too long for that is cut,
// at the start of a character, so that any name the target may have gives
// a temporary name the folder takes.
std::string TempPathFor(const std::string& path) {
#if defined(_WIN32)
  std::size_t slash = path.find_last_of("/\\");
  // "A:NAME" names a file in the current folder of drive A.
  if (slash == std::string::npos && path.size() >= 2 && path[1] == ':') slash = 1;
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t keep = path.size() - base;
  if (keep > kNameMax - kTempExtra) {
    keep = kNameMax - kTempExtra;
    while (keep > 0 && (static_cast<unsigned char>(path[base + keep]) & 0xC0) == 0x80) --keep;
  }
  return path.substr(0, base) + "." + path.substr(base, keep) + "." + UniqueSuffix();
}

constexpr char kChanged[] = "it was changed since this run wrote it";

// "new.hfe/" names a folder to be, not a file: the temporary name made in
// it would be the one the refusal named.
bool NamesNoFile(const std::string& path) {
  if (path.empty()) return true;
#if defined(_WIN32)
  return path.back() == '/' || path.back() == '\\' || path.back() == ':';
#else
  return path.back() == '/';
#endif
}

constexpr char kNoFileName[] = "cannot write: the name ends with a folder separator, so it names no file";

// A target in another folder than the current one is looked at before
// anything is made beside it: a temporary file next to /dev/null or a
// drive would be a stranger in a system folder. In the current folder,
// where the run's files go anyway, the look before the rename is enough.
bool InAnotherFolder(const std::string& path) {
#if defined(_WIN32)
  return path.find_first_of("/\\:") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

#if defined(_WIN32)

// The console's control handler runs on a thread of its own; the lock keeps
// it from deleting a file that is being renamed, or missing one just made.
std::mutex g_live_lock;
const std::wstring* g_live_temp = nullptr;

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

// What stands at a target, a link followed: nothing, or a file whose
// read-only mark the new file keeps, or what makes it no place for a file.
struct Target {
  const char* refusal = nullptr;
  bool read_only = false;
};

Target Inspect(const std::string& path) {
  Target target;
  const std::wstring wide = WidePath(path);
  // Opening a pipe (\\.\pipe\NAME) would connect to whoever serves it.
  const auto separator = [&](std::size_t i) { return wide[i] == L'\\' || wide[i] == L'/'; };
  if (wide.size() > 9 && separator(0) && separator(1) && (wide[2] == L'.' || wide[2] == L'?') &&
      separator(3) && _wcsnicmp(wide.c_str() + 4, L"pipe", 4) == 0 && separator(8)) {
    target.refusal = "it is a FIFO";
    return target;
  }
  // No access is asked for: the handle only tells what the name is.
  const HANDLE h = CreateFileW(wide.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Nothing there; or the move tells why the name cannot be had.
  if (h == INVALID_HANDLE_VALUE) return target;
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info;
  const bool described = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (type == FILE_TYPE_CHAR) {
    target.refusal = "it is a character device";  // NUL, CON, COM1
  } else if (type == FILE_TYPE_PIPE) {
    target.refusal = "it is a FIFO";
  } else if (type != FILE_TYPE_DISK) {
    target.refusal = "it is not a regular file";
  } else if (!described) {
    target.refusal = "it is a block device";  // a drive or a volume
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    target.refusal = "it is a directory";
  } else {
    target.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  return target;
}

// A temporary file from its creation on: removed however the commit ends
// short of the move, an exception included.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    Close();
    if (!created_) return;
    std::lock_guard<std::mutex> lock(g_live_lock);
    DeleteFileW(wide_.c_str());
    g_live_temp = nullptr;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string name;
  HANDLE handle = INVALID_HANDLE_VALUE;

  // 0, or why the name could not be made.
  DWORD Create() {
    wide_ = WidePath(name);
    std::lock_guard<std::mutex> lock(g_live_lock);
    // CREATE_NEW fails on any existing name, and a reparse point (a link)
    // is never followed.
    handle = CreateFileW(wide_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    created_ = true;
    g_live_temp = &wide_;
    return 0;
  }

  // 0, or why the handle could not be closed.
  DWORD Close() {
    if (handle == INVALID_HANDLE_VALUE) return 0;
    const DWORD code = CloseHandle(handle) ? 0 : GetLastError();
    handle = INVALID_HANDLE_VALUE;
    return code;
  }

  // Moves the file over path; 0, or why it could not be.
  DWORD MoveTo(const std::string& path, bool read_only) {
    const std::wstring wide_path = WidePath(path);
    std::lock_guard<std::mutex> lock(g_live_lock);
    // Windows replaces no read-only file; the mark goes over to the new one.
    const DWORD old = read_only ? GetFileAttributesW(wide_path.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (old != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesW(wide_path.c_str(), old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!MoveFileExW(wide_.c_str(), wide_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      const DWORD code = GetLastError();
      if (old != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wide_path.c_str(), old);
      return code;
    }
    created_ = false;
    g_live_temp = nullptr;
    if (read_only) {
      const DWORD now = GetFileAttributesW(wide_path.c_str());
      if (now != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(wide_path.c_str(), now | FILE_ATTRIBUTE_READONLY);
      }
    }
    return 0;
  }

 private:
  std::wstring wide_;
  bool created_ = false;
};

#else

// What a signal handler may do about the temporary file. The process has
// one thread, so these change only between the commit's system calls, and
// a signal that arrives while a call that creates, renames or removes the
// file is under way is left for the commit to act on once the call has
// told whether the file exists: no signal mask, which would cost two
// system calls around each of them.
enum TempState : int {
  kNoTemp,    // none: the handler only ends the process
  kTempLive,  // g_live_temp names our file: the handler removes it first
  kTempBusy,  // a call is deciding: the handler leaves the signal pending
};
volatile std::sig_atomic_t g_temp_state = kNoTemp;
volatile std::sig_atomic_t g_pending_signal = 0;
std::atomic<const char*> g_live_temp{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler reads the temporary name");

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int sig) {
  const int saved = errno;
  if (g_temp_state == kTempBusy) {
    if (g_pending_signal == 0) g_pending_signal = sig;
    errno = saved;
    return;
  }
  if (g_temp_state == kTempLive) {
    if (const char* temp = g_live_temp.load()) unlink(temp);
  }
  // Ends the process by the same signal, as its parent expects.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// Moves to a new state once the call in flight has returned, and acts on a
// signal that came during it as the handler would have.
void SettleTemp(TempState state) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temp_state = state;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (const int sig = g_pending_signal) OnSignal(sig);
}

void BeginTempCall() {
  g_temp_state = kTempBusy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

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

// What stands at a target, a link followed: nothing, or a file whose
// permission bits the new file keeps, or what makes it no place for a file.
struct Target {
  const char* refusal = nullptr;
  bool exists = false;
  mode_t mode = 0;
};

Target Inspect(const std::string& path) {
  Target target;
  struct stat st;
  // stat, not lstat: a link to /dev/null is refused as /dev/null is.
  // Nothing there; or the rename tells why the name cannot be had.
  if (stat(path.c_str(), &st) != 0) return target;
  if (S_ISREG(st.st_mode)) {
    target.exists = true;
    // Never set-user-ID or set-group-ID: whoever left such a file of their
    // own here would get one that runs as this run's user (root, say),
    // holding bytes from an image they may have made.
    target.mode = st.st_mode & 0777;
  } else if (S_ISDIR(st.st_mode)) {
    target.refusal = "it is a directory";
  } else if (S_ISCHR(st.st_mode)) {
    target.refusal = "it is a character device";
  } else if (S_ISBLK(st.st_mode)) {
    target.refusal = "it is a block device";
  } else if (S_ISFIFO(st.st_mode)) {
    target.refusal = "it is a FIFO";
  } else if (S_ISSOCK(st.st_mode)) {
    target.refusal = "it is a socket";
  } else {
    target.refusal = "it is not a regular file";
  }
  return target;
}

// A temporary file from its creation on: removed however the commit ends
// short of the rename, an exception included.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    Close();
    if (!created_) return;
    BeginTempCall();
    unlink(name.c_str());
    g_live_temp = nullptr;
    SettleTemp(kNoTemp);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string name;
  int fd = -1;

  // 0, or the errno of the failed creation.
  int Create() {
    g_live_temp = name.c_str();
    BeginTempCall();
    // O_EXCL with O_CREAT refuses any existing name, a link included; the
    // mode is 0666 less the umask, as for any new file.
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
              0666);
    const int code = fd < 0 ? errno : 0;
    created_ = fd >= 0;
    SettleTemp(created_ ? kTempLive : kNoTemp);
    return code;
  }

  // 0, or the errno of the failed close.
  int Close() {
    if (fd < 0) return 0;
    const int code = close(fd) == 0 ? 0 : errno;
    fd = -1;
    return code;
  }

  // 0, or the errno of the failed rename.
  int RenameTo(const std::string& path) {
    BeginTempCall();
    const int code = rename(name.c_str(), path.c_str()) == 0 ? 0 : errno;
    // A signal during the rename ends the process after it: the file is
    // whole under its name, or still the temporary file, which goes.
    created_ = code != 0;
    SettleTemp(created_ ? kTempLive : kNoTemp);
    return code;
  }

 private:
  bool created_ = false;
};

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
  if (InAnotherFolder(path_)) {
    const Target target = Inspect(path_);
    if (target.refusal != nullptr) {
      error_ = std::string("cannot write: ") + target.refusal;
      return false;
    }
  }
  if (NamesNoFile(path_)) {
    error_ = kNoFileName;
    return false;
  }
  TempFile temp;
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts && code == ERROR_FILE_EXISTS; ++attempt) {
    temp.name = TempPathFor(path_);
    if (hooks.before_create) hooks.before_create(temp.name);
    code = temp.Create();
  }
  if (code != 0) {
    error_ = "cannot write " + EscapeControls(temp.name) + ": " + WindowsReason(code);
    return false;
  }
  if (hooks.after_create) hooks.after_create(temp.name);
  std::string reason;
  bool ok = WriteAll(temp.handle, data, size, reason);
  code = temp.Close();
  if (code != 0 && ok) {
    reason = WindowsReason(code);
    ok = false;
  }
  if (!ok) {
    error_ = "cannot write " + EscapeControls(temp.name) + ": " + reason;
    return false;
  }
  // The target may have changed while the file was written.
  const Target now = Inspect(path_);
  if (now.refusal != nullptr) {
    error_ = std::string("cannot write: ") + now.refusal;
    return false;
  }
  code = temp.MoveTo(path_, now.read_only);
  if (code != 0) {
    error_ = "cannot write: " + WindowsReason(code);
    return false;
  }
  return true;
}

bool ReadBackUnchanged(const std::string& path, const std::vector<std::uint8_t>& expected,
                       std::string& reason) {
  // Memory is taken before the file is opened: a failure to get it must
  // not leave a handle that keeps the file from being replaced or removed.
  std::vector<std::uint8_t> actual(expected.size());
  reason.reserve(64);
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
  DWORD got = 0;
  if (same && !ReadFile(h, actual.data(), static_cast<DWORD>(actual.size()), &got, nullptr)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    reason = WindowsReason(code);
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
  // The rename would put a regular file in place of a device, for every
  // program on the machine that uses it.
  if (InAnotherFolder(path_)) {
    const Target target = Inspect(path_);
    if (target.refusal != nullptr) {
      error_ = std::string("cannot write: ") + target.refusal;
      return false;
    }
  }
  if (NamesNoFile(path_)) {
    error_ = kNoFileName;
    return false;
  }
  TempFile temp;
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && err == EEXIST; ++attempt) {
    temp.name = TempPathFor(path_);
    if (hooks.before_create) hooks.before_create(temp.name);
    err = temp.Create();
  }
  if (err != 0) {
    error_ = "cannot write " + EscapeControls(temp.name) + ": " + std::strerror(err);
    return false;
  }
  if (hooks.after_create) hooks.after_create(temp.name);
  // Looked at once the temporary file exists, as close to the rename as
  // the mode allows: it must go over before the bytes go in.
  const Target target = Inspect(path_);
  if (target.refusal != nullptr) {
    error_ = std::string("cannot write: ") + target.refusal;
    return false;
  }
  // A replaced file stays as private as it was. Where the file system
  // keeps no modes the call fails, and there is nothing to keep.
  if (target.exists) fchmod(temp.fd, target.mode);
  std::string reason;
  bool ok = WriteAll(temp.fd, data, size, reason);
  err = temp.Close();
  if (err != 0 && ok) {
    reason = std::strerror(err);
    ok = false;
  }
  if (!ok) {
    error_ = "cannot write " + EscapeControls(temp.name) + ": " + reason;
    return false;
  }
  err = temp.RenameTo(path_);
  if (err != 0) {
    error_ = std::string("cannot write: ") + std::strerror(err);
    return false;
  }
  return true;
}

bool ReadBackUnchanged(const std::string& path, const std::vector<std::uint8_t>& expected,
                       std::string& reason) {
  // Memory is taken before the file is opened, so that a failure to get it
  // leaves no descriptor behind.
  std::vector<std::uint8_t> actual(expected.size());
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link where this run put a file is a change, whatever it points to.
    reason = errno == ELOOP ? kChanged : std::strerror(errno);
    return false;
  }
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == expected.size();
  std::size_t got = 0;
  while (same && got < actual.size()) {
    const ssize_t n = read(fd, actual.data() + got, actual.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      close(fd);
      reason = std::strerror(code);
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
