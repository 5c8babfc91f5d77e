#include "cli/flags.h"

#include <cstdio>

namespace pw::cli {
namespace {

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

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are not valid UTF-8.
size_t DecodeUtf8(const std::string& s, size_t i, char32_t* rune) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t len;
  char32_t r, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

void AppendHex(std::string* out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out->append(buffer);
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHex(&out, "\\x", c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t len = DecodeUtf8(text, i, &rune);
    if (len == 0) {
      AppendHex(&out, "\\x", c, 2);
      ++i;
      continue;
    }
    // Invisible and line-breaking characters are escaped; the rest is kept.
    const bool invisible = rune <= 0x9F || rune == 0xAD || rune == 0x2028 || rune == 0x2029 ||
                           rune == 0xFEFF;
    if (invisible) {
      AppendHex(&out, "\\u", static_cast<unsigned>(rune), 4);
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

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
  if (!target->empty()) flag.default_text = Quote(*target);
  flags_[name] = std::move(flag);
}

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
      return Status::Error("invalid boolean value " + Quote(value) + " for -" + name +
                           ": parse error");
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
