// The rule by which a member name names a secret. A name is cut into words
// the way people write names: at every character that is neither a letter
// nor a digit ("refresh_token", "x-api-key"), where a lower-case letter or a
// digit meets an upper-case one ("accessToken"), before the last capital of
// a run that a lower-case letter follows ("APIKey": "api", "key"), and
// between letters and digits ("oauth2"); the words are compared in lower
// case. A name names a secret when
//   - one of its words is "pass", "passphrase", "tokens", "secrets" or
//     "cookies";
//   - or a word begins with "password", "passwd" or "session"
//     ("passwordConfirm", "sessionid");
//   - or a word ends with "password", "passwd", "secret", "token", "auth",
//     "authorization", "cookie", "credential", "credentials", "apikey",
//     "privatekey" or "otp", so that run-together names count too
//     ("accesstoken", "clientsecret", "oauth", "totp");
//   - or two words in a row are "api" "key" or "private" "key";
//   - or the whole name is the one word "key".
// Whole words and ends of words, never any part: "keyboard", "passage",
// "bypass", "author" and "tokenizer" stay, as do "keys" and "publicKey".
#include "common/redaction.h"

#include <array>
#include <vector>

#include "json/write.h"

namespace pw::logger {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes of UTF-8 sequences count as letters: they never cut a word.
bool IsWordChar(char c) { return IsLower(c) || IsUpper(c) || IsDigit(c) || static_cast<unsigned char>(c) >= 0x80; }

std::vector<std::string> Words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsWordChar(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (!word.empty()) {
      const char prev = name[i - 1];
      const bool next_lower = i + 1 < name.size() && IsLower(name[i + 1]);
      const bool cut = ((IsLower(prev) || IsDigit(prev)) && IsUpper(c)) ||
                       (IsUpper(prev) && IsUpper(c) && next_lower) || (IsDigit(prev) != IsDigit(c));
      if (cut) words.push_back(std::move(word)), word.clear();
    }
    word.push_back(IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

constexpr std::array<std::string_view, 5> kWholeWords = {"pass", "passphrase", "tokens", "secrets", "cookies"};
constexpr std::array<std::string_view, 3> kWordStarts = {"password", "passwd", "session"};
constexpr std::array<std::string_view, 12> kWordEnds = {"password",    "passwd",        "secret",     "token",
                                                        "auth",        "authorization", "cookie",     "credential",
                                                        "credentials", "apikey",        "privatekey", "otp"};

bool WordIsSecret(std::string_view word) {
  for (std::string_view w : kWholeWords) {
    if (word == w) return true;
  }
  for (std::string_view start : kWordStarts) {
    if (word.substr(0, start.size()) == start) return true;
  }
  for (std::string_view end : kWordEnds) {
    if (word.size() >= end.size() && word.substr(word.size() - end.size()) == end) return true;
  }
  return false;
}

bool HoldsSecret(const json::Value& value) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) {
      if (HoldsSecret(item)) return true;
    }
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (NamesSecret(member.first) || HoldsSecret(member.second)) return true;
    }
  }
  return false;
}

json::Value Redacted(const json::Value& value) {
  if (value.is_array()) {
    json::Array items;
    items.reserve(value.as_array().size());
    for (const json::Value& item : value.as_array()) items.push_back(Redacted(item));
    return json::Value(std::move(items));
  }
  if (value.is_object()) {
    json::Object members;
    members.reserve(value.as_object().size());
    for (const json::Member& member : value.as_object()) {
      members.emplace_back(member.first, NamesSecret(member.first) ? json::Value(kRedacted) : Redacted(member.second));
    }
    return json::Value(std::move(members));
  }
  return value;
}

}  // namespace

bool NamesSecret(std::string_view name) {
  const std::vector<std::string> words = Words(name);
  if (words.size() == 1 && words[0] == "key") return true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (WordIsSecret(words[i])) return true;
    if (i + 1 < words.size() && words[i + 1] == "key" && (words[i] == "api" || words[i] == "private")) return true;
  }
  return false;
}

// Most arguments hold no secret and are written as they are, without a copy.
std::string RedactedJson(const json::Value& value) {
  if (!HoldsSecret(value)) return json::Marshal(value);
  return json::Marshal(Redacted(value));
}

}  // namespace pw::logger
