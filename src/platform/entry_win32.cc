// The program's entry point on Windows. The system hands over the command line
// in UTF-16; the program's own main takes it as UTF-8 like everywhere else.
// This file is linked only into programs built with the wide entry point
// (-municode), which leave wmain to be found here.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/text_win32.h"

int main(int argc, char** argv);

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(pw::platform::Narrow(wargv[i]));
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return main(argc, argv.data());
}
