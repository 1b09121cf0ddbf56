// Password verifiers (PBKDF2-HMAC-SHA256 through libcrypto), random first
// passwords and the files they are written to.
#include "catalog/cata_passwd.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"

namespace {

// Creates and checks password verifiers, tests new passwords against the configured rules, and
// makes and stores random ones. make_pass_verifier derives a key from the password and a fresh
// salt and writes both as hex text; check_pass_verifier parses that text, derives again with the
// stored salt and iteration count, and compares the keys. The writer and the parser must therefore
// agree on the scheme prefix, the '$' separators and the lengths.
constexpr int SALT_LEN = 16;
constexpr int KEY_LEN = 32;
// Bounds the work a stored verifier can ask for and keeps the count within int for the later cast.
constexpr int MAX_ITERATIONS = 10000000;
constexpr const char* kScheme = "pbkdf2-sha256$";

// Appends lower-case digits, the only letters hex_val accepts back.
void to_hex(const unsigned char* p, int n, std::string& out) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
}

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly n bytes of hex from [p, end); false on any other length or digit.
bool from_hex(const char* p, const char* end, unsigned char* out, int n) {
  // The length is checked before any digit is read, which keeps both the reads and the n writes in
  // bounds.
  if (end - p != 2 * n) return false;
  for (int i = 0; i < n; i++) {
    int hi = hex_val(p[2 * i]), lo = hex_val(p[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool derive(const char* password, const unsigned char* salt, int iterations, unsigned char* key) {
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, SALT_LEN, iterations, EVP_sha256(),
                           KEY_LEN, key) == 1;
}

}  // namespace

std::string make_pass_verifier(const char* password) {
  unsigned char salt[SALT_LEN], key[KEY_LEN];
  if (RAND_bytes(salt, SALT_LEN) != 1 || !derive(password, salt, PASS_ITERATIONS, key))
    qv_raise(ERR_ERROR, err::MEM_ALLOC);
  // With 4096 iterations the text is 14 + 4 + 1 + 32 + 1 + 64 = 116 characters long.
  std::string v = kScheme + std::to_string(PASS_ITERATIONS) + "$";
  to_hex(salt, SALT_LEN, v);
  v += '$';
  to_hex(key, KEY_LEN, v);
  OPENSSL_cleanse(key, sizeof key);
  return v;
}

bool check_pass_verifier(const char* verifier, const char* password) {
  if (!verifier || !password || strncmp(verifier, kScheme, strlen(kScheme)) != 0) return false;
  const char* p = verifier + strlen(kScheme);
  char* end = nullptr;
  long iterations = strtol(p, &end, 10);
  // Refuses a missing number, one not followed by '$', and counts outside 1 to MAX_ITERATIONS.
  if (end == p || *end != '$' || iterations < 1 || iterations > MAX_ITERATIONS) return false;
  const char* salt_hex = end + 1;
  const char* dollar = strchr(salt_hex, '$');
  if (!dollar) return false;
  unsigned char salt[SALT_LEN], want[KEY_LEN], got[KEY_LEN];
  if (!from_hex(salt_hex, dollar, salt, SALT_LEN) ||
      !from_hex(dollar + 1, dollar + 1 + strlen(dollar + 1), want, KEY_LEN))
    return false;
  // Uses the verifier's own count rather than PASS_ITERATIONS, so existing verifiers still match
  // after that constant changes.
  bool ok = derive(password, salt, static_cast<int>(iterations), got) && CRYPTO_memcmp(got, want, KEY_LEN) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}

bool password_fits_rules(const char* password) {
  size_t len = strlen(password);
  // The empty password is refused even when the minimum length is 0.
  if (len == 0 || len < static_cast<size_t>(g_min_pass_len)) return false;
  bool letter = false, digit = false, other = false;
  for (const char* p = password; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // Only ASCII letters count as letters; bytes of accented characters fall under other.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letter = true;
    else if (c >= '0' && c <= '9') digit = true;
    else other = true;
  }
  if (g_pass_mode >= 2 && !(letter && digit)) return false;
  return g_pass_mode < 3 || other;
}

std::string random_password(int len) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  constexpr int n_chars = sizeof kChars - 1;
  std::string out;
  // Draws whole passwords until one has all three kinds, so len must be at least 3.
  while (true) {
    out.clear();
    bool digit = false, upper = false, lower = false;
    while (static_cast<int>(out.size()) < len) {
      unsigned char b;
      if (RAND_bytes(&b, 1) != 1) qv_raise(ERR_ERROR, err::MEM_ALLOC);
      // With 57 characters the limit is 4 * 57 = 228: bytes 228 to 255 are drawn again.
      if (b >= 256 / n_chars * n_chars) continue;  // no modulo bias
      char c = kChars[b % n_chars];
      digit |= c >= '0' && c <= '9';
      upper |= c >= 'A' && c <= 'Z';
      lower |= c >= 'a' && c <= 'z';
      out += c;
    }
    if (digit && upper && lower) return out;
  }
}

bool write_password_file(const std::string& path, const std::string& password) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = password + "\n";
  // The mode given to open applies only to a new file, so fchmod narrows an existing one before
  // the password is written.
  bool ok = fchmod(fd, 0600) == 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  OPENSSL_cleanse(line.data(), line.size());
  // fsync and close stand first in their conditions so that they run even after a failed write.
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}
