// Which member names count as naming a secret, and what of a value a log
// line keeps: every other member stays, so the log stays useful.
#include <gtest/gtest.h>

#include <string>

#include "common/logger.h"
#include "common/redaction.h"
#include "json/parse.h"
#include "json/write.h"

namespace pw::logger {
namespace {

TEST(Redaction, NamesThatNameSecrets) {
  // Capitals, underscores, hyphens and a trailing digit must not hide a secret word, and some
  // words also count when run together with another, as in "accesstoken" and "sessionid".
  const char* secret[] = {
      "password",
      "Password",
      "PASSWORD",
      "userPassword",
      "new_password2",
      "passwordConfirm",
      "passwd",
      "pass",
      "db-pass",
      "passphrase",
      "secret",
      "clientSecret",
      "client_secret",
      "SECRETS",
      "token",
      "accessToken",
      "refresh_token",
      "X-CSRF-Token",
      "idToken",
      "accesstoken",
      "tokens",
      "apiKey",
      "api_key",
      "APIKey",
      "x-api-key",
      "apikey",
      "API_KEY",
      "privateKey",
      "private_key",
      "key",
      "Key",
      "KEY",
      "_key",
      "authorization",
      "Proxy-Authorization",
      "auth",
      "oauth",
      "OAuth",
      "basicAuth",
      "cookie",
      "Set-Cookie",
      "cookies",
      "credential",
      "credentials",
      "awsCredentials",
      "session",
      "sessionId",
      "session_id",
      "sessionid",
      "SESSION_TOKEN",
      "otp",
      "totp",
      "otpCode",
  };
  // Near misses that must stay readable in the log. Containing a secret word is not enough:
  // "monkey" ends in "key" and "author" begins with "auth". "key" counts alone and in
  // "privateKey", but not in "publicKey" or "keyId". Separators are not dropped to form a word, so
  // "p_a_s_s" stays plain, and names without letters match nothing.
  const char* plain[] = {
      "keyboard",   "keys",      "publicKey", "keyId",      "monkey",    "passage",           "bypass",
      "compass",    "passenger", "author",    "authorName", "authority", "tokenizer",         "secretary",
      "possession", "url",       "name",      "text",       "selector",  "cookieless_mode_x", "",
      "-",          "p_a_s_s",
  };
  for (const char* name : secret) EXPECT_TRUE(NamesSecret(name)) << name;
  for (const char* name : plain) EXPECT_FALSE(NamesSecret(name)) << name;
}

TEST(Redaction, HidesTheValuesOfSecretMembersAtAnyDepth) {
  // The whole value is replaced by one string, so nothing inside a secret object or list is
  // written. Members come out sorted by name, capitals first, which is why "Password" precedes
  // "apiKey" and the expected order differs from the input.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"url":"https://x.test","password":"hunter2"})", R"({"password":"[redacted]","url":"https://x.test"})"},
      // Whatever the value: a number, an object, a list, null.
      {R"({"login":{"user":"ann","Password":42,"tokens":["a","b"],"apiKey":{"k":"v"},"otp":null}})",
       R"({"login":{"Password":"[redacted]","apiKey":"[redacted]","otp":"[redacted]","tokens":"[redacted]","user":"ann"}})"},
      {R"([{"steps":[{"type":"fill","key":"s3cret"},{"keyboard":"Enter"}]}])",
       R"([{"steps":[{"key":"[redacted]","type":"fill"},{"keyboard":"Enter"}]}])"},
      // Only names count: a value that reads like a name is kept.
      {R"({"text":"password","list":["token"]})", R"({"list":["token"],"text":"password"})"},
      {R"("password")", R"("password")"},
      {R"({})", R"({})"},
  };
  for (const auto& c : cases) {
    const json::Value value = json::Parse(c.in).value();
    EXPECT_EQ(RedactedJson(value), c.out) << c.in;
    // OutsideJson() also cuts long text, but these values are far below its limit, so both
    // functions must give the same result.
    EXPECT_EQ(OutsideJson(value), c.out) << "every JSON value in a log line is redacted";
  }
}

}  // namespace
}  // namespace pw::logger
