// System-state views assembled from the counters of the layers below: each
// maker fills one record of cells per row (types as the table definitions
// give them, DATETIME in microseconds) and turns it into an SRow.
#include "net/info_views.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "net/dispatch.h"
#include "net/request.h"
#include "net/session.h"
#include "net/sys_var.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/setup.h"
#include "server/sga.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/remote_call.h"
#include "storage/ctl_file.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/view_row.h"
#include "text/charset.h"
#include "trans/lock_mgr.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"

// Each maker fills a RowBuf on its stack by cell position, turns it into an SRow in ctx and
// appends that to rows. The position in the buffer is the only link between a value and its
// column, so the order of the writes matters. Views that list things loop over a table and clear
// the buffer for each row, while the status views write one row from global counters. Those
// counters are loaded one by one, so cells of the same row may come from slightly different
// moments. The change-capture counters defined here are read back by sys_monitor_maker.
ModiMonitor modi_monitor;

namespace {

// Cells per row of each view. A maker that gains or loses a cell needs its number here changed as
// well.
constexpr int VARS_COLS = 4, CHARSET_COLS = 5, CTL_COLS = 9, CLU_COLS = 10, MEM_COLS = 11, RUN_COLS = 28;
constexpr int MON_COLS = 3;
constexpr int64_t US_PER_S = 1000000;
// All bits set, which reads as -1 once the position is taken as signed.
constexpr uint64_t UNSET_POS = ~uint64_t{0};

// Both sources of SYS_VARS go through here, which keeps the layout of their rows the same.
void var_row(MemCtx* ctx, XVector<SRow*>& rows, const char* name, bool global, const char* access, const char* descri) {
  RowBuf<VARS_COLS> b;
  QVVar* v = b.clear();
  var_set_text(&v[0], name);
  var_set_bool(&v[1], global);
  var_set_text(&v[2], access);
  var_set_text(&v[3], descri);
  rows.add(make_srow(ctx, b.rec()));
}

// Takes the position unsigned, so a -1 that arrives as int64_t turns back into UNSET_POS and still
// shows 0. sys_monitor_maker relies on this.
int64_t pos_or_zero(uint64_t pos) { return pos == UNSET_POS ? 0 : static_cast<int64_t>(pos); }

// Number of the redo file holding pos, by whole division: with a file size of 1000, position 2500
// lies in file 2. The zero test keeps the division defined. A result of 0 can mean the first file,
// an unset position or a file size of 0.
int32_t file_no(uint64_t pos) {
  if (pos == UNSET_POS || x_file_size == 0) return 0;
  return static_cast<int32_t>(pos / x_file_size);
}

}  // namespace

void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int i = 0; i < sys_var_num; i++) {
    const SysVar& r = sys_var_tab[i];
    // Scope and access both come from bits of flags. A variable without the read-only bit is
    // listed as "R/W".
    var_row(ctx, rows, r.name, (r.flags & VAR_GLOBAL) != 0, (r.flags & VAR_READ_ONLY) ? "R" : "R/W", r.descr);
  }
  // The strings stay alive in this vector until the function returns, so the c_str() pointers hold
  // while var_row builds each row.
  std::vector<SetupViewRow> setups;
  append_setup_rows(setups);
  for (const SetupViewRow& s : setups)
    var_row(ctx, rows, s.var_name.c_str(), s.is_global, s.access.c_str(), s.descri.c_str());
}

void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<CHARSET_COLS> b;
  // A null slot ends the list even below CHARSET_COUNT, so an entry behind a gap would not be
  // listed.
  for (int i = 0; i < CHARSET_COUNT && sys_charsets[i]; i++) {
    const CharSet* cs = sys_charsets[i];
    QVVar* v = b.clear();
    // Names and comment may be null in the registry; they are shown as empty text.
    var_set_text(&v[0], cs->charset_name ? cs->charset_name : "");
    var_set_text(&v[1], cs->collate_name ? cs->collate_name : "");
    // The maximum comes before the minimum in this view.
    var_set<int32_t>(&v[2], static_cast<int32_t>(cs->max_bytes));
    var_set<int32_t>(&v[3], static_cast<int32_t>(cs->min_bytes));
    var_set_text(&v[4], cs->comment ? cs->comment : "");
    rows.add(make_srow(ctx, b.rec()));
  }
}

