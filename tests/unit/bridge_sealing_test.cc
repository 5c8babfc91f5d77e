// Sealing and opening pipe messages: a known vector, fresh nonces, and every
// malformed or altered message refused.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <random>
#include <string>

#include "bridge/frame.h"
#include "bridge/sealing.h"
#include "common/base64.h"
#include "support/listener.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

// Fixed input behind the known vector: DeriveSealingKey() turns this identifier into the key whose
// hex form is kKeyHex, and kSealedPing opens to kPing under that key. The four constants belong
// together, so changing one means working out the others again.
constexpr const char* kDeviceId = "3f2b9c1e-7a44-4d0e-9b1a-5c2d8e6f0a17";
constexpr const char* kKeyHex = "b07b038b7069918e028701cee1e290cb6d404dc6754ffba42cc09067dac120be";
// Three base64 fields joined by colons: nonce, tag, ciphertext. The ciphertext is as long as the
// plaintext, so the 40 bytes of kPing take 4 * ((40 + 2) / 3) = 56 characters in the last field.
constexpr const char* kSealedPing =
    "AAECAwQFBgcICQoL:5OH1RXSUN9k9Andl2Hbgpg==:"
    "LLR2jHKnGCJs/afoisD8oRwtvCEixSUqoofkMaFNgiLdsh7BxMVF1w==";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

std::string Hex(const SealingKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned char keeps it within 0 to 255, so both table indexes stay within
  // 0 to 15. For 0xb0 the shift gives 11 and the mask 0, which appends "b0".
  for (unsigned char b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Each call builds a new Sealer from the same identifier, so a text sealed by one result opens
// with another.
Sealer TestCrypto() { return Sealer(DeriveSealingKey(kDeviceId)); }

// The generator is seeded by the caller, so a failing case repeats with the same bytes on the next
// run. Each draw is narrowed to one char, and zero bytes can occur anywhere in the result.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 39 pass through every remainder modulo 3, so the encoded text ends with no
  // padding, two '=' or one '='. The length doubles as the seed.
  for (std::size_t n = 0; n < 40; ++n) {
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size(), Base64EncodedSize(n));
    Result<std::string> back = Base64Decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(back.value(), bytes);
  }
  // The 24 bits of fb ff bf split into the six-bit values 62, 63, 62, 63, which reach the two
  // non-alphanumeric digits of the standard alphabet.
  EXPECT_EQ(Base64Encode("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(Base64Encode("ABCDE"), "QUJDREU=");
}

TEST(Base64, StrictDecodingRefusesAllButCanonicalPaddedText) {
  // The reported offset is part of what is checked. Missing padding is reported where the text or
  // its padding breaks off, as 6 for the six characters of "QUJDRA". Unused bits are reported at
  // the last digit: 'R' is 17, binary 010001, and in "QR==" only its top two bits belong to the
  // decoded byte, so the stray 1 is refused at offset 1.
  const struct {
    std::string text;
    std::string error;  // empty: decodes
  } cases[] = {
      {"", ""},
      {"QQ==", ""},
      {"QUI=", ""},
      {"QUJD", ""},
      {"QQ", "illegal base64 data at input byte 2"},   // padding left out
      {"QQ=", "illegal base64 data at input byte 2"},  // padding cut short
      {"QUJDRA", "illegal base64 data at input byte 6"},
      {"Q===", "illegal base64 data at input byte 1"},
      {"QQ==QQ==", "illegal base64 data at input byte 2"},  // padding inside
      {"=QQ=", "illegal base64 data at input byte 0"},
      {"QR==", "illegal base64 data at input byte 1"},  // unused bits set
      {"QUJ=", "illegal base64 data at input byte 2"},
      {"QU-D", "illegal base64 data at input byte 2"},  // URL-safe alphabet
      {"QU_D", "illegal base64 data at input byte 2"},
      {"QUJD\n", "illegal base64 data at input byte 4"},
      {"QU\nJD", "illegal base64 data at input byte 2"},
      {"QU JD", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = Base64Decode(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.message();
    } else {
      EXPECT_EQ(r.message(), c.error) << c.text;
    }
  }
}

TEST(Base64, LineBreaksAreSkippedOnlyByTheLenientDecoder) {
  // Both kinds of line break are covered, between groups and at the end. Without them the text is
  // QUJD REVG R0g=, which gives ABC, DEF and GH.
  Result<std::string> r = Base64DecodeIgnoringLineBreaks("QUJD\r\nREVG\nR0g=\r\n");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value(), "ABCDEFGH");
  EXPECT_FALSE(Base64DecodeIgnoringLineBreaks("QUJD\nREVGR0g").ok());  // padding still required
  EXPECT_FALSE(Base64DecodeIgnoringLineBreaks("QU JD").ok());
  // Dropping the line break leaves "QQ==QQ==", whose padding sits inside the text, so skipping
  // breaks must not relax the padding rules.
  EXPECT_FALSE(Base64DecodeIgnoringLineBreaks("QQ=\n=QQ==").ok());
}

// Round trips alone would still pass if Seal() and Open() changed in the same way. The stored key
// and message pin the key derivation and the text layout to fixed values.
TEST(Sealing, KnownKeyAndMessage) {
  EXPECT_EQ(Hex(DeriveSealingKey(kDeviceId)), kKeyHex);
  Result<std::string> plain = TestCrypto().Open(kSealedPing);
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_EQ(plain.value(), kPing);
  // The identifier is used as read: a trailing newline gives another key.
  EXPECT_NE(Hex(DeriveSealingKey(std::string(kDeviceId) + "\n")), kKeyHex);
}

TEST(Sealing, FreshNonceAndFieldLengths) {
  const Sealer crypto = TestCrypto();
  Result<std::string> a = crypto.Seal(kPing);
  Result<std::string> b = crypto.Seal(kPing);
  ASSERT_TRUE(a.ok() && b.ok());
  // Key and plaintext are the same in both calls, so the texts can differ only through the nonce
  // chosen by each Seal().
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(crypto.Open(a.value()).value(), kPing);
  EXPECT_EQ(crypto.Open(b.value()).value(), kPing);

  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 100, 1000}) {
    const std::string plaintext(n, 'x');
    Result<std::string> sealed = crypto.Seal(plaintext);
    ASSERT_TRUE(sealed.ok());
    const std::string& s = sealed.value();
    // The 12-byte nonce takes 16 characters and the 16-byte tag 24, with a colon after each. The
    // last field is the plaintext length rounded up to whole groups of three, four characters a
    // group: n = 4 gives 42 + 8 = 50, and n = 0 gives 42.
    EXPECT_EQ(s.size(), 16 + 1 + 24 + 1 + 4 * ((n + 2) / 3)) << n;
    EXPECT_EQ(s[16], ':');
    EXPECT_EQ(s[41], ':');
    // The tag field covers positions 17 to 40. Sixteen bytes are five groups of three and one byte
    // over, hence the two '=' at 39 and 40.
    EXPECT_EQ(s.substr(39, 2), "==");
    EXPECT_EQ(crypto.Open(s).value(), plaintext);
  }
  Result<std::string> empty = crypto.Seal("");
  // An empty plaintext leaves the ciphertext field empty, so the text ends at the second colon.
  // That still counts as three parts and must open.
  EXPECT_EQ(empty.value().back(), ':');
  EXPECT_EQ(crypto.Open(empty.value()).value(), "");
}

