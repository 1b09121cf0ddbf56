// Cluster system calls (see clu_sys_calls.h).
#include "cluster/clu_sys_calls.h"

#include "cluster/clu_body.h"
#include "cluster/clu_modi_log.h"
#include "cluster/clu_rfc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/boot.h"
#include "server/log.h"
#include "server/thread.h"
#include "pl/job/job_cata.h"
#include "trans/transaction.h"
#include "storage/heap_block.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "trans/repair.h"
#include "trans/trans_proxy.h"

namespace {

void on_create_rtrans_stub(uint16_t, BodyReader& in, BodyWriter&) {
  uint64_t id = in.ui8();
  uint16_t participant = in.ui2();
  // Node 0 and the root's own node are dropped without an error, so the sender gets the same empty
  // answer as for a participant that was added.
  if (participant == my_node_id() || participant == 0) return;
  // A root that already ended has no participants left to tell.
  TransCtl* root = get_trans_ctl(id);
  if (root) add_rtrans_stub(root, participant, id);
}

void on_kill_proxy_thds(uint16_t src, BodyReader& in, BodyWriter&) {
  // Threads that do not let go in time are the kill's own to report.
  (void)kill_xtrans_thds(src, in.ui8());
}

void on_kill_proxy_trans(uint16_t src, BodyReader& in, BodyWriter&) { abort_proxy_trans(src, in.ui8()); }

// The answer is the raw flags word of this node's own clu_nodes entry, and testing its bits is
// left to the asking node.
void on_get_node_type(uint16_t, BodyReader&, BodyWriter& out) { out.put_i4(clu_nodes[my_node_id()].flags); }

void on_set_mtrans_commit(uint16_t, BodyReader& in, BodyWriter&) {
  uint64_t id = in.ui8();
  // The commit is noted before the id leaves the unfinished transactions. In the other order there
  // would be a moment when this node knows the transaction neither as unfinished nor as committed.
  set_mtrans_commit(id);
  remove_act_trans(id);
}

void on_chk_mtrans_commit(uint16_t, BodyReader& in, BodyWriter& out) {
  out.put_bool(chk_mtrans_commit(in.ui8()) != 0);
}

bool append_local_space(int32_t space) {
  // The id comes from another node, so its range is tested before it indexes all_spaces. Id 0, a
  // negative id, MAX_SPACE_NUM and above, and an empty entry all give false, not an error.
  Tablespace* ts = space > 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
  return ts && append_sys_space(ts);
}

void on_append_sys_space(uint16_t, BodyReader& in, BodyWriter& out) { out.put_bool(append_local_space(in.i4())); }

void on_alloc_seq_cache(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t no = in.ui4();
  BlkNo blk = in.i2();
  SlotNo row = in.i2();
  Store* s = get_store(no);
  // A missing store ends the call with an error and not with a status. rfc_alloc_seq_cache turns
  // that error back into its number, so its caller sees both kinds of failure as a return value.
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  int64_t first = 0;
  int32_t status = alloc_seq_cache(s, blk, row, first);
  // Both values go out whatever the status is, because the client reads both without looking at
  // the status first.
  out.put_i4(status);
  out.put_ui8(static_cast<uint64_t>(first));
}

// The length of a local partition-log data file (0 when there is none).
void on_check_modi_log_file(uint16_t, BodyReader& in, BodyWriter& out) {
  int32_t db = in.i4();
  int32_t parti = in.i4();
  int32_t file_no = in.i4();
  in.ui8();  // the caller's length: not used
  // Negative numbers are sorted out before the casts to unsigned, which would turn -1 into a very
  // large partition or file number. Such a request is answered with 0, the same as for a file that
  // is not there.
  bool named = parti >= 0 && parti < MODI_PARTI_MAX && file_no >= 0;
  out.put_ui8(named ? static_cast<uint64_t>(get_mlog_file_len(db, static_cast<uint32_t>(parti),
                                                              static_cast<uint32_t>(file_no)))
                    : 0);
}

void on_add_job(uint16_t, BodyReader& in, BodyWriter&) {
  // db is read in a statement of its own because C++ does not fix the order in which arguments are
  // evaluated. Two reads inside one call could swap db and job.
  int32_t db = in.i4();
  on_job_created(db, in.i4());
}

}  // namespace

void add_job_on_master(int32_t db, int32_t job) {
  uint16_t master = serving_master(1);
  if (master == my_node_id()) return;
  try {
    clu::rfc_add_job(master, db, job);
  } catch (const QVEx& e) {
    // The job is already committed at this point, so a failed hand-over is traced and not raised
    // to the caller.
    reg_sys_trace("JOB_ERR", "JOB(ID=%d) not handed to the master, errno=%d", job, e.err_no);
  }
}