void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  const CtlVar& c = g_ctl_var;
  RowBuf<CTL_COLS> b;
  QVVar* v = b.clear();
  var_set<int64_t>(&v[0], static_cast<int64_t>(c.trans_id));
  var_set<int64_t>(&v[1], pos_or_zero(c.chkpt_xpos));
  // With an unset position, this cell and the file number in cell 5 are both 0. Cells 3 and 6 pair
  // up in the same way for the repair position.
  var_set<int64_t>(&v[2], pos_or_zero(c.restore_xpos));
  var_set<int64_t>(&v[3], pos_or_zero(c.repair_xpos));
  var_set<int32_t>(&v[4], c.last_xfn);
  var_set<int32_t>(&v[5], file_no(c.restore_xpos));
  var_set<int32_t>(&v[6], file_no(c.repair_xpos));
  // The header's times come from the server clock, which already counts
  // the time-zone offset.
  var_set<int64_t>(&v[7], c.first_t * US_PER_S);
  // The header keeps seconds and the column wants microseconds, so 2 becomes 2000000.
  var_set<int64_t>(&v[8], c.last_t * US_PER_S);
  rows.add(make_srow(ctx, b.rec()));
}

void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  int total = 0, free_n = 0, dirty = 0, lru = 0;
  get_buffer_info(total, free_n, dirty, lru);
  int32_t sga_cur = 0, sga_free = 0, sga_peak = 0, sga_blk = 0;
  get_sga_mem_info(&sga_cur, &sga_free, &sga_peak, &sga_blk);
  RowBuf<MEM_COLS> b;
  QVVar* v = b.clear();
  var_set<int32_t>(&v[0], g_my_node_id);
  var_set<int64_t>(&v[1], sys_time_us.load(std::memory_order_relaxed));
  // The order here is the column order. The nine figures land in cells 2 to 10 after the node id
  // and the time, which makes up MEM_COLS = 11. As int64_t, the int values widen without loss.
  const int64_t figures[] = {g_blk_size, total, free_n, dirty, lru, sga_blk, sga_cur, sga_free, sga_peak};
  for (size_t i = 0; i < std::size(figures); i++) var_set<int64_t>(&v[2 + i], figures[i]);
  rows.add(make_srow(ctx, b.rec()));
}

void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<RUN_COLS> b;
  QVVar* v = b.clear();
  // Next free cell. Each write below advances it, so the sequence of statements is the sequence of
  // columns, and a new counter in the middle shifts all the later ones.
  int c = 0;
  // Keeps only 32 bits: a count above 2147483647 does not show as its true value.
  auto i4 = [&](int64_t x) { var_set<int32_t>(&v[c++], static_cast<int32_t>(x)); };
  auto i8 = [&](uint64_t x) { var_set<int64_t>(&v[c++], static_cast<int64_t>(x)); };
  i4(g_my_node_id);
  var_set<int64_t>(&v[c++], sys_time_us.load(std::memory_order_relaxed));
  i8(__atomic_load_n(&all_req_num, __ATOMIC_RELAXED));
  i8(get_buff_rn());
  i8(__atomic_load_n(&disk_r_n, __ATOMIC_RELAXED));
  i8(__atomic_load_n(&disk_r_bytes, __ATOMIC_RELAXED));
  i8(__atomic_load_n(&disk_w_n, __ATOMIC_RELAXED));
  i8(__atomic_load_n(&disk_w_bytes, __ATOMIC_RELAXED));
  i8(__atomic_load_n(&net_r_n, __ATOMIC_RELAXED));
  i8(__atomic_load_n(&net_w_n, __ATOMIC_RELAXED));
  i4(lock_request_count());
  i4(static_cast<int64_t>(dead_lock_n.load(std::memory_order_relaxed)));
  // Five cells, one per lock mode, in the order of this list.
  for (LockT m : {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX}) i4(lock_granted_count(m));
  i4(__atomic_load_n(&lock_wait_n, __ATOMIC_RELAXED));
  // Loaded once and used for two cells below, so that the fallback for the oldest transaction and
  // the newest id agree.
  uint64_t ctl_trans = __atomic_load_n(&g_ctl_var.trans_id, __ATOMIC_RELAXED);
  // Statistics: read without trans_act_lock, as every counter here.
  i4(__atomic_load_n(&act_trans_num, __ATOMIC_RELAXED));
  uint64_t min_id = __atomic_load_n(&min_act_trans_id, __ATOMIC_RELAXED);
  // A min_id of 0 means no oldest active transaction is recorded. With ctl_trans at 500, both this
  // cell and the next then show 500.
  i8(min_id ? min_id : ctl_trans);
  i8(ctl_trans);
  i8(xlog_wrt_pos.load(std::memory_order_relaxed));
  i8(static_cast<uint64_t>(pos_or_zero(__atomic_load_n(&g_ctl_var.chkpt_xpos, __ATOMIC_RELAXED))));
  // Cluster messages: a single node sends none.
  i8(0);
  i8(0);
  i8(static_cast<uint64_t>(__atomic_load_n(&delay_drop_num, __ATOMIC_RELAXED)));
  i8(static_cast<uint64_t>(__atomic_load_n(&droped_store_num, __ATOMIC_RELAXED)));
  i8(static_cast<uint64_t>(__atomic_load_n(&free_store_num, __ATOMIC_RELAXED)));
  // Catches a counter added or removed above without RUN_COLS being adjusted.
  QV_ASSERT(c == RUN_COLS);
  rows.add(make_srow(ctx, b.rec()));
}

