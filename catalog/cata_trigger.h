// Trigger records: the SYS_TRIGGERS row and registry entry (type 11) of a
// trigger on a table or view, the object a trigger belongs to, and drops.
// Compiling and firing triggers belongs to the procedural layer.
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"

struct TriggerReg {
  int32_t db = 0;
  int32_t schema = 0;
  int32_t owner = 0;
  int32_t id = 0;
  int32_t obj_id = 0;  // the table or view
  const char* name = nullptr;
  int32_t time = 0;
  int32_t event = 0;
  int32_t type = 0;
  const char* cond = nullptr;
  const char* language = nullptr;
  const char* define = nullptr;
  bool enable = true;
  bool is_sys = false;
};
// Raises 307 when the schema has an object of that name.
void reg_trigger(const TriggerReg& r);
// ObjInfo of the table or view the trigger is on; obj_type 0 when the
// trigger has no row.
ObjInfo get_trig_obj_info(int32_t db, int32_t trig_id);
// Every trigger of the object with its grants, dependency rows and
// registry entry.
void delete_trig_defines(int32_t db, int32_t obj_id);
// Drops the trigger an entry describes: 204 without its row, 1001 for a
// system trigger.
void drop_trigger(int32_t db, const ObjInfo& info);
// DROP TRIGGER: 204 when the name is no trigger, then as above; 168
// without the right to drop it.
void drop_trigger(int32_t db, const char* name);

// Installs the trigger kind's drop.
void register_triggers();
