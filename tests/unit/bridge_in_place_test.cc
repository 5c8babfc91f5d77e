// Decoding and opening in the message's own buffer must give exactly what the
// copying forms give, failures included.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bridge/sealing.h"
#include "common/base64.h"

namespace pw::bridge {
namespace {

// The fixed seed makes a failing input reproducible: the same n and seed give the same bytes on
// each run.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Folds value and failure message into one string, so a single comparison covers both;
// DecodeInPlace must keep the same prefixes.
std::string Outcome(const Result<std::string>& r) { return r.ok() ? "ok " + r.value() : "error " + r.message(); }

// Base64DecodeInto over the text where it stands, `offset` bytes into a
// buffer whose front receives the bytes.
std::string DecodeInPlace(const std::string& text, std::size_t offset) {
  // With "QUJD" at offset 1 the buffer is "#QUJD", and the three decoded bytes overwrite "#QU",
  // part of the input itself.
  std::string buffer = std::string(offset, '#') + text;
  Result<std::size_t> size = Base64DecodeInto(std::string_view(buffer).substr(offset), buffer.data());
  if (!size.ok()) return "error " + size.message();
  return "ok " + buffer.substr(0, size.value());
}

TEST(InPlaceBase64, AgreesWithTheCopyingDecoderAndTheCanonicalCheck) {
  // No expected results are listed, only agreement is checked. "QR==" and "QUJ=" have nonzero bits
  // left over after their last whole byte.
  std::vector<std::string> texts = {
      "",     "QQ==", "QUI=", "QUJD", "QQ",     "QQ=",    "QUJDRA", "Q===", "QQ==QQ==",
      "=QQ=", "QR==", "QUJ=", "QU-D", "QUJD\n", "QU\nJD", "QU JD",  "====", "QUJD\xff\xff\xff\xff"};
  // Lengths 0 to 39 cover all three remainders modulo 3, hence no, one and two padding characters.
  for (std::size_t n = 0; n < 40; ++n) texts.push_back(Base64Encode(RandomBytes(n, static_cast<unsigned>(n))));
  texts.push_back(Base64Encode(RandomBytes(300000, 7)));
  for (const std::string& text : texts) {
    const Result<std::string> copy = Base64Decode(text);
    EXPECT_EQ(IsCanonicalBase64(text), copy.ok()) << text.substr(0, 40);
    for (std::size_t offset : {0, 1, 7}) EXPECT_EQ(DecodeInPlace(text, offset), Outcome(copy)) << text.substr(0, 40);
  }
}

TEST(InPlaceOpening, AgreesWithDecrypt) {
  const Sealer crypto(DeriveSealingKey("in-place-device"));
  std::vector<std::string> sealed;
  for (const std::string& plain : {std::string(), std::string("{\"id\":1}"), RandomBytes(1 << 20, 3)}) {
    const std::string text = crypto.Seal(plain).value();
    sealed.push_back(text);
    std::string tampered = text;
    // Choosing B where an A already stands guarantees that the character really changes.
    tampered[tampered.size() / 2 + 20] = tampered[tampered.size() / 2 + 20] == 'A' ? 'B' : 'A';
    sealed.push_back(tampered);
    sealed.push_back(text.substr(0, text.rfind(':')));
    // Swaps the first field for well-formed Base64 of 10 bytes, keeping the rest.
    sealed.push_back("AAECAwQFBgcICQ==" + text.substr(text.find(':')));
    sealed.push_back(text + "%");
  }
  for (const std::string& text : sealed) {
    // OpenInPlace overwrites its argument, so it gets a copy and Open still sees the sealed text.
    std::string message = text;
    const Status s = crypto.OpenInPlace(&message);
    EXPECT_EQ(s.ok() ? "ok " + message : "error " + s.message(), Outcome(crypto.Open(text))) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace pw::bridge
