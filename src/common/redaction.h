// Secrets kept out of the log: which member names name a secret, and a value
// written for a log line with those members' values hidden (OutsideJson
// writes every JSON value that way). Only log lines change: what is sent to
// the browser application or the client never goes through here.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace pw::logger {

// What a hidden value is written as.
inline constexpr std::string_view kRedacted = "[redacted]";

// Whether an object member of this name holds a secret (a password, a token,
// a key...); the rule is in redaction.cc.
bool NamesSecret(std::string_view name);

// The value as JSON text, the value of every member whose name NamesSecret
// written as "[redacted]", at any depth (inside arrays too).
std::string RedactedJson(const json::Value& value);

}  // namespace pw::logger