TEST(Sealing, WrongPartCountIsInvalidFormat) {
  const Sealer crypto = TestCrypto();
  const std::string sealed = crypto.Seal(kPing).value();
  // Empty parts count, so sealed + ":" has four parts, as has ":::", while the text cut at its
  // last colon has two. "abc" is not valid base64 either, yet the format error is expected, so the
  // parts must be counted before anything is decoded.
  for (const std::string& text :
       {std::string(""), std::string("abc"), std::string("QUJD:QUJD"), sealed.substr(0, sealed.rfind(':')),
        sealed + ":", sealed + ":QUJD", std::string(":::")}) {
    EXPECT_EQ(crypto.Open(text).message(), "invalid encrypted data format") << text;
  }
}

TEST(Sealing, AnyChangedCharacterOfTagOrCiphertextFailsToOpen) {
  const Sealer crypto = TestCrypto();
  const std::string sealed = kSealedPing;
  // Position 17 is the first character of the tag, after the 16 of the nonce and the colon.
  for (std::size_t i = 17; i < sealed.size(); ++i) {
    if (sealed[i] == ':' || sealed[i] == '=') continue;
    std::string changed = sealed;
    // The replacement always differs from the character it replaces. 'A' stands for six zero bits,
    // so putting it before the padding leaves no unused bits set and the text still decodes.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(crypto.Open(changed).ok()) << "position " << i;
  }
  // Another key does not open it either.
  EXPECT_EQ(Sealer(DeriveSealingKey("other")).Open(sealed).message(), "cipher: message authentication failed");
}

