#include "console_main.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "output_file.h"
#include "printable.h"
#include "system_failures.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <clocale>

#include <langinfo.h>
#include <unistd.h>
#endif

namespace mektarn {
namespace {

constexpr int kMaxCopyNumber = 999;

// Passes every character on to another stream buffer, and keeps the number
// of lines that went through and the last of them.
class LineWatch : public std::streambuf {
 public:
  explicit LineWatch(std::streambuf* target) : target_(target) {}

  std::size_t lines() const { return lines_; }
  const std::string& last_line() const { return last_; }
  // Counts the damaged sectors that lines beginning with prefix name, one
  // a line, or many in one "and N more" line.
  void CountDamage(std::string prefix) { damage_prefix_ = std::move(prefix); }
  std::size_t damaged() const { return damaged_; }
  // Keeps the first line that ends with end: a verdict that lines after it
  // explain.
  void KeepLineEnding(std::string end) { verdict_end_ = std::move(end); }
  const std::string& kept() const { return kept_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    Note(&c, 1);
    return target_->sputc(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Note(s, n);
    return target_->sputn(s, n);
  }
  int sync() override { return target_->pubsync(); }

 private:
  void Note(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] == '\n') {
        ++lines_;
        NoteDamage();
        if (!verdict_end_.empty() && kept_.empty() && current_.size() >= verdict_end_.size() &&
            current_.compare(current_.size() - verdict_end_.size(), verdict_end_.size(),
                             verdict_end_) == 0) {
          kept_ = current_;
        }
        last_.swap(current_);
        current_.clear();
      } else {
        current_ += s[i];
      }
    }
  }

  void NoteDamage() {
    if (damage_prefix_.empty() || current_.compare(0, damage_prefix_.size(), damage_prefix_) != 0) {
      return;
    }
    const std::string rest = current_.substr(damage_prefix_.size());
    if (rest.compare(0, 6, "track ") == 0) ++damaged_;
    const std::string more = " more damaged sectors";
    if (rest.compare(0, 4, "and ") == 0 && rest.size() > more.size() &&
        rest.compare(rest.size() - more.size(), more.size(), more) == 0) {
      damaged_ += static_cast<std::size_t>(std::strtoull(rest.c_str() + 4, nullptr, 10));
    }
  }

  std::streambuf* target_;
  std::size_t lines_ = 0;
  std::string current_, last_;
  std::string damage_prefix_;
  std::size_t damaged_ = 0;
  std::string verdict_end_, kept_;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Why a run failed, in its own words: the last line it wrote on standard
// error, less the program's name and the image's path that begin it.
std::string Reason(std::string line, const char* program, const std::string& image, int status) {
  if (line.empty()) return "it ended with status " + std::to_string(status);
  const std::string name = std::string(program) + ": ";
  if (StartsWith(line, name)) line.erase(0, name.size());
  const std::string path = EscapeControls(image) + ": ";
  if (StartsWith(line, path)) line.erase(0, path.size());
  return line;
}

// The file a line such as "disks/game-packed.d88 was created." names.
std::string Written(std::string line) {
  const std::string end = " was created.";
  if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) {
    line.erase(line.size() - end.size());
  }
  return line;
}

void SayLine(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

int RunWith(const std::vector<std::string>& args, Command command, std::ostream& out,
            std::ostream& err) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // A failed write is told with its reason, however long after it the
  // program gets to say so.
  ErrnoKeepingBuf out_buf(out.rdbuf()), err_buf(err.rdbuf());
  std::ostream kept_out(&out_buf), kept_err(&err_buf);
  return command(static_cast<int>(argv.size()), argv.data(), kept_out, kept_err);
}

// Readies a drop on mektarn or mektarn-pack: works in the image's folder,
// which where names. False, with the verdict, when it cannot go there.
bool GoBesideImage(const std::string& image, ExplorerDrop drop, std::ostream& out,
                   std::string& where, std::string& verdict) {
  // Explorer starts a program in a folder of its own choosing, often one
  // nobody may write to; the files belong beside the image.
  const std::string folder = ImageFolder(image);
  std::error_code ec;
  if (!folder.empty()) std::filesystem::current_path(std::filesystem::u8path(folder), ec);
  where = EscapeControls(folder.empty() ? std::filesystem::current_path(ec).u8string() : folder);
  if (ec) {
    verdict = "Nothing was written: cannot go into " + where + ": " + ec.message();
    return false;
  }
  SayLine(out, (drop == ExplorerDrop::kPackBeside ? "The files are taken from "
                                                   : "The files go into ") +
                    where);
  return true;
}

// Readies a drop on d88conv: the D88 image to write, named in where, is
// added to the arguments. False, with the verdict, when no name is free.
bool ChooseOutput(const std::string& image, std::vector<std::string>& run, std::string& where,
                  std::string& verdict) {
  const std::string target = FreeD88Name(image, NameTaken);
  if (target.empty()) {
    verdict = "Nothing was written: every name up to " +
              EscapeControls(std::filesystem::u8path(image).stem().u8string()) + " (" +
              std::to_string(kMaxCopyNumber) + ").d88 is taken beside the image";
    return false;
  }
  run.push_back(target);
  where = EscapeControls(target);
  return true;
}