void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  // The hook is optional. It runs before the table is walked, so the rows are read after it has
  // returned.
  if (g_cluster_admin.get_nodes_load) g_cluster_admin.get_nodes_load();
  RowBuf<CLU_COLS> b;
  // Node ids start at 1 and index the table directly. The second bound keeps the index within
  // MAX_NODE_ID whatever clu_node_num says.
  for (int32_t id = 1; id <= clu_node_num && id <= MAX_NODE_ID; id++) {
    const CluNode& n = clu_nodes[id];
    // A node_id of 0 marks an undefined slot. It is skipped and the walk goes on, so gaps between
    // nodes are allowed.
    if (n.node_id == 0) continue;
    QVVar* v = b.clear();
    char ip[INET_ADDRSTRLEN] = "";
    in_addr a{};
    // No byte swap here: inet_ntop expects network order, so the gate's address has to be stored
    // that way.
    a.s_addr = static_cast<in_addr_t>(n.gates[0].addr);
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    var_set<int32_t>(&v[0], n.node_id);
    var_set<int32_t>(&v[1], n.rack);
    var_set_text(&v[2], ip);
    // The port is in network order too: the bytes 0x1F 0x90 give 8080.
    var_set<int32_t>(&v[3], ntohs(n.gates[0].port));
    var_set<int32_t>(&v[4], n.flags);
    var_set<int32_t>(&v[5], n.state);
    var_set<int32_t>(&v[6], n.lpu);
    // The three load figures fill cells 7 to 9, the last of CLU_COLS.
    for (int i = 0; i < 3; i++) var_set<int32_t>(&v[7 + i], static_cast<int32_t>(n.load[i]));
    rows.add(make_srow(ctx, b.rec()));
  }
}

namespace {

void add_monitor(MemCtx* ctx, XVector<SRow*>& rows, const char* name, int64_t value) {
  RowBuf<MON_COLS> b;
  QVVar* v = b.clear();
  // Room for the longest value: -9223372036854775808 takes 20 characters and the terminator.
  char text[24];
  snprintf(text, sizeof text, "%" PRId64, value);
  var_set<int32_t>(&v[0], g_my_node_id);
  var_set_text(&v[1], name);
  var_set_text(&v[2], text);
  rows.add(make_srow(ctx, b.rec()));
}

// For counters that are plain integers; the std::atomic ones are read with their own load(). An
// unsigned value with the top bit set comes out negative, so an unset redo position becomes -1.
template <class T>
int64_t relaxed(const T& x) {
  return static_cast<int64_t>(__atomic_load_n(&x, __ATOMIC_RELAXED));
}

}  // namespace

