// Switches the process-wide logger to the log file in the browser
// application's data folder; the first thing every run does.
#pragma once

#include <string>

namespace pw::cli {

// <data folder>/Logs/mcp.log, the data folder being bridge::DataFolderPath().
std::string LogPath();

// Creates the Logs folder and opens the log file for appending. Never fails
// the start-up: on any failure a warning goes to standard error and the logger
// stays there for the whole run.
void SetUpLogging();

}  // namespace pw::cli
