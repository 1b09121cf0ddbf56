// AES encryption and decryption of RAW values: key size, chaining mode and
// padding chosen by one type code; key and vector come from the caller and
// are wiped after use. Messages never name an argument.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"

using namespace bldin;

namespace {

constexpr int AES_BLOCK = 16;

enum : int32_t { CHAIN_CBC = 0x100, CHAIN_CFB = 0x200, CHAIN_ECB = 0x300, CHAIN_OFB = 0x400 };
enum : int32_t { PAD_COUNT = 0x1000, PAD_ZERO = 0x2000, PAD_ZERO2 = 0x3000, PAD_FF = 0x4000 };

// Key area and vector of one call, wiped whatever way the call ends.
struct AesArgs {
  unsigned char key[32] = {};
  unsigned char iv[AES_BLOCK] = {};
  int key_bits = 0;
  int32_t chaining = 0;
  int32_t padding = 0;
  AesArgs() = default;
  AesArgs(const AesArgs&) = delete;
  AesArgs& operator=(const AesArgs&) = delete;
  ~AesArgs() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
};

// Checks the type code, key and vector (578 for any fault) and fills a.
void read_args(QVVar* args, AesArgs& a) {
  int64_t code;
  if (!int_arg(args, 1, &code) || !present(args, 2) || len_of(args, 2) == 0) bad_param();
  int32_t cipher = static_cast<int32_t>(code & 0xFF);
  a.chaining = static_cast<int32_t>(code & 0xF00);
  a.padding = static_cast<int32_t>(code & 0xF000);
  if (code < 0 || code > 0xFFFF) bad_param();
  if (a.chaining < CHAIN_CBC || a.chaining > CHAIN_OFB) bad_param();
  // Other padding fields would leave the bytes after the last whole block
  // unencrypted, or drop bytes on decryption: refused.
  if (a.padding < PAD_COUNT || a.padding > PAD_FF) bad_param();
  uint32_t klen = len_of(args, 2);
  switch (cipher) {
    case 4:
      if (klen <= 16) a.key_bits = 128;
      else if (klen == 24) a.key_bits = 192;
      else if (klen == 32) a.key_bits = 256;
      else bad_param();
      break;
    case 6: a.key_bits = 128; break;
    case 7: if (klen < 24) bad_param(); a.key_bits = 192; break;
    case 8: if (klen < 32) bad_param(); a.key_bits = 256; break;
    default: bad_param();
  }
  if (present(args, 3) && len_of(args, 3) > 0) {
    if (len_of(args, 3) < AES_BLOCK) bad_param();
    memcpy(a.iv, bytes_of(args, 3), AES_BLOCK);
  }
  memcpy(a.key, bytes_of(args, 2), std::min<uint32_t>(klen, sizeof a.key));
}

const EVP_CIPHER* cipher_of(const AesArgs& a) {
  switch (a.chaining) {
    case CHAIN_CBC: return a.key_bits == 128 ? EVP_aes_128_cbc() : a.key_bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case CHAIN_CFB: return a.key_bits == 128 ? EVP_aes_128_cfb128() : a.key_bits == 192 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
    case CHAIN_ECB: return a.key_bits == 128 ? EVP_aes_128_ecb() : a.key_bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    default: return a.key_bits == 128 ? EVP_aes_128_ofb() : a.key_bits == 192 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs whole blocks through the chosen mode; the context carries the vector
// (CBC) or the feedback (CFB, OFB) from one block to the next.
class Aes {
 public:
  Aes(const AesArgs& a, bool enc) : ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), cipher_of(a), nullptr, a.key, a.chaining == CHAIN_ECB ? nullptr : a.iv,
                                   enc ? 1 : 0) != 1)
      qv_raise(ERR_MEMER, err::MEM_ALLOC);
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  }
  void run(const unsigned char* in, unsigned char* out, int n) {
    int got = 0;
    if (n && (EVP_CipherUpdate(ctx_.get(), out, &got, in, n) != 1 || got != n)) qv_raise(ERR_ERROR, err::BAD_PARAM);
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
};

// Pads the n data bytes at the start of block; the bytes added (0: the
// block is not encrypted).
int pad_block(unsigned char* block, int n, int32_t kind) {
  int p = AES_BLOCK - n;
  switch (kind) {
    case PAD_COUNT: memset(block + n, p, static_cast<size_t>(p)); return p;
    case PAD_ZERO:
    case PAD_ZERO2:
      if (n == 0) return 0;
      memset(block + n, 0, static_cast<size_t>(p));
      return p;
    default:
      memset(block + n, 0xFF, static_cast<size_t>(p));
      block[AES_BLOCK - 1] = static_cast<unsigned char>(p);
      return p;
  }
}

// Bytes to drop from the last decrypted block.
int unpad_block(unsigned char* block, int32_t kind) {
  if (kind == PAD_COUNT || kind == PAD_FF) {
    int v = block[AES_BLOCK - 1];
    return v <= AES_BLOCK ? v : 0;
  }
  int n = 0;
  for (int i = AES_BLOCK - 1; i >= 1 && block[i] == 0; --i) ++n;
  return n;
}

void aes(QVVar* args, QVVar* result, bool enc) {
  if (!present(args, 0)) return set_null(result);
  AesArgs a;
  read_args(args, a);
  uint32_t len = len_of(args, 0);
  if (len == 0) return set_bytes(result, "", 0);
  const unsigned char* in = bytes_of(args, 0);
  uint32_t whole = len / AES_BLOCK * AES_BLOCK;
  // Every cipher text is padded to whole blocks: a part block is no cipher
  // text of these modes, and decrypting would drop it.
  if (!enc && whole != len) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  auto* o = static_cast<unsigned char*>(mc_alloc(curr_mem(), len + AES_BLOCK));
  Aes c(a, enc);
  c.run(in, o, static_cast<int>(whole));
  uint32_t n = whole;
  if (enc) {
    unsigned char block[AES_BLOCK];
    int rest = static_cast<int>(len - whole);
    if (rest) memcpy(block, in + whole, static_cast<size_t>(rest));
    if (pad_block(block, rest, a.padding)) {
      c.run(block, o + whole, AES_BLOCK);
      n += AES_BLOCK;
    }
    OPENSSL_cleanse(block, sizeof block);
  } else if (whole) {
    int drop = unpad_block(o + whole - AES_BLOCK, a.padding);
    memset(o + whole - drop, 0, static_cast<size_t>(drop));
    n -= static_cast<uint32_t>(drop);
  }
  set_bytes(result, o, n);
  OPENSSL_cleanse(o, len + AES_BLOCK);
  mc_free(o);
}

}  // namespace

void bldin_enctypt1(QVVar* args, QVVar* result) { aes(args, result, true); }
void bldin_dectypt1(QVVar* args, QVVar* result) { aes(args, result, false); }
