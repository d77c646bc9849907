#include <iostream>

#include "info.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include <windows.h>

// Windows hands a narrow main its arguments in the console's code page,
// which cannot hold every file name (kana, say). Take them as UTF-16 and
// pass them on as UTF-8, which the reader opens as such.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), size, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return mektarn::RunInfo(argc, argv.data(), std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  return mektarn::RunInfo(argc, argv, std::cout, std::cerr);
}
#endif
