// A command-line flag parser with the grammar users of the program rely on:
// one or two leading dashes, boolean flags set by their bare name or a joined
// value, string flags joined or taking the next argument, parsing stopping at
// the first argument that is not a flag.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace pw::cli {

class FlagSet {
 public:
  // The flag's current value is its default; `target` must outlive the set.
  void Bool(const std::string& name, bool* target, const std::string& usage);
  void String(const std::string& name, std::string* target, const std::string& usage);

  // Sets the flags named in `args` (the arguments after the program path).
  // On a rejected command line the error holds the one-line message, such as
  // "flag provided but not defined: -nope".
  Status Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one entry per flag, in lexical order of names.
  std::string Usage(const std::string& program) const;

 private:
  struct Flag {
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
    std::string usage;
    std::string default_text;  // printed when it is not the kind's zero value
  };

  // Parses the flag at args[*next]; sets *done when parsing stops there.
  Status ParseOne(const std::vector<std::string>& args, size_t* next, bool* done);

  std::map<std::string, Flag> flags_;
};

}  // namespace pw::cli
