// The one rule by which a script's output object becomes MCP content: text,
// image and audio items from its `content` list; everything else is dropped,
// except that a script's own report of failure (`isError` true) marks the
// tool result as an error, so that an agent does not take it for a success.
#pragma once

#include <vector>

#include "json/value.h"
#include "mcp/content.h"

namespace pw::server {

// `output` may be nullptr (absent). Returns false, with `items` empty, when
// nothing usable was found.
bool ScriptOutputToMcpContent(const json::Value* output, std::vector<mcp::ContentItem>* items);
// The same for an output the caller owns: image and audio data are moved out
// of it instead of copied. When it returns false, nothing was taken.
bool TakeScriptOutputAsMcpContent(json::Value* output, std::vector<mcp::ContentItem>* items);
// Whether `output` (may be nullptr) is an object whose `isError` is the
// boolean true; any other value of it, a text "true" included, is no report.
bool ScriptOutputIsError(const json::Value* output);
// Whether a polled task's answer reports that the task did not succeed: its
// `status` is "failed" or "cancelled". Such an answer carries no content a
// client could take for a success.
bool TaskAnswerIsFailure(const json::Value& answer);

}  // namespace pw::server
