// The records of a compiled unit's constant area, written by the compiler
// (pl_emit.cpp) and read by the interpreter, its plan cache and the listing:
// counted constants (texts, packed decimals) and statement records. Each is
// stated once here; the area's bytes keep the offsets these structs give.
#pragma once

#include <cstddef>
#include <cstdint>

struct DMLNode;
struct TType;

// A counted constant: its byte count, then the bytes. A text's bytes are
// followed by two zero bytes (not counted).
struct PlConstHead {
  int32_t len;
};
constexpr int32_t PL_CONST_BYTES_AT = sizeof(PlConstHead);

// A statement record (a routine's embedded SQL statement): written zeroed
// but for its tag, its text and its parameter types; the plan cache fills
// plan, uses and not_plannable in place. Records start 4-aligned, so the
// 8-byte fields are read and written by memcpy, never through this struct.
constexpr int32_t PL_CONST_SQL_TAG = 877;
#pragma pack(push, 1)
struct PlSqlRecord {
  int32_t tag;            // PL_CONST_SQL_TAG
  int32_t types_at;       // offset of the PlSqlTypes list from the record, 0 when none
  DMLNode* plan;          // the cached plan, null until planned
  int64_t uses;           // uses of the cached plan since it was made
  int32_t text_len;       // bytes of the text, without its zero byte
  uint8_t not_plannable;  // planned at every run (deferred), never cached
  char text[1];           // UTF-8, zero-terminated
};
#pragma pack(pop)
constexpr int32_t PL_SQL_TYPES_AT = offsetof(PlSqlRecord, types_at);
constexpr int32_t PL_SQL_PLAN_AT = offsetof(PlSqlRecord, plan);
constexpr int32_t PL_SQL_USES_AT = offsetof(PlSqlRecord, uses);
constexpr int32_t PL_SQL_LEN_AT = offsetof(PlSqlRecord, text_len);
constexpr int32_t PL_SQL_FLAG_AT = offsetof(PlSqlRecord, not_plannable);
constexpr int32_t PL_SQL_TEXT_AT = offsetof(PlSqlRecord, text);
// Zero bytes a record without a type list keeps after its text (the
// text's own terminator included).
constexpr int32_t PL_SQL_TAIL = 11;
static_assert(PL_SQL_TEXT_AT == 29 && PL_SQL_LEN_AT == 24 && PL_SQL_PLAN_AT == 8);

// The parameters of a statement record whose analysis needs their full
// type, not just its id (procedural collections read by TABLE(v)): at
// types_at, 8-aligned after the text, the list's head, then `count` entries.
struct PlSqlTypes {
  int32_t count;
  int32_t spare;
};
struct PlSqlParamType {
  int32_t index;      // the parameter, 0-based
  int32_t spare;
  const TType* type;  // a copy kept with the routine
};
static_assert(sizeof(PlSqlTypes) == 8 && sizeof(PlSqlParamType) == 16);
