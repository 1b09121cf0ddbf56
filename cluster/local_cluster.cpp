// The single-node cluster: membership of node g_my_node_id alone, and the
// remote-call entry points answered in process. A call addressed to this
// node runs the handler the serving node would run; the kills of a root
// transaction or a session, the database id from the master, the pending
// operations on the spare master (sys_oper.h), the local-store calls
// (clu_store_calls.h), the global-store calls to the serving master and to
// the spare master (clu_gstore_calls.h), the heap and index-organised row
// operations and the large-object tablet steps on stores whose major copy
// is elsewhere (clu_row_calls.h, clu_iot_calls.h, clu_lob_calls.h; the bulk
// ones over pipes) and the system
// tablespace's growth go to other nodes as single-node calls, the
// remote-transaction controls as messages (rtrans_wire.h); for the other
// calls any other node is unreachable (1125). Change notices go through the
// listener registry (listener_reg.h), which on a single node holds this node
// only, so a change is applied here and sent nowhere.
#include "cluster/local_cluster.h"
#include "cluster/clu_modi_log.h"
#include "cluster/clu_modi_srv.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_notify.h"
#include "cluster/alter_cluster.h"
#include "cluster/clu_index_build.h"
#include "cluster/clu_index_open.h"
#include "cluster/clu_space_calls.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_member.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_build_pipes.h"
#include "cluster/clu_iot_build.h"
#include "cluster/clu_heap_pipes.h"
#include "cluster/clu_lob_calls.h"
#include "cluster/clu_iot_calls.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_row_pipes.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_dsync.h"
#include "cluster/clu_eje.h"
#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_split_calls.h"
#include "cluster/clu_tablet_data.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_store_maint.h"
#include "cluster/clu_tablet_calls.h"
#include "cluster/clu_store_repli.h"
#include "cluster/clu_rowpos.h"
#include "cluster/clu_unit_scan.h"
#include "cluster/clu_sys_calls.h"
#include "cluster/ib_transport.h"
#include "cluster/listener_reg.h"
#include "cluster/noused_stores.h"
#include "cluster/rtrans_wire.h"
#include "cluster/sys_oper.h"
#include "cluster/udp_transport.h"
#include "net/session_reg.h"
#include "pl/job/job_cata.h"
#include "pl/job/job_sched.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "trans/glock_centre.h"
#include "trans/trans_proxy.h"
#include "trans/glock_msg.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"
#include "storage/lock_mode.h"

namespace {


// The handler runs here only when the call is addressed to this node.
void reach(uint16_t node) {
  if (node == 0 || node != my_node_id() || !node_alive(node)) qv_raise(ERR_ERROR, err::NODE_FAILED);
}

}  // namespace

void set_single_node_cluster() {
  memset(clu_nodes, 0, sizeof clu_nodes);
  memset(masters, 0, sizeof masters);
  memset(stosrvs, 0, sizeof stosrvs);
  uint16_t me = static_cast<uint16_t>(g_my_node_id > 0 && g_my_node_id <= MAX_NODE_ID ? g_my_node_id : 1);
  CluNode& n = clu_nodes[me];
  n.node_id = me;
  n.flags = NODE_MASTER | NODE_STORE | NODE_QUERY | NODE_WORKER;
  n.state = NODE_ALIVE;
  n.rack = 1;
  n.weight = 1;
  n.lpu = static_cast<uint8_t>(g_max_parallel > 255 ? 255 : g_max_parallel < 1 ? 1 : g_max_parallel);
  masters[0] = {me, 0};
  master_grp_num = 1;
  clu_node_num = max_node_num = 1;
  stosrvs[0] = me;
  stosrv_num = stosrv_rnum = 1;
  cluster_fault_level = 0;
  mirror_nid = 0;
}

