// The table of every hook through which a lower folder calls a higher one:
// each slot by name, and whether start-up needs it filled. A required slot
// left null stops the start naming the slot, before any step runs; an
// optional slot's caller tests it and takes its documented path while the
// subsystem that fills it is not built. boot/README.md lists who declares
// and who fills each hook.
#pragma once

struct HookSlot {
  const char* name;     // "g_wal.flush_redo_log"
  bool required;
  bool (*filled)();
};

// Every row, in the order of boot/README.md's table, and their count.
const HookSlot* hook_slots(int& count);
// The name of the first required slot still null, or null when all are
// filled. REQUIRES: register_layers() has run.
const char* first_unfilled_hook();
