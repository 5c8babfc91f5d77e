// The program's identity and the texts that --help and --version print.
#pragma once

#include <string>

#include "base/version.h"

namespace pw::cli {

inline constexpr char kProgramName[] = "pagewright";

std::string HelpText();
// "pagewright version 1.0.4-beta\n"
std::string VersionLine();

// Writes HelpText() to standard output.
void ShowHelp();

}  // namespace pw::cli
