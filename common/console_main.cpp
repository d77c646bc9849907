#include "console_main.h"

#include <iostream>

#include "output_file.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#endif

namespace mektarn {

#if defined(_WIN32)
// Windows hands main its arguments in the console's code page, which cannot
// hold every file name (kana, say). Take them from the UTF-16 command line
// instead and pass them on as UTF-8, which the reader opens as such.
int RunMain(int, char**, Command command) {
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
  return command(static_cast<int>(argv.size()), argv.data(), std::cout, std::cerr);
}
#else
// Elsewhere a path is bytes, and passes through unchanged.
int RunMain(int argc, char** argv, Command command) {
  InstallCleanupHandlers();
  return command(argc, argv, std::cout, std::cerr);
}
#endif

}  // namespace mektarn
