// The pinyin tables (generated into pinyin_data.cpp by scripts/gen_pinyin.py):
// each entry is an offset into pinyin_pool of a zero-terminated reading, 0
// for a code without one.
#pragma once

#include <cstdint>

// GB: lead 0x81-0xFE gives row lead - 0x81; trail 0x40-0x7E column trail -
// 0x40, trail 0x80-0xFE column trail - 0x41. 190 columns.
constexpr int GB_PY_COLS = 190;
// BIG5: lead 0xA1-0xFE gives row lead - 0xA1; trail 0x40-0x7E column trail -
// 0x40, trail 0xA1-0xFE column trail - 0x62. 157 columns.
constexpr int BIG_PY_COLS = 157;

extern const char pinyin_pool[];
extern const uint16_t gb_py_off[126 * GB_PY_COLS];
extern const uint16_t big_py_off[94 * BIG_PY_COLS];
