// Private to types/: the collation operations CHAR needs from the calling
// thread's character set. Until the character-set registry is wired in they
// work on bytes (binary collation, one byte per character).
#pragma once

#include <cstdint>

namespace charcoll {

// Collation order with trailing spaces insignificant.
int strnncollsp(const char* a, uint32_t alen, const char* b, uint32_t blen);
// 0 when the text matches the pattern (escape e, '_' one character, '%' any).
int wildcmp(const char* s, const char* se, const char* w, const char* we, char escape);
// Byte length of the first n characters of the text.
uint32_t charpos(const char* s, uint32_t len, uint32_t n);

}  // namespace charcoll