namespace single_node {

int32_t rfc_alloc_db_id(uint16_t master) {
  if (master != my_node_id()) {
    RfcCall c(master, RFC_ALLOC_DB_ID);
    return c.call().i4();
  }
  reach(master);
  return alloc_db_id_master();
}

void on_rfc_alloc_db_id(uint16_t, BodyReader&, BodyWriter& out) {
  if (serving_master(1) != my_node_id()) qv_raise(ERR_ERROR, err::NODE_FAILED);
  out.put_i4(alloc_db_id_master());
}

void rfc_set_store_mirror(uint16_t node, uint32_t store, int states, const uint16_t nodes[3],
                          const uint32_t stores[3], uint64_t dup_mask) {
  clu::rfc_set_store_mirror(node, store, states, nodes, stores, dup_mask);
}

// Global locks and deadlock reports: the centre and the jury are this node.
// The lock client reaches the centre here by direct call (glock_centre.h);
// what is sent to this node goes straight to its message thread, any other
// node is unreachable and the message is dropped, as an unacknowledged
// message to a dead node is.
uint16_t glock_centre() { return serving_master(1); }
uint16_t glock_mirror() { return mirror_nid && node_alive(mirror_nid) ? mirror_nid : 0; }
void glock_send(uint16_t node, MsgHead* msg) {
  if (node == my_node_id() && node_alive(node)) deliver_glock_msg(msg);
}

void rfc_kill_root_trans(uint16_t node, uint64_t root_id) {
  if (node != my_node_id()) {
    RfcCall c(node, RFC_KILL_ROOT_TRANS);
    c.args().put_ui8(root_id);
    c.call();
    return;
  }
  reach(node);
  kill_root_trans(root_id);
}

void on_rfc_kill_root_trans(uint16_t, BodyReader& in, BodyWriter&) { kill_root_trans(in.ui8()); }

// Session kills: the calling node checked the caller's right, so the target
// runs the kill without a check of its own (its task thread has no user).
void rfc_kill_session(uint16_t node, int32_t session_id) {
  RfcCall c(node, RFC_KILL_SESSION);
  c.args().put_i4(session_id);
  c.call();
}

void rfc_kill_session_trans(uint16_t node, int32_t session_id) {
  RfcCall c(node, RFC_KILL_SESSION_TRANS);
  c.args().put_i4(session_id);
  c.call();
}

void on_rfc_kill_session(uint16_t, BodyReader& in, BodyWriter&) { end_session(in.i4()); }
void on_rfc_kill_session_trans(uint16_t, BodyReader& in, BodyWriter&) { end_session_trans(in.i4()); }

// A killed transaction's thread waiting on another node: a call ends with
// 1125, a pipe or an ejector with error 1 at level 4; a cancellation stops
// waiting for its receipts.
void abort_remote_waiter(int os_tid, int wait_state, uint64_t id) {
  if (wait_state == WAIT_RFC) rfc_abort_waiter(os_tid);
  else if (wait_state == WAIT_EJE_CANCEL) abort_eje_cancel_waiter(os_tid, id);
  else if (wait_state == WAIT_EJE_DATA || wait_state == WAIT_EJE_CREDIT) abort_eje_waiter(os_tid, id);
  else rpc_abort_waiter(os_tid);
}

}  // namespace single_node

