#include "console_main.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "output_file.h"
#include "printable.h"
#include "system_failures.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#endif

namespace mektarn {

bool StartedFromExplorer(const ConsoleFacts& facts) {
  return facts.processes_on_console == 1 && facts.input_is_console;
}

std::string ImageFolder(const std::string& image) {
  return std::filesystem::u8path(image).parent_path().u8string();
}

#if defined(_WIN32)
namespace {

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

}  // namespace

// Windows hands main its arguments in the console's code page, which cannot
// hold every file name (kana, say). Take them from the UTF-16 command line
// instead and pass them on as UTF-8, which the reader opens as such.
int RunMain(int, char**, Command command, ExplorerStart explorer) {
  InstallCleanupHandlers();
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
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  const bool from_explorer = StartedFromExplorer(CurrentConsole());
  if (from_explorer && explorer != ExplorerStart::kWait && args.size() == 2) {
    // Explorer starts a program in a folder of its own choosing, often one
    // nobody may write to; the files belong beside the image.
    const std::string folder = ImageFolder(args[1]);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::current_path(std::filesystem::u8path(folder), ec);
    std::cout << (explorer == ExplorerStart::kWaitInImageFolderToRead ? "The files are taken from "
                                                                       : "The files go into ")
              << EscapeControls(folder.empty() ? "." : folder)
              << (ec ? " (cannot go there: " + ec.message() + ")" : std::string()) << "\n";
  }
  ErrnoKeepingBuf out_buf(std::cout.rdbuf()), err_buf(std::cerr.rdbuf());
  std::ostream out(&out_buf), err(&err_buf);
  const int status = command(static_cast<int>(argv.size()), argv.data(), out, err);
  if (from_explorer) {
    std::cout << "Press Enter to close this window." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  return status;
}
#else
// Elsewhere a path is bytes, and passes through unchanged.
int RunMain(int argc, char** argv, Command command, ExplorerStart) {
  InstallCleanupHandlers();
  // A failed write is told with its reason, however long after it the
  // program gets to say so.
  ErrnoKeepingBuf out_buf(std::cout.rdbuf()), err_buf(std::cerr.rdbuf());
  std::ostream out(&out_buf), err(&err_buf);
  return command(argc, argv, out, err);
}
#endif

}  // namespace mektarn
