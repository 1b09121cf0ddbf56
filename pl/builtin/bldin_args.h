// Reading argument cells and writing results, shared by the handlers.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/qvvar.h"

namespace bldin {

// The argument cell, references followed (OUT and IN OUT arguments arrive as
// references to the caller's variable).
inline QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
inline bool present(QVVar* args, int i) { return var_present(arg(args, i)); }
inline uint32_t len_of(QVVar* args, int i) { return var_len(arg(args, i)); }
inline const uint8_t* bytes_of(QVVar* args, int i) {
  return static_cast<const uint8_t*>(var_bytes(arg(args, i)));
}

// An integer argument at the width it was passed (1, 2, 4 or 8 bytes);
// false for NULL.
bool int_arg(QVVar* args, int i, int64_t* out);
// int_arg clamped to INTEGER, `absent` for NULL.
int32_t i4_arg(QVVar* args, int i, int32_t absent);
// A copy of a text argument with a closing zero in curr_mem(), converted
// from the thread's character set to UTF-8 when utf8; null for NULL.
char* text_arg(QVVar* args, int i, bool utf8);

// Results.
inline void set_i4(QVVar* r, int32_t v) { var_set(r, v); }
inline void set_null(QVVar* r) { var_set_absent(r); }
// A present value of n bytes (inline up to 8, else the cell's own buffer).
inline void set_bytes(QVVar* r, const void* p, uint32_t n) { var_write(r, p, n); }
// A text in the thread's character set from a UTF-8 one.
void set_text_from_utf8(QVVar* r, const char* text);

// Refusals shared by several families (level 3).
[[noreturn]] void bad_param();  // 578

// The user at the session: the session's current user, not the owner of a
// definer-rights routine the call came through.
int32_t session_user();
// The gate of the kill and diagnostic routines: the system database (188)
// and the built-in administrator at the session (168); no granted right
// takes its place.
void need_sys_admin();
// Clears the thread's recorded error after a caught one that is handled.
void forget_error();

}  // namespace bldin
