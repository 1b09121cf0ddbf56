// The table of redo record types: for each type its name, the rule that
// gives a record's length from its header and body, how recovery replays it
// and what it records. Recovery, group registration (get_xsize) and the
// start-up check read it; a type's layout lives in the header of the module
// that writes it.
#pragma once

#include <cstdint>

#include "trans/redo_item.h"

// How recovery treats a record type.
enum class RedoReplay : uint8_t {
  ROUTINE,     // applied by `replay` (a strong reference: the owner is linked)
  RECOVERY,    // read by recovery itself: transaction begin and commit, group
               // marks, undo items travelling in the redo stream
  REGISTERED,  // applied by the routine its owner, a layer above, installs
               // with set_redo_applier when it registers
  NOT_BUILT,   // its owner is not part of this program: never logged here
};

struct RedoType {
  int16_t type;
  const char* name;
  RedoReplay kind;
  RedoApply replay;                 // ROUTINE only
  uint32_t (*size)(const XItem*);   // record length from header and body; null when unknown
  bool in_group;                    // may travel in a group (get_xsize answers size)
  const char* desc;
};

// The row of `type`, or null for a number no record uses.
const RedoType* redo_type(int type);
// Every row, in type order, and their count.
const RedoType* redo_types(int& count);
// The first row whose kind promises a routine it does not have (for
// REGISTERED: none installed), or a type out of order; null when the table
// is sound.
const RedoType* bad_redo_type();
// Start-up check: raises err::NO_SUPPORT at level 7, after logging which type
// is wrong, when bad_redo_type() finds one.
void check_redo_types();
