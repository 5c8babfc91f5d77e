// The system's CNG primitives give the same bytes as every other AES-256-GCM
// and SHA-256 implementation (answers computed independently).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace pw::platform {
namespace {

// Checks the AES-GCM and SHA-256 calls against fixed answers, written as hex so that a mismatch
// can be read. Each cipher test seals with the same key and nonce, so the sealed bytes can be
// repeated and compared. A sealed message is the ciphertext with a 16-byte tag behind it, and
// opening must give back the plaintext or refuse.
std::string Hex(std::string_view bytes) {
  std::string text;
  char digits[3];
  // Unsigned matters: a negative char would be widened, and 0xe2 would print as "ffffffe2", cut to
  // "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    text += digits;
  }
  return text;
}

// Key bytes run 00 to 1f and nonce bytes a0 to ab. The known answers hold for these values alone.
struct KeyAndNonce {
  unsigned char key[32];
  unsigned char nonce[12];
  KeyAndNonce() {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 12; ++i) nonce[i] = static_cast<unsigned char>(0xa0 + i);
  }
};

TEST(Cng, Sha256) {
  unsigned char digest[32];
  Sha256("abc", digest);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(digest), 32)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256("", digest);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(digest), 32)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Cng, SealsAndOpensKnownAnswers) {
  const KeyAndNonce k;
  const struct {
    std::string plaintext, sealed_hex;
  } cases[] = {
      {"pagewright \xe2\x9c\x93 sealed\n",
       "96791b4832b96bd80a11a7319be9e0ad15cd3575f6bd3cc8d0787dd4f5fe5e6991604fa220d5"},
      {"", "5c699625af4b93a0f8220a2a6119c5d0"},
  };
  for (const auto& c : cases) {
    std::string sealed;
    ASSERT_TRUE(AesGcmSeal(k.key, k.nonce, c.plaintext, &sealed).ok());
    EXPECT_EQ(Hex(sealed), c.sealed_hex);
    // Filled beforehand so that the empty plaintext proves something: an open that left its output
    // alone would still show "stale".
    std::string opened = "stale";
    ASSERT_TRUE(AesGcmOpen(k.key, k.nonce, sealed, &opened).ok());
    EXPECT_EQ(opened, c.plaintext);
  }
}

TEST(Cng, RefusesWhatDoesNotVerify) {
  const KeyAndNonce k;
  std::string sealed;
  ASSERT_TRUE(AesGcmSeal(k.key, k.nonce, "{\"jsonrpc\":\"2.0\"}", &sealed).ok());
  std::string opened;
  // The 17-byte plaintext seals to 33 bytes, so index 0 changes the ciphertext and index 32 the
  // tag.
  for (std::size_t i : {std::size_t{0}, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] ^= 1;
    Status status = AesGcmOpen(k.key, k.nonce, changed, &opened);
    EXPECT_EQ(status.message(), "cipher: message authentication failed") << "byte " << i;
  }
  // 15 bytes cannot hold even the tag, and the refusal must read the same.
  EXPECT_EQ(AesGcmOpen(k.key, k.nonce, sealed.substr(0, 15), &opened).message(),
            "cipher: message authentication failed");
}

TEST(Cng, LargePayloadRoundTrip) {
  const KeyAndNonce k;
  // The 7 extra bytes leave a last block that is not full.
  const std::string big(24 * 1024 * 1024 + 7, 'q');
  std::string sealed, opened;
  ASSERT_TRUE(AesGcmSeal(k.key, k.nonce, big, &sealed).ok());
  ASSERT_EQ(sealed.size(), big.size() + 16);
  ASSERT_TRUE(AesGcmOpen(k.key, k.nonce, sealed, &opened).ok());
  EXPECT_TRUE(opened == big);
}

TEST(Cng, RandomBytesDiffer) {
  unsigned char a[12] = {}, b[12] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a).ok());
  ASSERT_TRUE(RandomBytes(b, sizeof b).ok());
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 12), std::string(reinterpret_cast<char*>(b), 12));
}

}  // namespace
}  // namespace pw::platform