namespace clu {

void rfc_create_rtrans_stub(uint16_t node, uint64_t root_id, uint16_t participant) {
  RfcCall c(node, RFC_CREATE_RTRANS_STUB);
  c.args().put_ui8(root_id);
  c.args().put_ui2(participant);
  c.call();
}

void rfc_kill_proxy_thds(uint16_t node, uint64_t root_id) {
  // The call object is built inside the quiet block too, so the refusal of a dead node is
  // swallowed along with errors of the call itself.
  rfc_quietly([&] {
    RfcCall c(node, RFC_KILL_PROXY_THDS);
    c.args().put_ui8(root_id);
    c.call();
  });
}

void rfc_kill_proxy_trans(uint16_t node, uint64_t root_id) {
  rfc_quietly([&] {
    RfcCall c(node, RFC_KILL_PROXY_TRANS);
    c.args().put_ui8(root_id);
    c.call();
  });
}

int32_t rfc_get_node_type(uint16_t node) {
  RfcCall c(node, RFC_GET_NODE_TYPE);
  return c.call().i4();
}

void rfc_set_mtrans_commit(uint16_t node, uint64_t trans_id) {
  rfc_quietly([&] {
    RfcCall c(node, RFC_SET_MTRANS_COMMIT);
    c.args().put_ui8(trans_id);
    c.call();
  });
}

bool rfc_chk_mtrans_commit(uint16_t node, uint64_t trans_id) {
  // This stays false when the call fails, so a caller cannot tell a transaction that was not noted
  // as committed from a node that could not be asked.
  bool committed = false;
  rfc_quietly([&] {
    RfcCall c(node, RFC_CHK_MTRANS_COMMIT);
    c.args().put_ui8(trans_id);
    committed = c.call().boolean();
  });
  return committed;
}

bool rfc_append_sys_space(uint16_t node, int32_t space) {
  // This node's own space is extended here: a single node has no transport.
  if (node != 0 && node == my_node_id() && node_alive(node)) return append_local_space(space);
  RfcCall c(node, RFC_APPEND_SYS_SPACE);
  c.args().put_i4(space);
  return c.call().boolean();
}

int32_t rfc_alloc_seq_cache(uint16_t node, uint32_t store, int16_t blk, int16_t row, int64_t* first) {
  // Building the call, sending it and reading the answer all lie inside the try, so a QVEx from
  // any of them becomes the return value. *first is written only once an answer has been read, so
  // it must not be used before the status is checked.
  try {
    RfcCall c(node, RFC_ALLOC_SEQ_CACHE);
    c.args().put_ui4(store);
    c.args().put_i2(blk);
    c.args().put_i2(row);
    BodyReader& r = c.call();
    int32_t status = r.i4();
    *first = static_cast<int64_t>(r.ui8());
    return status;
  } catch (const QVEx& e) {
    return e.err_no;
  }
}

void rfc_add_job(uint16_t node, int32_t db, int32_t job) {
  RfcCall c(node, RFC_ADD_JOB);
  c.args().put_i4(db);
  c.args().put_i4(job);
  c.call();
}

int64_t rfc_check_modi_log_file(uint16_t node, int32_t db, int32_t parti, int32_t file_no, int64_t pos) {
  RfcCall c(node, RFC_CHECK_MODI_LOG_FILE);
  c.args().put_i4(db);
  c.args().put_i4(parti);
  c.args().put_i4(file_no);
  // The body has a field for the position, so it is sent, but the server reads past it and the
  // length returned does not depend on it.
  c.args().put_ui8(static_cast<uint64_t>(pos));
  return static_cast<int64_t>(c.call().ui8());
}

}  // namespace clu

void register_sys_calls() {
  set_rfc_handler(RFC_CREATE_RTRANS_STUB, on_create_rtrans_stub);
  set_rfc_handler(RFC_KILL_PROXY_THDS, on_kill_proxy_thds);
  set_rfc_handler(RFC_KILL_PROXY_TRANS, on_kill_proxy_trans);
  set_rfc_handler(RFC_GET_NODE_TYPE, on_get_node_type);
  set_rfc_handler(RFC_SET_MTRANS_COMMIT, on_set_mtrans_commit);
  set_rfc_handler(RFC_CHK_MTRANS_COMMIT, on_chk_mtrans_commit);
  set_rfc_handler(RFC_APPEND_SYS_SPACE, on_append_sys_space);
  set_rfc_handler(RFC_ALLOC_SEQ_CACHE, on_alloc_seq_cache);
  set_rfc_handler(RFC_ADD_JOB, on_add_job);
  set_rfc_handler(RFC_CHECK_MODI_LOG_FILE, on_check_modi_log_file);
}
