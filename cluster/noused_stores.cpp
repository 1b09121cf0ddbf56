// Start-up check of this node's stores (see noused_stores.h).
//
// Sub-call 7 (batched): argument = the 16-byte head (reply routine index,
// 8 zero bytes), u32 global store, u32 store; reply = the head, u32 store,
// u8 1 when the global store lists (asking node, store) as a copy.
#include "cluster/noused_stores.h"

#include <cstring>

#include "cluster/clu_rbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/store_drop.h"

namespace {

struct ChkArg {
  uint64_t reply;
  uint64_t zero;
  uint32_t gsto_no;
  uint32_t store_no;
};
static_assert(sizeof(ChkArg) == 24);

struct ChkReply {
  unsigned char head[RBC_HEAD];
  uint32_t store_no;
  uint8_t used;
  uint8_t pad[3];
};
static_assert(sizeof(ChkReply) == 24);

uint64_t chk_reply_index = 0;

void drop_unused(uint32_t gsto_no, uint32_t store_no) {
  reg_sys_trace("STO_CHECK", "store(%u) no longer a copy of gstore(%u): dropped", store_no, gsto_no);
  drop_store(store_no);
}

// On the master: whether the asking node's store is a copy of the global store.
int on_chk_store_used(uint16_t src, const unsigned char* arg, int len, unsigned char* reply) {
  if (len < static_cast<int>(sizeof(ChkArg))) qv_raise(ERR_ERROR, err::RFC_ARG);
  ChkArg a;
  memcpy(&a, arg, sizeof a);
  ChkReply r{};
  r.store_no = a.store_no;
  r.used = check_store_used(a.gsto_no, src, a.store_no) ? 1 : 0;
  memcpy(reply, &r, sizeof r);
  return sizeof r;
}

// Back on the asking node.
void on_chk_store_used_ret(uint16_t, const unsigned char* reply, int len) {
  if (len < static_cast<int>(sizeof(ChkReply))) return;
  ChkReply r;
  memcpy(&r, reply, sizeof r);
  if (r.used) return;
  Store* s = get_store(r.store_no);
  if (s) drop_unused(s->gsto_no, r.store_no);
}

}  // namespace

void drop_noused_stores() {
  RbcCtl batch(false, false);
  for (const auto& [store_no, gsto_no] : stores_to_check()) {
    uint16_t master = serving_master(gsto_group(gsto_no, gsto_grp_num()));
    if (master == my_node_id()) {
      if (!check_store_used(gsto_no, master, store_no)) drop_unused(gsto_no, store_no);
      continue;
    }
    ChkArg a{chk_reply_index, 0, gsto_no, store_no};
    rbc_add_call(batch, master, RBC_CHK_STORE_USED, &a, sizeof a);
  }
  rbc_call_end(batch);
}

void register_noused_stores() {
  set_rbc_handler(RBC_CHK_STORE_USED, on_chk_store_used);
  chk_reply_index = reg_rbc_reply(on_chk_store_used_ret);
}
