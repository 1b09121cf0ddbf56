// Mounting at start-up on the serving master of a group: every record's
// copies are checked against the nodes that are alive and, for copies on
// this node, against the local store records; a copy that is gone or
// belongs elsewhere is marked invalid and the repaired record is saved.
// The choice among live copies by their LSN needs the cluster's LSN query
// and comes with it; on a single node every copy is local.
#include <cstdio>

#include "storage/remote_call.h"
#include "server/log.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

bool local_copy_matches(uint32_t gsto_no, uint32_t store_no) {
  Store* s = get_store(store_no);
  return s && s->gsto_no == gsto_no && s->space_id < MAX_SPACE_NUM && all_spaces[s->space_id];
}

void mount_gstore(GStore rec) {
  bool changed = false;
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    if (!nd) continue;
    if (!node_alive(nd)) {
      changed |= gsto_copy_state(rec, i) != GCPY_INVALID;
      set_gsto_copy_state(rec, i, GCPY_INVALID);
    } else if (nd == my_node_id() && !local_copy_matches(rec.gsto_no, rec.store_no[i])) {
      reg_sys_event("MOUNT_ERR", "", "", "gstore(%d copy:%d nid:%d sto:%d) not match ", rec.gsto_no, i, nd,
                    rec.store_no[i]);
      printf("gstore(%d copy:%d nid:%d sto:%d) not match\r\n ", rec.gsto_no, i, nd, rec.store_no[i]);
      rec.node_id[i] = 0;
      rec.store_no[i] = 0;
      set_gsto_copy_state(rec, i, GCPY_INVALID);
      changed = true;
    }
  }
  if (!changed) return;
  sys_set_mirror_info(rec);
  rfc_sync_save_gstore(rec);
  sys_save_gstore(rec, true);
}

}  // namespace

void mount_all_gstores() {
  fputs("Mount all gstore...", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...");
  for (int g = 1; g <= gsto_grp_num(); g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || serving_master(g) != my_node_id()) continue;
    for (uint32_t i = 0; i < t->page_num * GSTO_PAGE; i++) {
      GStore* s = cache_get_gstore(g, i);
      if (s && gsto_in_use(*s)) mount_gstore(*s);
    }
  }
  fputs("ok.\r\n", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...done.");
}