void register_cluster_layer() {
  // A single node listens to itself only: a change is applied here and sent
  // nowhere.
  g_listener_hooks = ListenerHooks{.reg = reg_listener, .unreg = unreg_listener};
  g_ddl_notify = send_ddl_notify;
  g_glock_net = GlockNet{.serving_master = single_node::glock_centre,
                         .live_mirror = single_node::glock_mirror,
                         .send = single_node::glock_send};
  g_trans_maint_net = TransMaintNet{.rfc_kill_root_trans = single_node::rfc_kill_root_trans,
                                    .abort_remote_waiter = single_node::abort_remote_waiter};
  g_rtrans_net = RTransNet{.send = rtrans_post};
  g_session_kill_net = SessionKillNet{.rfc_kill_session = single_node::rfc_kill_session,
                                      .rfc_kill_session_trans = single_node::rfc_kill_session_trans};
  g_id_gen_net = IdGenNet{.rfc_alloc_db_id = single_node::rfc_alloc_db_id};
  // Jobs run on the serving master of group 1; a job committed elsewhere is
  // handed to it.
  g_job_net = JobNet{.add_job_on_master = add_job_on_master};
  g_job_sched_hooks.is_active_master = [] { return serving_master(1) == my_node_id(); };
  g_remote = RemoteCalls{
      .rfc_init_gstore = clu::rfc_init_gstore,
      .rfc_create_gstore = clu::rfc_create_gstore,
      .rfc_append_gstore = clu::rfc_append_gstore,
      .rfc_append_imp_gstore = clu::rfc_append_imp_gstore,
      .rfc_drop_gstores = clu::rfc_drop_gstores,
      .rfc_trunc_gstores = clu::rfc_trunc_gstores,
      .rfc_get_gstore = clu::rfc_get_gstore,
      .rfc_reget_gstore = clu::rfc_reget_gstore,
      .rfc_check_store_used = clu::rfc_check_store_used,
      .rfc_sync_create_gstore = clu::rfc_sync_create_gstore,
      .rfc_sync_drop_gstores = clu::rfc_sync_drop_gstores,
      .rfc_sync_save_gstore = clu::rfc_sync_save_gstore,
      .rfc_sync_dupli_gstore = clu::rfc_sync_dupli_gstore,
      .rfc_reg_append_gstore = clu::rfc_reg_append_gstore,
      .rfc_unreg_sys_oper = clu::rfc_unreg_sys_oper,
      .rfc_reg_split_btlet = clu::rfc_reg_split_btlet,
      .rfc_reg_split_bmplet = clu::rfc_reg_split_bmplet,
      .rfc_reg_split_ftlet = clu::rfc_reg_split_ftlet,
      .rfc_reg_split_rtlet = clu::rfc_reg_split_rtlet,
      .rfc_create_store = clu::rfc_create_store,
      .rfc_get_store = clu::rfc_get_store,
      .rfc_drop_store = clu::rfc_drop_store,
      .rfc_zero_store = clu::rfc_zero_store,
      .rfc_delay_drop_store = clu::rfc_delay_drop_store,
      .rfc_set_store_mirror = single_node::rfc_set_store_mirror,
      .rfc_drop_dup_store = clu::rfc_drop_dup_store,
      .rfc_append_sys_space = clu::rfc_append_sys_space,
      .rnt_append_gstore = notify_append_gstore,
      .rnt_alter_gstore = notify_alter_gstore,
      .rnt_clr_gstores = notify_clr_gstores,
      .rnt_split_btlet = notify_split_btlet,
      .rnt_split_bmplet = notify_split_bmplet,
      .rnt_split_ftlet = notify_split_ftlet,
      .rnt_append_btlet = notify_append_btlet,
      .rnt_append_bmplet = notify_append_bmplet,
      .rnt_append_ftlet = notify_append_ftlet,
      .rnt_append_rtlet = notify_append_rtlet,
      .rfc_sys_split_let = clu::rfc_sys_split_let,
      .rfc_split_let = clu::rfc_split_let,
      .rpc_build_let_begin = [](LetFamily family, uint16_t node, uint32_t store, int n, bool log) -> void* {
        return clu::rpc_build_let_begin(family, node, store, n, log);
      },
      .rpc_build_let_row = [](void* s, LetFamily family, const uint8_t* e, int len) {
        clu::rpc_build_let_row(static_cast<RpcPipe*>(s), family, e, len);
      },
      .rpc_build_let_end = [](void* s) { clu::rpc_build_let_end(static_cast<RpcPipe*>(s)); },
      .rpc_build_let_abort = [](void* s) { clu::rpc_build_let_abort(static_cast<RpcPipe*>(s)); },
      .rpc_send_iot_half = clu::rpc_send_iot_half,
      .rfc_btlet_insert = clu::rfc_btlet_insert,
      .rfc_btlet_delete = clu::rfc_btlet_delete,
      .rfc_bmplet_insert = clu::rfc_bmplet_insert,
      .rfc_bmplet_delete = clu::rfc_bmplet_delete,
      .rfc_ftlet_insert_item = clu::rfc_ftlet_insert_item,
      .rfc_ftlet_delete = clu::rfc_ftlet_delete,
      .rfc_rtlet_insert = clu::rfc_rtlet_insert,
      .rfc_check_btlet = clu::rfc_check_btlet,
      .rfc_btlet_get_min_val = clu::rfc_btlet_get_min_val,
      .rfc_btlet_get_max_val = clu::rfc_btlet_get_max_val,
      .rbc_get_lets = clu::rbc_get_lets,
      .rfc_get_let_info = clu::rfc_get_let_info,
      .replicate_memory_store = replicate_memory_store_to,
      .rpc_get_bt_rowposs = clu::rpc_get_bt_rowposs,
      .rpc_get_bt_rowposs1 = clu::rpc_get_bt_rowposs1,
      .rpc_get_bt_rowposs3 = clu::rpc_get_bt_rowposs3,
      .rpc_get_bmp_rowposs = clu::rpc_get_bmp_rowposs,
      .rpc_get_rt_rowposs = clu::rpc_get_rt_rowposs,
      .rpc_get_ft_rowposs = clu::rpc_get_ft_rowposs,
      .rfc_copy_heap_vi = rfc_copy_heap_vi,
      .rfc_copy_heap_ai = rfc_copy_heap_ai,
      .rfc_heap_chk_uk = rfc_heap_chk_uk,
      .rfc_heap_chk_fk = rfc_heap_chk_fk,
      .rfc_import_heap_row = rfc_import_heap_row,
      .rpc_import_begin = [](uint16_t node, uint32_t store, int pct) -> void* {
        return rpc_import_begin(node, store, pct);
      },
      .rpc_import_row = [](void* s, const Row* row) { rpc_import_row(static_cast<RpcPipe*>(s), row); },
      .rpc_import_end = [](void* s, int32_t& rows, int32_t& bytes) {
        rpc_import_end(static_cast<RpcPipe*>(s), rows, bytes);
      },
      .rpc_import_abort = [](void* s) { rpc_import_abort(static_cast<RpcPipe*>(s)); },
      .rfc_insert_heap_row = rfc_insert_heap_row,
      .rfc_update_heap_row = rfc_update_heap_row,
      .rfc_copy_delete_heap_row = rfc_copy_delete_heap_row,
      .rfc_loblet_open_lob = rfc_loblet_open_lob,
      .rfc_loblet_save_lob_ctl = rfc_loblet_save_lob_ctl,
      .rfc_loblet_alloc_blks = rfc_loblet_alloc_blks,
      .rpc_loblet_alloc_blks = rpc_loblet_alloc_blks,
      .rfc_loblet_init_meta = rfc_loblet_init_meta,
      .rfc_loblet_get_lob_meta_idx = rfc_loblet_get_lob_meta_idx,
      .rfc_loblet_reg_lob_idx = rfc_loblet_reg_lob_idx,
      .rfc_loblet_get_lob_idx = rfc_loblet_get_lob_idx,
      .rfc_loblet_free_blks = rfc_loblet_free_blks,
      .rpc_loblet_write_data = rpc_loblet_write_data,
      .rpc_loblet_read_data = rpc_loblet_read_data,
      .rfc_copy_iot_vi = rfc_copy_iot_vi,
      .rfc_copy_iot_ai = rfc_copy_iot_ai,
      .rfc_iot_chk_uk = rfc_iot_chk_uk,
      .rfc_iot_chk_fk = rfc_iot_chk_fk,
      .rfc_import_iot_row = rfc_import_iot_row,
      .rfc_insert_iot_row = rfc_insert_iot_row,
      .rfc_update_iot_row = rfc_update_iot_row,
      .rfc_copy_delete_iot_row = rfc_copy_delete_iot_row,
      .rfc_delete_iot_row = rfc_delete_iot_row,
      .rnt_invalid_copy = rnt_invalid_copy,
      .rfc_remove_dup_mask = clu::rfc_remove_dup_mask,
      .rfc_remove_gstore_dup = clu::rfc_remove_gstore_dup,
      .migrate_gstore = sys_migrate_gstore,
  };
  fill_uscan_ops();
  fill_tablet_data_net();
  set_single_node_cluster();
  set_boot_step("cluster.ini", [] { load_cluster_setups(g_boot_home); });
  set_boot_step("cluster messaging", [] {
    if (clu_cfg.clu_protocol == CLU_PROTO_IB) init_ib_comm();
    else init_upd_comm();
    register_rfc();
    set_rfc_handler(RFC_KILL_ROOT_TRANS, single_node::on_rfc_kill_root_trans);
    set_rfc_handler(RFC_ALLOC_DB_ID, single_node::on_rfc_alloc_db_id);
    set_rfc_handler(RFC_KILL_SESSION, single_node::on_rfc_kill_session);
    set_rfc_handler(RFC_KILL_SESSION_TRANS, single_node::on_rfc_kill_session_trans);
    register_rpc();
    register_rmc();
    register_rbc();
    register_listener_calls();
    register_sys_oper_calls();
    register_sys_calls();
    register_store_calls();
    register_gstore_calls();
    register_row_calls();
    register_heap_pipes();
    register_row_pipes();
    register_lob_calls();
    register_iot_calls();
    register_noused_stores();
    register_tablet_calls();
    register_split_calls();
    register_unit_scans();
    register_rowpos_calls();
    register_tablet_data_calls();
    register_rtrans_msgs();
    register_dsync_calls();
  });
  // The stores are open: calls that create stores are answered from now.
  set_boot_step("checkpoint and node stage", [] { my_proc_stage = 2; });
  // A master joining a running cluster drops its stores that the cluster
  // no longer lists before it serves its group.
  set_boot_step("start barrier: stores", [] {
    if (max_node_num > 1 && clu_proc_stage.load() == 2 && (clu_nodes[my_node_id()].flags & NODE_MASTER)) {
      drop_noused_stores();
      my_proc_stage = 2;
    }
  });
  // Barrier 0 at each point where the nodes of a starting cluster wait for
  // each other: the acting master makes the system database only after
  // every node has opened its stores, and the others open the system tables
  // only after it is made.
  for (const char* step : {"start barrier: transactions settled", "start barrier: stores",
                           "start barrier: stores mounted", "start barrier: system database",
                           "start barrier: system database made"})
    set_boot_step(step, [] {
      if (max_node_num > 1 && clu_proc_stage.load() <= 1) cluster_barrier(0);
    });
  // Every other node of a cluster, once the masters mounted their records.
  set_boot_step("start barrier: stores mounted", [] {
    if (max_node_num > 1 && my_proc_stage.load() <= 1) drop_noused_stores();
  });
  set_boot_step("listener registry", [] { init_listener_mgr(LISTEN_TAB_SIZE); });
  set_boot_step("ejectors", [] {
    init_eject_system();
    register_eje();
  });
  register_modi_sender();
  register_modi_srv();
  register_modi_log();
  set_boot_step("modification-log sender", [] { init_modi_sender(); });
  set_boot_step("modification-log write lock", [] { init_modi_wlock_mgr(); });
  // A log server (role G), or a server of at most one node without one,
  // holds captured changes from here on.
  set_boot_step("modification logs", [] {
    std::vector<ModiSrv> tab = modi_srv_snapshot();
    uint16_t me = my_node_id();
    bool serves = false;
    for (const ModiSrv& e : tab) serves |= e.node == me;
    if (!serves) return;
    std::vector<ModiParti> partis = modi_assign_partis(tab, me, g_modify_log_parti_num);
    init_modi_log_hash_tab(partis);
    // A log server joining a running cluster takes its peers' files and
    // held items first; its own catalog changes are not captured, since
    // sending is paused meanwhile.
    if (tab.size() >= 2 && clu_proc_stage.load() == 2) {
      modi_no_capture = true;
      try {
        sync_modify_logs(partis);
      } catch (...) {
        modi_no_capture = false;
        throw;
      }
      modi_no_capture = false;
      return;
    }
    start_modi_log_writers(open_modify_logs(partis));
    // Every log server starts new files at a cluster boot; the file numbers
    // it records are not captured.
    if (tab.size() >= 2 && clu_proc_stage.load() <= 1) {
      modi_no_capture = true;
      modi_inc_segment();
      modi_no_capture = false;
    }
  });
  register_detect();
  register_member();
  register_store_maint();
  register_alter_cluster();
  register_space_calls();
  register_index_open_calls();
  register_index_build();
}
