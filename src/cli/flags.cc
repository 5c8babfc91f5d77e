#include "cli/flags.h"

#include "base/quote.h"

namespace pw::cli {
namespace {

// Matches these spellings exactly, so "tRUE" or "yes" is refused; on false, *value is left as it
// was.
bool ParseBool(const std::string& text, bool* value) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (text == t) {
      *value = true;
      return true;
    }
  }
  for (const char* f : kFalse) {
    if (text == f) {
      *value = false;
      return true;
    }
  }
  return false;
}

}  // namespace

void FlagSet::Bool(const std::string& name, bool* target, const std::string& usage) {
  Flag flag;
  flag.bool_target = target;
  flag.usage = usage;
  if (*target) flag.default_text = "true";
  flags_[name] = std::move(flag);
}

void FlagSet::String(const std::string& name, std::string* target, const std::string& usage) {
  Flag flag;
  flag.string_target = target;
  flag.usage = usage;
  if (!target->empty()) flag.default_text = QuoteVisible(*target);
  flags_[name] = std::move(flag);
}

// Flags ahead of a bad one have already been written to their targets when the error returns.
Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t next = 0;
  bool done = false;
  while (!done) {
    Status s = ParseOne(args, &next, &done);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status FlagSet::ParseOne(const std::vector<std::string>& args, size_t* next, bool* done) {
  if (*next >= args.size()) {
    *done = true;
    return Status::Ok();
  }
  const std::string& arg = args[*next];
  if (arg.size() < 2 || arg[0] != '-') {  // a plain argument or a lone "-"
    *done = true;
    return Status::Ok();
  }
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags and is consumed
      ++*next;
      *done = true;
      return Status::Ok();
    }
  }
  std::string name = arg.substr(dashes);
  if (name[0] == '-' || name[0] == '=') return Status::Error("bad flag syntax: " + arg);
  ++*next;

  bool has_value = false;
  std::string value;
  const size_t equals = name.find('=');
  if (equals != std::string::npos) {
    has_value = true;
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  const auto found = flags_.find(name);
  if (found == flags_.end()) return Status::Error("flag provided but not defined: -" + name);
  const Flag& flag = found->second;

  if (flag.bool_target != nullptr) {
    // A boolean flag never takes the following argument as its value.
    if (!has_value) {
      *flag.bool_target = true;
    } else if (!ParseBool(value, flag.bool_target)) {
      return Status::Error("invalid boolean value " + QuoteVisible(value) + " for -" + name + ": parse error");
    }
    return Status::Ok();
  }
  if (!has_value) {
    if (*next >= args.size()) return Status::Error("flag needs an argument: -" + name);
    value = args[(*next)++];
  }
  *flag.string_target = std::move(value);
  return Status::Ok();
}

std::string FlagSet::Usage(const std::string& program) const {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    if (flag.string_target != nullptr) entry += " string";
    // A one-letter boolean flag keeps its usage on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag.usage;
    if (!flag.default_text.empty()) entry += " (default " + flag.default_text + ")";
    out += entry;
    out.push_back('\n');
  }
  return out;
}

}  // namespace pw::cli
