// Password verifiers and first passwords of the security catalog. A verifier
// is the text "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>": PBKDF2 with
// HMAC-SHA256 over a random 16-byte salt, compared in constant time. No
// clear password is kept: callers wipe theirs after use.
#pragma once

#include <string>

// Iterations of a new verifier (the cost PostgreSQL's SCRAM uses).
constexpr int PASS_ITERATIONS = 4096;

// A new verifier of `password` (fresh salt). Raises 64 when no random salt can
// be drawn.
std::string make_pass_verifier(const char* password);
// True when `password` matches `verifier`; false for a malformed verifier.
// Never raises.
bool check_pass_verifier(const char* verifier, const char* password);
// True when a new password is not empty and keeps the rules of min_pass_len
// (bytes) and pass_mode (1 anything; 2 a letter and a digit; 3 also a
// character that is neither).
bool password_fits_rules(const char* password);
// A random password of `len` characters (letters and digits, at least one of
// each kind). Raises 64 when no random bytes can be drawn.
std::string random_password(int len);
// Writes `password` alone on one line to `path`, created or truncated with mode
// 0600 (symbolic links refused). False when the file cannot be written.
bool write_password_file(const std::string& path, const std::string& password);