TEST(Sealing, OnlyTheJoinOfCiphertextAndTagMatters) {
  const Sealer crypto = TestCrypto();
  const std::string sealed = crypto.Seal(kPing).value();
  // The base64 alphabet has no colon, so the first and last colons found are the two separators.
  const std::size_t first = sealed.find(':'), second = sealed.rfind(':');
  const std::string nonce = sealed.substr(0, first);
  const std::string tag = Base64Decode(sealed.substr(first + 1, second - first - 1)).value();
  const std::string ciphertext = Base64Decode(sealed.substr(second + 1)).value();
  // Ciphertext first, then tag: the reverse of their order in the text, and the order in which
  // Open() has to join the two fields.
  const std::string joined = ciphertext + tag;

  // The count is the number of ciphertext bytes moved into the tag field. With 40 bytes of
  // ciphertext, moving 1 gives fields of 17 and 39 bytes, and moving all 40 gives 56 and 0. The
  // explicit std::size_t keeps the list to one type, as ciphertext.size() requires.
  for (std::size_t moved : {std::size_t{1}, std::size_t{5}, ciphertext.size()}) {
    const std::size_t cut = ciphertext.size() - moved;
    const std::string text = nonce + ":" + Base64Encode(joined.substr(cut)) + ":" + Base64Encode(joined.substr(0, cut));
    Result<std::string> plain = crypto.Open(text);
    ASSERT_TRUE(plain.ok()) << moved << ": " << plain.message();
    EXPECT_EQ(plain.value(), kPing);
  }
  // Fewer than 16 bytes in all cannot hold a tag.
  EXPECT_EQ(crypto.Open(nonce + ":" + Base64Encode(joined.substr(0, 10)) + ":").message(),
            "cipher: message authentication failed");
}

TEST(Sealing, NonceOfAnotherLengthIsRefused) {
  const Sealer crypto = TestCrypto();
  const std::string sealed = crypto.Seal(kPing).value();
  // The leading colon is kept, so putting any encoded nonce in front again gives three parts.
  const std::string rest = sealed.substr(sealed.find(':'));
  // 12, the accepted length, is left out. Length 0 encodes to an empty field, which still counts
  // as a part, so it must be refused for its length and not for the format.
  for (std::size_t n : {0, 8, 11, 13, 16}) {
    Result<std::string> r = crypto.Open(Base64Encode(std::string(n, '\x01')) + rest);
    EXPECT_EQ(r.message(), "invalid nonce length: " + std::to_string(n) + " bytes");
  }
  // A base64 failure in any field is returned as it is, the first one first.
  EXPECT_EQ(crypto.Open("QQ:QQ:QQ").message(), "illegal base64 data at input byte 2");
}

// A byte stream that hands out its content in pieces of a fixed size.
class ScriptedStream : public platform::Connection {
 public:
  ScriptedStream(std::string content, std::size_t piece) : content_(std::move(content)), piece_(piece) {}
  // The deadline is ignored, as data is always at hand. Once the content is used up the read
  // returns zero bytes, which ReadFrame() has to take as the end of the stream. The piece size
  // must be above zero, or the stream would never advance.
  platform::Transfer ReadSome(char* buffer, std::size_t size, platform::Deadline) override {
    // pos_ never passes content_.size(), because the remainder caps each step, so the subtraction
    // cannot wrap. At the end, copying zero bytes from that position is still valid.
    const std::size_t n = std::min({size, piece_, content_.size() - pos_});
    content_.copy(buffer, n, pos_);
    pos_ += n;
    platform::Transfer t;
    t.bytes = n;
    return t;
  }
  // Reports everything as written and keeps nothing; the Frames tests only read from this stream.
  platform::Transfer WriteAll(std::string_view bytes, platform::Deadline) override {
    platform::Transfer t;
    t.bytes = bytes.size();
    return t;
  }
  void Close() override {}
  bool PeerEnded() override { return pos_ == content_.size(); }

