// Sealing and opening pipe messages with AES-256-GCM.
#include "bridge/sealing.h"

#include <algorithm>

#include "base/hex.h"
#include "common/base64.h"
#include "platform/platform.h"

namespace pw::bridge {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

}  // namespace

SealingKey DeriveSealingKey(std::string_view device_id) {
  unsigned char digest[32];
  platform::Sha256(device_id, digest);
  std::string material(device_id);
  for (unsigned char b : digest) {
    material.push_back(kHexDigits[b >> 4]);
    material.push_back(kHexDigits[b & 15]);
  }
  SealingKey key;
  platform::Sha256(material, key.data());
  return key;
}

Status Sealer::SealTo(std::string_view plaintext, std::string* out) const {
  unsigned char nonce[kNonceSize];
  if (Status s = platform::RandomBytes(nonce, sizeof(nonce)); !s.ok()) return s;
  std::string sealed;
  if (Status s = platform::AesGcmSeal(key_.data(), nonce, plaintext, &sealed); !s.ok()) return s;

  const std::string_view ciphertext(sealed.data(), sealed.size() - kTagSize);
  const std::string_view tag(sealed.data() + ciphertext.size(), kTagSize);
  out->reserve(out->size() + Base64EncodedSize(kNonceSize) + Base64EncodedSize(kTagSize) +
               Base64EncodedSize(ciphertext.size()) + 2);
  AppendBase64(*out, std::string_view(reinterpret_cast<const char*>(nonce), kNonceSize));
  out->push_back(':');
  AppendBase64(*out, tag);
  out->push_back(':');
  AppendBase64(*out, ciphertext);
  return Status::Ok();
}

Result<std::string> Sealer::Seal(std::string_view plaintext) const {
  std::string out;
  if (Status s = SealTo(plaintext, &out); !s.ok()) return s;
  return out;
}

Result<std::string> Sealer::Open(std::string_view sealed) const {
  std::string message(sealed);
  if (Status s = OpenInPlace(&message); !s.ok()) return s;
  return message;
}

Status Sealer::OpenInPlace(std::string* message) const {
  const std::string_view sealed = *message;
  const std::size_t first = sealed.find(':');
  const std::size_t second = first == std::string_view::npos ? first : sealed.find(':', first + 1);
  if (second == std::string_view::npos || sealed.find(':', second + 1) != std::string_view::npos) {
    return Status::Error("invalid encrypted data format");
  }
  Result<std::string> nonce = Base64Decode(sealed.substr(0, first));
  if (!nonce.ok()) return nonce.status();
  Result<std::string> tag = Base64Decode(sealed.substr(first + 1, second - first - 1));
  if (!tag.ok()) return tag.status();
  // The ciphertext is decoded to the front of the same buffer: its bytes are
  // fewer than the text they come from.
  Result<std::size_t> size = Base64DecodeInto(sealed.substr(second + 1), message->data());
  if (!size.ok()) return size.status();
  // The cipher takes exactly 12 nonce bytes; anything else is refused here
  // rather than handed to it.
  if (nonce->size() != kNonceSize) {
    return Status::Error("invalid nonce length: " + std::to_string(nonce->size()) + " bytes");
  }
  // The opener wants ciphertext followed by tag; the decoded fields together
  // are shorter than the sealed text, so the tag fits behind the ciphertext.
  std::copy(tag->begin(), tag->end(), message->begin() + static_cast<std::ptrdiff_t>(size.value()));
  return platform::AesGcmOpen(key_.data(), reinterpret_cast<const unsigned char*>(nonce->data()),
                              std::string_view(message->data(), size.value() + tag->size()), message);
}

}  // namespace pw::bridge
