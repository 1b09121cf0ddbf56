// PINYIN and PINYIN1 (entered in char_methods): Chinese characters of a
// text in a GB (GB2312, GBK, GB18030) or BIG5 session replaced by their
// toneless pinyin readings, over the raw bytes; other bytes and codes
// without a reading pass unchanged. In a session of any other set the
// argument comes back as it is.
#pragma once

#include <string>

#include "types/qvvar.h"

void str_to_py(QVVar* args, QVVar* result);
void str_to_py1(QVVar* args, QVVar* result);

enum PinyinTable { PY_NONE = 0, PY_GB = 1, PY_BIG5 = 2 };
// The table a character set name selects (ASCII case ignored).
PinyinTable pinyin_table_of(const char* charset_name);
// The readings of `text` under a table: back to back, or (spaced) each
// followed by a blank and preceded by one after unconverted bytes.
std::string to_pinyin(PinyinTable table, const char* text, size_t len, bool spaced);
