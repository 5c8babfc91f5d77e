// The catalogue of the eleven tools as the client lists them.
#pragma once

#include <string>

namespace pw::server {

// The description of list_more_tools, sampling the default profile's tools.
std::string buildListToolsDescription(const std::string& profile_id);

// The input schema of each tool.
std::string SyntaxToolSchema();
std::string InstallToolSchema();
std::string UninstallToolSchema();
std::string ListToolsSchema();
std::string GetToolInfoSchema();
std::string CancelToolCallSchema();
std::string CallToolSchema();
std::string GetCallToolResultSchema();
std::string BatchCallToolsSchema();
std::string EvalToolScriptSchema();
std::string GetPageContextSchema();

}  // namespace pw::server