// The command's part of a run from Explorer; returns its exit status and
// leaves the verdict line in verdict (empty when there is none).
int ServeDrop(const std::vector<std::string>& args, Command command, ExplorerDrop drop,
              std::ostream& out, std::ostream& err, std::string& verdict) {
  if (drop == ExplorerDrop::kShow) return RunWith(args, command, out, err);
  const bool extract = drop == ExplorerDrop::kExtractBeside;
  const bool convert = drop == ExplorerDrop::kConvertBeside;
  const char* program = extract ? "mektarn" : convert ? "d88conv" : "mektarn-pack";
  if (args.size() != 2) {
    // A double-click, or several files at once: Explorer gives no order to
    // tell an input from an output by.
    verdict = std::string("Nothing was written: drop one disk image on ") + program + ".exe";
    return 1;
  }
  const std::string& image = args[1];
  std::vector<std::string> run = args;
  std::string where;
  if (convert ? !ChooseOutput(image, run, where, verdict)
              : !GoBesideImage(image, drop, out, where, verdict)) {
    return 1;
  }

  LineWatch out_watch(out.rdbuf()), err_watch(err.rdbuf());
  if (convert) err_watch.CountDamage("d88conv: " + where + ": warning: ");
  // A damaged dump's refusal comes before the sectors it names.
  if (extract) err_watch.KeepLineEnding("; it is a damaged dump");
  std::ostream watched_out(&out_watch), watched_err(&err_watch);
  const int status = RunWith(run, command, watched_out, watched_err);
  const std::string files = std::to_string(out_watch.lines()) + " files in " + where;
  // Status 2: written, but what was written holds damaged bytes.
  if (status == 0 || status == kWrittenWithDamage) {
    const std::string done = extract && status == kWrittenWithDamage ? "Done, with damaged bytes: " : "Done: ";
    verdict = done + (extract ? files : convert ? where : Written(out_watch.last_line()));
    const std::size_t damaged = err_watch.damaged();
    if (damaged > 0) {
      verdict += ", " + std::to_string(damaged) + (damaged == 1 ? " damaged sector" : " damaged sectors");
    }
    return status;
  }
  const std::string reason = Reason(err_watch.kept().empty() ? err_watch.last_line() : err_watch.kept(),
                                    program, image, status);
  verdict = extract && out_watch.lines() > 0 ? "Stopped after " + files + ": " + reason
                                             : "Nothing was written: " + reason;
  return status;
}

// Stands in for a stream's own buffer while a command runs, and puts that
// back when done.
class ConsoleStream {
 public:
  ConsoleStream(std::ostream& stream, StreamForm form, std::unique_ptr<ConsoleSink> sink)
      : stream_(stream), original_(stream.rdbuf()), sink_(std::move(sink)), buf_(form, *sink_) {
    stream_.rdbuf(&buf_);
  }
  ~ConsoleStream() {
    stream_.flush();
    stream_.rdbuf(original_);
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* original_;
  std::unique_ptr<ConsoleSink> sink_;
  ConsoleBuf buf_;
};

// Writes to the stream buffer the stream had, as bytes.
class BytesSink : public ConsoleSink {
 public:
  explicit BytesSink(std::streambuf* target) : target_(target) {}
  bool Write(const std::string& text) override {
    return target_->sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
           static_cast<std::streamsize>(text.size());
  }
  bool Flush() override { return target_->pubsync() == 0; }

 private:
  std::streambuf* target_;
};

#if defined(_WIN32)

ConsoleFacts CurrentConsole() {
  ConsoleFacts facts;
  DWORD list[2];
  facts.processes_on_console = GetConsoleProcessList(list, 2);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  facts.input_is_console = input != INVALID_HANDLE_VALUE && input != nullptr &&
                           GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode);
  return facts;
}

bool IsConsole(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// A console shows UTF-16 text as it is, whatever its code page; bytes it
// would read in that code page, which holds neither every path nor both
// UTF-8 and Shift_JIS.
class WideConsoleSink : public ConsoleSink {
 public:
  explicit WideConsoleSink(DWORD which) : handle_(GetStdHandle(which)) {}
  bool Write(const std::string& text) override {
    std::wstring wide;
    if (!text.empty()) {
      const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
      if (size <= 0) return false;
      wide.resize(static_cast<std::size_t>(size));
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    }
    // Line ends as the C runtime gives them to a console.
    std::wstring lines;
    for (const wchar_t c : wide) {
      if (c == L'\n') lines += L'\r';
      lines += c;
    }
    std::size_t done = 0;
    while (done < lines.size()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(lines.size() - done, 8192));
      DWORD wrote = 0;
      if (!WriteConsoleW(handle_, lines.data() + done, want, &wrote, nullptr) || wrote == 0) {
        return false;
      }
      done += wrote;
    }
    return true;
  }
  bool Flush() override { return true; }

 private:
  HANDLE handle_;
};

