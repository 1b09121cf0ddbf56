// Object type codes shared by the catalog rows (SYS_OBJECTS.OBJ_TYPE, the
// dependency and privilege tables), the statement nodes that name a kind of
// object and the messages. A stored format: codes never change.
#pragma once

#include <cstdint>

enum : int32_t {
  OBJ_DATABASE = 1, OBJ_TABLESPACE = 2, OBJ_UNDO_SEGMENT = 3, OBJ_SCHEMA = 4, OBJ_TABLE = 5, OBJ_FIELD = 6,
  OBJ_PROCEDURE = 7, OBJ_SEQUENCE = 8, OBJ_VIEW = 9, OBJ_INDEX = 10, OBJ_TRIGGER = 11, OBJ_LINK = 12,
  OBJ_REPLICATION = 13, OBJ_SNAPSHOT = 14, OBJ_SYNONYM = 15, OBJ_USER = 16, OBJ_ROLE = 17, OBJ_PACKAGE = 18,
  OBJ_OBJECT = 19, OBJ_DIR = 20, OBJ_CLUSTER = 21, OBJ_JOB = 22, OBJ_POLICY = 23, OBJ_USER_POLICY = 24,
  OBJ_TABLE_POLICY = 25, OBJ_AUDIT = 26, OBJ_SESSION = 27, OBJ_VIEW_FIELD = 28, OBJ_DOMAIN = 29,
};
constexpr int32_t OBJ_TYPE_MAX = OBJ_DOMAIN;