 private:
  std::string content_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

TEST(Frames, RoundTripInSmallPieces) {
  const Sealer crypto = TestCrypto();
  const std::string big = RandomBytes(1 << 20, 7);
  std::string stream;
  // The three frames lie back to back in one stream, so a reader that took even one byte beyond
  // its own frame would spoil the next.
  for (const std::string& message : {std::string(kPing), std::string(), big}) {
    Result<std::string> frame = SealFrame(crypto, message);
    ASSERT_TRUE(frame.ok());
    const std::string& f = frame.value();
    // The length is big-endian and leaves out its own four bytes. The casts prevent sign
    // extension: the big message seals to 42 + 1398104 = 1398146 characters, 0x00155582, whose
    // last byte is above 0x7f.
    const std::size_t n = (std::size_t{static_cast<unsigned char>(f[0])} << 24) |
                          (std::size_t{static_cast<unsigned char>(f[1])} << 16) |
                          (std::size_t{static_cast<unsigned char>(f[2])} << 8) | static_cast<unsigned char>(f[3]);
    EXPECT_EQ(n, f.size() - 4);
    stream += f;
  }
  ScriptedStream conn(stream, 7);
  for (const std::string& message : {std::string(kPing), std::string(), big}) {
    Result<std::string> body = ReadFrame(conn);
    ASSERT_TRUE(body.ok()) << body.message();
    EXPECT_EQ(crypto.Open(body.value()).value(), message);
  }
  // Ending exactly between frames is a plain "EOF".
  EXPECT_EQ(ReadFrame(conn).message(), "EOF");
}

TEST(Frames, ReadFailures) {
  // Ending before a frame's first byte gives "EOF", ending anywhere later in it "unexpected EOF".
  // The literals contain zero bytes, so each needs its explicit size; without it the string would
  // stop at the first zero.
  const struct {
    std::string stream;
    std::string error;
  } cases[] = {
      {"", "EOF"},
      {std::string("\0\0", 2), "unexpected EOF"},
      {std::string("\0\0\0\5abc", 7), "unexpected EOF"},
      // Above 256 MiB: refused from the length alone.
      {std::string("\x10\0\0\1", 4), "frame length 268435457 exceeds the limit of 268435456 bytes"},
      {std::string("\xff\xff\xff\xff", 4), "frame length 4294967295 exceeds the limit of 268435456 bytes"},
  };
  for (const auto& c : cases) {
    // Pieces of three split the four length bytes over two reads.
    ScriptedStream conn(c.stream, 3);
    EXPECT_EQ(ReadFrame(conn).message(), c.error);
  }
  // A frame of length 0 holds an empty sealed text, which has one part.
  ScriptedStream empty(std::string(4, '\0'), 4);
  Result<std::string> body = ReadFrame(empty);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(TestCrypto().Open(body.value()).message(), "invalid encrypted data format");
}

// The limit runs from a frame's first byte: a peer that begins a frame and
// goes silent is given up on, one that is merely idle between frames is not.
TEST(Frames, AFrameThatHasBegunMustEndWithinTheLimit) {
  testing::TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  Result<std::unique_ptr<testing::Listener>> listener = testing::Listen(platform::PipePath());
  ASSERT_TRUE(listener.ok()) << listener.message();
  // The second count includes the length bytes: 4 + 3 = 7 received, of 268435456 + 4 = 268435460.
  // Exactly 256 MiB is still within the size limit, so this frame fails on time alone.
  const struct {
    std::string start;
    std::string error;
  } cases[] = {
      {std::string("\0\0", 2), "frame incomplete after 200ms: 2 of its 4 length bytes received"},
      // 256 MiB announced, three bytes sent.
      {std::string("\x10\0\0\0abc", 7), "frame incomplete after 200ms: 7 of 268435460 bytes received"},
  };
  for (const auto& c : cases) {
    Result<std::unique_ptr<platform::Connection>> client = platform::OpenPipe(platform::PipePath());
    ASSERT_TRUE(client.ok()) << client.message();
    Result<std::unique_ptr<platform::Connection>> server = listener.value()->Accept();
    ASSERT_TRUE(server.ok()) << server.message();
    // The server end stays open after this write, so the read can end only through the time limit
    // and not through an end of stream.
    ASSERT_TRUE(server.value()->Write(c.start).ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFrame(*client.value(), std::chrono::milliseconds(200)).message(), c.error);
    // The bound is loose so that a slow machine passes, yet it still catches a read that goes on
    // waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }

  Result<std::unique_ptr<platform::Connection>> client = platform::OpenPipe(platform::PipePath());
  ASSERT_TRUE(client.ok()) << client.message();
  Result<std::unique_ptr<platform::Connection>> server = listener.value()->Accept();
  ASSERT_TRUE(server.ok()) << server.message();
  // The read blocks, so it runs on its own thread while this one plays the peer. idle is declared
  // after client and its destructor waits for the thread, so the captured reference stays valid.
  auto idle = std::async(std::launch::async,
                         [&] { return ReadFrame(*client.value(), std::chrono::milliseconds(200)); });
  // 600 ms is three times the frame limit. A timeout here means ReadFrame() is still waiting, so
  // silence before the first byte has not been counted.
  EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
  ASSERT_TRUE(server.value()->Write(std::string("\0\0\0\3abc", 7)).ok());
  Result<std::string> body = idle.get();
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(body.value(), "abc");
}

}  // namespace
}  // namespace pw::bridge
