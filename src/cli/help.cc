#include "cli/help.h"

#include "platform/platform.h"

namespace pw::cli {

std::string HelpText() {
  const std::string p = kProgramName;
  std::string text;
  text += p + " - MCP Server for Tessaly\n\n";
  text += "Usage:\n";
  text += "  " + p + "                   Start MCP server\n";
  text += "  " + p + " --help            Show this help message\n";
  text += "  " + p + " --version         Show version information\n";
  text += "  " + p + " --profile=<id>    Start with specific profile (default: \"default\")\n";
  text += "\nDescription:\n";
  text += "  Runs an MCP server that communicates via standard input/output (stdio mode).\n";
  text += "  This is designed for local clients like Claude Desktop.\n";
  text += "\nFlags:\n";
  text += "  --help, -h           Show this help message\n";
  text += "  --version, -v        Show version information\n";
  text += "  --profile=<id>       Default profile ID to use (default: \"default\")\n";
  text += "\nExamples:\n";
  text += "  # Start the MCP server with default profile\n";
  text += "  " + p + "\n\n";
  text += "  # Start with a specific profile\n";
  text += "  " + p + " --profile=my-profile\n\n";
  text += "  # Show version\n";
  text += "  " + p + " --version\n\n";
  text += "The server runs in stdio mode by default for MCP communication.\n";
  text += "The main Electron application (tsly) should be run separately.\n";
  return text;
}

std::string VersionLine() { return std::string(kProgramName) + " version " + kProgramVersion + "\n"; }

// A failed write of the text leaves no reader to tell; the exit status stays 0.
void ShowHelp() { (void)platform::WriteStdout(HelpText()); }

}  // namespace pw::cli
