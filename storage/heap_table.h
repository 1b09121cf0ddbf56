// Table-level entry into heap storage: inserts and updates of table rows
// over the table's global stores. An insert picks the slot's last store (or
// the next insertion store of a hotspot table), runs the row insert on the
// store's major copy, and follows a full store with a new one appended to
// the list. Only the fields of the table descriptor these operations read
// are declared here; the table catalog fills them when it opens a table.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "storage/heap_block.h"

struct Field;
struct Record;

// Round-robin insertion stores of one store list (hotspot number >= 2).
// Guarded by the table's `ins_mutex`.
struct InsertCtl {
  int n;                // number of insertion stores
  uint32_t counter;     // next position, taken mod n
  uint32_t gstores[8];  // the last n stores of the list
};

struct Table {
  uint32_t first_gstore;     // head of the (single) store list
  int HOTSPOT_NUM;           // >= 1
  InsertCtl* ins_ctl;        // null when HOTSPOT_NUM < 2
  pthread_mutex_t* ins_mutex;
  int PCTFREE;               // 0..99
  const Field* fields;       // column definitions, field_num of them
  int field_num;
};

// Inserts the record as a new row and returns its address. Raises 47 when a
// full store cannot be followed by a new one, 847 (level 7) when the major
// copy is here but its store is not loaded, and the row builders' errors
// (134, 230, 1212). REQUIRES: a current read-write transaction.
ROWID insert_heap_table(Table* t, Record* rec, int flags);

// Applies the changed columns of rec to the row at rid and returns its
// address (the row stays where it is: a longer version continues in
// overflow blocks). Raises 1132 after 100 tries without a major copy and any
// other positive result of the row update at level 3.
ROWID update_heap_table_row(Table* t, ROWID rid, Record* rec, int flags);