std::unique_ptr<ConsoleSink> SinkFor(StreamForm form, DWORD which, std::ostream& stream) {
  if (form == StreamForm::kWide) return std::make_unique<WideConsoleSink>(which);
  return std::make_unique<BytesSink>(stream.rdbuf());
}

// Windows hands main its arguments in the console's code page, which cannot
// hold every file name (kana, say). Take them from the UTF-16 command line
// instead and pass them on as UTF-8, which the reader opens as such.
std::vector<std::string> Arguments(int, char**) {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; wargv != nullptr && i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), size, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  LocalFree(wargv);
  return args;
}

EntryFacts CurrentFacts() {
  EntryFacts facts;
  facts.system = System::kWindows;
  facts.out_console = IsConsole(STD_OUTPUT_HANDLE);
  facts.err_console = IsConsole(STD_ERROR_HANDLE);
  facts.explorer = StartedFromExplorer(CurrentConsole());
  return facts;
}

constexpr DWORD kOut = STD_OUTPUT_HANDLE;
constexpr DWORD kErr = STD_ERROR_HANDLE;

#else

// The locale's character set is looked up, then the process goes back to
// the C locale, so that nothing else the commands do depends on it.
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) utf8 = IsUtf8Charset(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::unique_ptr<ConsoleSink> SinkFor(StreamForm, int, std::ostream& stream) {
  return std::make_unique<BytesSink>(stream.rdbuf());
}

// Elsewhere a path is bytes, and passes through unchanged.
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

EntryFacts CurrentFacts() {
  EntryFacts facts;
  facts.system = System::kPosix;
  facts.out_console = isatty(STDOUT_FILENO) == 1;
  facts.err_console = isatty(STDERR_FILENO) == 1;
  if (facts.out_console || facts.err_console) facts.utf8_locale = LocaleIsUtf8();
  return facts;
}

constexpr int kOut = STDOUT_FILENO;
constexpr int kErr = STDERR_FILENO;

#endif

}  // namespace

bool StartedFromExplorer(const ConsoleFacts& facts) {
  return facts.processes_on_console == 1 && facts.input_is_console;
}

EntryChoice ChooseEntry(const EntryFacts& facts) {
  EntryChoice choice;
  choice.out = ChooseStreamForm(facts.system, facts.out_console, facts.utf8_locale);
  choice.err = ChooseStreamForm(facts.system, facts.err_console, facts.utf8_locale);
  choice.explorer = facts.system == System::kWindows && facts.explorer;
  return choice;
}

std::string ImageFolder(const std::string& image) {
  return std::filesystem::u8path(image).parent_path().u8string();
}

bool NameTaken(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(std::filesystem::u8path(path), ec);
  return std::filesystem::exists(status) ||
         (ec && status.type() != std::filesystem::file_type::not_found);
}

std::string FreeD88Name(const std::string& image,
                        const std::function<bool(const std::string& path)>& taken) {
  return FreeName(image, ".d88", taken);
}

std::string FreeName(const std::string& image, const std::string& extension,
                     const std::function<bool(const std::string& path)>& taken) {
  const std::filesystem::path path = std::filesystem::u8path(image);
  const std::string stem = path.stem().u8string();
  for (int copy = 1; copy <= kMaxCopyNumber; ++copy) {
    const std::string name =
        stem + (copy == 1 ? std::string() : " (" + std::to_string(copy) + ")") + extension;
    std::filesystem::path candidate = path;
    candidate.replace_filename(std::filesystem::u8path(name));
    const std::string result = candidate.u8string();
    if (!taken(result)) return result;
  }
  return std::string();
}

int RunDropped(const std::vector<std::string>& args, Command command, ExplorerDrop drop,
               std::ostream& out, std::ostream& err, std::istream& in) {
  std::string verdict;
  const int status = ServeDrop(args, command, drop, out, err, verdict);
  if (!verdict.empty()) SayLine(out, verdict);
  out << "Press Enter to close this window." << std::flush;
  std::string line;
  std::getline(in, line);
  return status;
}

int RunMain(int argc, char** argv, Command command, ExplorerDrop drop) {
  InstallCleanupHandlers();
  const std::vector<std::string> args = Arguments(argc, argv);
  const EntryChoice choice = ChooseEntry(CurrentFacts());
  std::unique_ptr<ConsoleStream> out, err;
  if (choice.out != StreamForm::kBytes) {
    out = std::make_unique<ConsoleStream>(std::cout, choice.out,
                                          SinkFor(choice.out, kOut, std::cout));
  }
  if (choice.err != StreamForm::kBytes) {
    err = std::make_unique<ConsoleStream>(std::cerr, choice.err,
                                          SinkFor(choice.err, kErr, std::cerr));
  }
  if (choice.explorer) return RunDropped(args, command, drop, std::cout, std::cerr, std::cin);
  return RunWith(args, command, std::cout, std::cerr);
}

}  // namespace mektarn