void sys_monitor_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  // Read once, as it serves both MAX_TRANS_ID and, when no oldest active id is recorded,
  // MIN_TRANS_ID.
  int64_t ctl_trans = relaxed(g_ctl_var.trans_id);
  int64_t min_id = relaxed(min_act_trans_id);
  // Counters this server does not keep (the cluster transport's, which a single node never moves; the contexts
  // that do not exist as such) show 0.
  const struct {
    // The table is a plain local, built again on each call: its initialisers are what read the
    // counters. Making it static would freeze the figures of the first call.
    const char* name;
    int64_t value;
  } kRows[] = {
      {"REQUEST_NUM", relaxed(all_req_num)},
      {"BUFF_VISIT_NUM", static_cast<int64_t>(get_buff_rn())},
      {"DISK_READ_NUM", relaxed(disk_r_n)},
      {"DISK_WRITE_NUM", relaxed(disk_w_n)},
      {"DISK_READ_BYTES", relaxed(disk_r_bytes)},
      {"DISK_WRITE_BYTES", relaxed(disk_w_bytes)},
      {"NET_READ_BYTES", relaxed(net_r_n)},
      {"NET_SEND_BYTES", relaxed(net_w_n)},
      {"LOCK_REQ_NUM", lock_request_count()},
      {"DEAD_LOCK_NUM", static_cast<int64_t>(dead_lock_n.load(std::memory_order_relaxed))},
      {"LOCK_WAIT_NUM", relaxed(lock_wait_n)},
      {"ALL_MODI_NUM", modi_monitor.trans_num.load(std::memory_order_relaxed)},
      {"CMIT_MODI_NUM", modi_monitor.ctl_num.load(std::memory_order_relaxed)},
      {"UNDO_MODI_NUM", modi_monitor.undo_num.load(std::memory_order_relaxed)},
      {"S_LOCK_NUM", lock_granted_count(LOCK_S)},
      {"X_LOCK_NUM", lock_granted_count(LOCK_X)},
      {"IS_LOCK_NUM", lock_granted_count(LOCK_IS)},
      {"IX_LOCK_NUM", lock_granted_count(LOCK_IX)},
      {"SIX_LOCK_NUM", lock_granted_count(LOCK_SIX)},
      {"ACT_TRANS_NUM", relaxed(act_trans_num)},
      {"MIN_TRANS_ID", min_id ? min_id : ctl_trans},
      {"MAX_TRANS_ID", ctl_trans},
      {"XLOG_WRT_POS", static_cast<int64_t>(xlog_wrt_pos.load(std::memory_order_relaxed))},
      {"XLOG_CKPT_POS", pos_or_zero(relaxed(g_ctl_var.chkpt_xpos))},
      {"SEND_MSG_NUM", 0},
      {"RECV_MSG_NUM", 0},
      {"RESEND_MSG_NUM", 0},
      {"DISCARD_MSG_NUM", 0},
      {"SEND_QUEUE_DEPTH", 0},
      {"MAX_SEND_DEPTH", max_send_depth},
      {"SMSG_BUF_NUM", 0},
      {"LMSG_BUF_NUM", 0},
      {"G_MEM", relaxed(g_mem_ctx.drawn)},
      {"CATA_MEM", relaxed(cata_mem_ctx.drawn)},
      {"TRAN_MEM", relaxed(tran_mem_ctx.drawn)},
      {"NET_MEM", static_cast<int64_t>(net_mem_bytes())},
      {"TASK_MEM", 0},
      {"MSG_MEM", 0},
      {"LOCK_MEM", 0},
      {"GLOCK_MEM", 0},
      {"DLCHK_MEM", 0},
      {"MODI_MEM", 0},
      {"PROC_MEM", 0},
  };
  // A name added to or taken from the table must change this number too.
  static_assert(std::size(kRows) == 43);
  // By now all the values have been taken, so building the rows does not spread the readings
  // further apart.
  for (const auto& r : kRows) add_monitor(ctx, rows, r.name, r.value);
}
