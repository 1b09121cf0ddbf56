// Numeric type ids of the built-in scalar types and of the user-defined type
// kinds. The numbers are stored in catalog rows and shipped between nodes, so
// they never change.
#pragma once

#include <cstdint>

enum TypeID : int32_t {
  TYPE_NULL = 1,
  TYPE_BOOL = 2,
  TYPE_TINYINT = 3,
  TYPE_SMALLINT = 4,
  TYPE_INTEGER = 5,
  TYPE_BIGINT = 6,
  TYPE_NUMERIC = 7,
  TYPE_FLOAT = 8,
  TYPE_DOUBLE = 9,
  TYPE_DATE = 10,
  TYPE_TIME = 11,
  TYPE_TIMEZ = 12,
  TYPE_DATETIME = 13,
  TYPE_DATETIMEZ = 14,
  TYPE_INTERVAL_Y = 15,
  TYPE_INTERVAL_Y2M = 16,
  TYPE_INTERVAL_MON = 17,
  TYPE_INTERVAL_D = 18,
  TYPE_INTERVAL_D2H = 19,
  TYPE_INTERVAL_H = 20,
  TYPE_INTERVAL_D2M = 21,
  TYPE_INTERVAL_H2M = 22,
  TYPE_INTERVAL_MI = 23,
  TYPE_INTERVAL_D2S = 24,
  TYPE_INTERVAL_H2S = 25,
  TYPE_INTERVAL_M2S = 26,
  TYPE_INTERVAL_S = 27,
  TYPE_ROWVERSION = 28,
  TYPE_GUID = 29,
  TYPE_CHAR = 30,
  TYPE_CLOB = 32,
  TYPE_BINARY = 33,
  TYPE_BLOB = 34,
  TYPE_GEOMETRY = 35,
  TYPE_POINT = 36,
  TYPE_BOX = 37,
  TYPE_POLYLINE = 38,
  TYPE_POLYGON = 39,
  TYPE_ROWID = 45,
  // User-defined type descriptors: 1001-1011. The value objects use 1003-1006
  // as their kind codes.
  TYPE_UDT_FIRST = 1001,
  TYPE_RECORD = 1003,
  TYPE_VARRAY = 1004,
  TYPE_NESTED_TABLE = 1005,
  TYPE_INDEX_TABLE = 1006,
  TYPE_REFCUR = 1008,
  TYPE_UDT_LAST = 1011,
};

// Slots of sys_dtypes: every built-in id below this bound except REFCUR.
constexpr int SYS_DTYPE_SLOTS = 48;
