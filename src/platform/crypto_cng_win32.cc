// Hashing, randomness and AES-GCM through the system's CNG primitives.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace pw::platform {
namespace {

// Seals and opens messages under a 32-byte key and a 12-byte nonce, hashes with SHA-256 and fills
// buffers with random bytes. Hashing and the cipher share provider handles; each seal or open
// derives its own key handle from them and drops it on return. A sealed message is the ciphertext
// followed by its 16-byte tag. The nonce is not stored in it, so the caller must supply the same
// one to open it.
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

// An NTSTATUS carries its severity in the top bits, so errors such as 0xC000A002 are negative once
// read as signed.
bool Succeeded(NTSTATUS status) { return status >= 0; }

Status CngError(const char* operation, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return Status::Error(std::string(operation) + " failed with status " + code);
}

// The algorithm providers are opened once; CNG allows their concurrent use.
struct Providers {
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE aes_gcm = nullptr;
  NTSTATUS aes_status = 0;

  // The chaining mode is set before any key is made, because keys take their mode from the
  // provider. The size passed is in bytes and includes the wide terminator. aes_status keeps the
  // first failure of the two AES steps for Key to pick up.
  Providers() {
    BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    aes_status = BCryptOpenAlgorithmProvider(&aes_gcm, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (Succeeded(aes_status)) {
      aes_status = BCryptSetProperty(aes_gcm, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                     sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    }
  }
};

// The static initialiser runs once even when threads race here. The object is never destroyed, so
// threads still running at exit keep valid handles.
const Providers& GetProviders() {
  static const Providers* providers = new Providers();
  return *providers;
}

// Owns one key handle for the length of a call. Check status() before using get(): after a failure
// there is no usable handle. Copying is deleted because two owners would destroy the same handle.
class Key {
 public:
  explicit Key(const unsigned char key[32]) {
    const Providers& providers = GetProviders();
    status_ = providers.aes_status;
    if (!Succeeded(status_)) return;
    status_ = BCryptGenerateSymmetricKey(providers.aes_gcm, &handle_, nullptr, 0, const_cast<PUCHAR>(key), 32, 0);
  }
  ~Key() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  NTSTATUS status() const { return status_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
  NTSTATUS status_ = 0;
};

// The result only points at the nonce and tag, so both must outlive the cipher call. Encryption
// writes the tag there; decryption reads the expected one from it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO ModeInfo(const unsigned char nonce[kNonceSize], unsigned char* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = kNonceSize;
  info.pbTag = tag;
  info.cbTag = kTagSize;
  return info;
}

PUCHAR Bytes(const char* data) { return reinterpret_cast<PUCHAR>(const_cast<char*>(data)); }

}  // namespace

void Sha256(std::string_view data, unsigned char out[32]) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(GetProviders().sha256, &hash, nullptr, 0, nullptr, 0, 0))) {
    std::memset(out, 0, 32);
    return;
  }
  // BCryptHashData takes at most 4 GiB per call.
  while (!data.empty()) {
    // Capped at 1 GiB: 2.5 GiB of data goes in as 1, 1 and 0.5 GiB. Empty data skips the loop and
    // yields the hash of nothing.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    BCryptHashData(hash, Bytes(data.data()), chunk, 0);
    data.remove_prefix(chunk);
  }
  BCryptFinishHash(hash, out, 32, 0);
  BCryptDestroyHash(hash);
}

Status RandomBytes(unsigned char* out, std::size_t size) {
  // The system-preferred flag requires the null algorithm handle.
  const NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!Succeeded(status)) return CngError("BCryptGenRandom", status);
  return Status::Ok();
}

// A nonce must not be used twice with the same key, or GCM loses its protection. `plaintext` must
// not view into `*sealed`, which is resized before the text is read.
Status AesGcmSeal(const unsigned char key[32], const unsigned char nonce[12], std::string_view plaintext,
                  std::string* sealed) {
  // Checked first so that the ULONG casts below cannot cut the size short.
  if (plaintext.size() > 0xFFFFFFF0u) return Status::Error("message too large to seal");
  Key aes(key);
  if (!Succeeded(aes.status())) return CngError("BCryptGenerateSymmetricKey", aes.status());
  sealed->resize(plaintext.size() + kTagSize);
  unsigned char* out = reinterpret_cast<unsigned char*>(sealed->data());
  // The tag goes straight behind the ciphertext: 100 bytes of text give 116 sealed, with the tag
  // from offset 100.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = ModeInfo(nonce, out + plaintext.size());
  ULONG written = 0;
  const NTSTATUS status = BCryptEncrypt(aes.get(), Bytes(plaintext.data()), static_cast<ULONG>(plaintext.size()), &info,
                                        nullptr, 0, out, static_cast<ULONG>(plaintext.size()), &written, 0);
  if (!Succeeded(status)) {
    sealed->clear();
    return CngError("BCryptEncrypt", status);
  }
  return Status::Ok();
}

Status AesGcmOpen(const unsigned char key[32], const unsigned char nonce[12], std::string_view sealed,
                  std::string* plaintext) {
  // Too short to hold a tag, so it is reported just like a failed check. Exactly 16 bytes is valid
  // input: an empty message.
  if (sealed.size() < kTagSize) return Status::Error("cipher: message authentication failed");
  const std::size_t size = sealed.size() - kTagSize;
  if (size > 0xFFFFFFF0u) return Status::Error("message too large to open");
  Key aes(key);
  if (!Succeeded(aes.status())) return CngError("BCryptGenerateSymmetricKey", aes.status());
  unsigned char tag[kTagSize];
  std::memcpy(tag, sealed.data() + size, kTagSize);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = ModeInfo(nonce, tag);
  plaintext->resize(size);
  ULONG written = 0;
  const NTSTATUS status = BCryptDecrypt(aes.get(), Bytes(sealed.data()), static_cast<ULONG>(size), &info, nullptr, 0,
                                        reinterpret_cast<PUCHAR>(plaintext->data()), static_cast<ULONG>(size), &written,
                                        0);
  if (!Succeeded(status)) {
    // Whatever was decrypted is dropped, so a caller never sees text whose tag did not match.
    plaintext->clear();
    if (status == kAuthTagMismatch) return Status::Error("cipher: message authentication failed");
    return CngError("BCryptDecrypt", status);
  }
  return Status::Ok();
}

}  // namespace pw::platform
