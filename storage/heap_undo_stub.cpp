// Temporary undo writer until the undo log lands: undo items go into the redo
// stream, as they do when no undo spaces are in use.
#include <cstring>

#include "storage/heap_deps.h"
#include "trans/trans_ctl.h"

__attribute__((weak)) uint64_t write_heap_undo(TransCtl* ctl, void* item, uint32_t len) {
  uint8_t* p = static_cast<uint8_t*>(item);
  memcpy(p + 16, &ctl->last_undo, 8);
  memcpy(p + 24, &ctl->id, 8);
  memcpy(p + 32, &ctl->cmd_no, 4);
  uint64_t pos = reg_redo_item(item, len);
  ctl->last_undo = pos;
  return pos;
}
