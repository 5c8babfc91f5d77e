// SHA-256, the random source and AES-256-GCM through OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/platform.h"

namespace pw::platform {
namespace {

// Implements the hash, random and seal/open operations with OpenSSL's EVP calls. Each seal or open
// creates its own cipher context, feeds the data through it in pieces, then produces or checks the
// tag. The sealed layout is ciphertext followed by a 16-byte tag, without the nonce.
constexpr int kTagSize = 16;
constexpr const char* kOpenFailed = "cipher: message authentication failed";

struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  // Freeing a null context does nothing, so a failed allocation needs no special case here.
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// EVP takes int lengths; larger inputs go through in pieces.
bool UpdateInChunks(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* in, std::size_t size, unsigned char* out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (size > 0) {
    // At most 1 GiB, which fits an int. The context carries the cipher state across calls, so
    // where the pieces are cut does not change the result.
    const int n = static_cast<int>(size < kChunk ? size : kChunk);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n)
                           : EVP_DecryptUpdate(ctx, out, &written, in, n);
    if (ok != 1) return false;
    in += n;
    out += written;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void Sha256(std::string_view data, unsigned char out[32]) {
  unsigned int size = 32;
  EVP_Digest(data.data(), data.size(), out, &size, EVP_sha256(), nullptr);
}

Status RandomBytes(unsigned char* out, std::size_t size) {
  // The size is tested before the cast, which could otherwise turn a large request into a small or
  // negative one.
  if (size > INT_MAX || RAND_bytes(out, static_cast<int>(size)) != 1) {
    return Status::Error("crypto/rand: the random source failed");
  }
  return Status::Ok();
}

Status AesGcmSeal(const unsigned char key[32], const unsigned char nonce[12], std::string_view plaintext,
                  std::string* sealed) {
  CipherCtx c;
  sealed->resize(plaintext.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(sealed->data());
  int final_size = 0;
  // The order matters: a null context stops the chain before it is used, and the tag exists only
  // after the final step. In GCM that step writes no bytes, so its output pointer may sit where
  // the tag goes next.
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
      !UpdateInChunks(c.ctx, true, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), out) ||
      EVP_EncryptFinal_ex(c.ctx, out + plaintext.size(), &final_size) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) != 1) {
    sealed->clear();
    return Status::Error("cipher: sealing failed");
  }
  return Status::Ok();
}

Status AesGcmOpen(const unsigned char key[32], const unsigned char nonce[12], std::string_view sealed,
                  std::string* plaintext) {
  if (sealed.size() < kTagSize) return Status::Error(kOpenFailed);
  const std::size_t size = sealed.size() - kTagSize;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  unsigned char tag[kTagSize];
  // Copied out because the control call takes a non-const pointer.
  std::copy(in + size, in + sealed.size(), tag);
  CipherCtx c;
  plaintext->resize(size);
  auto* out = reinterpret_cast<unsigned char*>(plaintext->data());
  int final_size = 0;
  // The expected tag must be set before the final step, which does the comparison.
  if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
      !UpdateInChunks(c.ctx, false, in, size, out) ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out + size, &final_size) != 1) {
    // Text is written out before the tag is checked, so it has to be discarded on failure.
    plaintext->clear();
    return Status::Error(kOpenFailed);
  }
  return Status::Ok();
}

}  // namespace pw::platform
