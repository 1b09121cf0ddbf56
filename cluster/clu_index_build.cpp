// The coordinated B-tree build over the processing elements (see
// clu_index_build.h): the coordinators of local and global partitioned
// indexes, messages 62 and 63, the preparation server (pipe 52) and the
// build of a global index's slot from the prepared files of every node.
//
// A coordinator's record is named on the wire by a handle into this node's
// table of running coordinators and the spill files by their keys in the
// source nodes' tables of kept files, never by an address: an answer that
// names no running coordinator, or comes from another node than the one
// asked, changes nothing.
#include "cluster/clu_index_build.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalog/cata_index_open.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "cluster/clu_build_pipes.h"
#include "cluster/clu_eje_isrc.h"
#include "cluster/clu_index_open.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_setup.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/kill_point.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/btree_page.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/vfile.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"

namespace idxbuild {

using pipe_serve::bad_request;

constexpr int kPeSlots = 256;
constexpr int kPollMs = 100;
constexpr int32_t kPrepStoresMax = 1 << 20;
// The sources of one slot's build (their input numbers go in a byte).
constexpr size_t BLD_ISRC_MAX = 255;

// One coordinator's record. busy[j]: a request to processing element j is
// unanswered; node[j] the node it went to.
struct Ctl {
  // The processing elements as the build began: a death rebuilds pe_tab
  // meanwhile, and an element's slot j keeps its node.
  std::vector<PeItem> pes;
  std::mutex m;
  int32_t worst_level = 0;  // guarded by m, as the rest
  int32_t worst_no = 0;
  uint8_t busy[kPeSlots] = {};
  uint16_t node[kPeSlots] = {};
  std::condition_variable answered;  // an answer came
};

std::mutex ctls_mutex;
std::map<uint64_t, std::shared_ptr<Ctl>> ctls;  // guarded by ctls_mutex
uint64_t ctls_next = 0;                         // guarded by ctls_mutex
std::atomic<uint64_t> run_seed{0};

// A running coordinator's record, found by its handle until it ends.
class CtlReg {
 public:
  explicit CtlReg(const std::vector<PeItem>& pes) : ctl_(std::make_shared<Ctl>()) {
    ctl_->pes = pes;
    std::lock_guard<std::mutex> g(ctls_mutex);
    id_ = ++ctls_next;
    ctls.emplace(id_, ctl_);
  }
  ~CtlReg() {
    std::lock_guard<std::mutex> g(ctls_mutex);
    ctls.erase(id_);
  }
  CtlReg(const CtlReg&) = delete;
  CtlReg& operator=(const CtlReg&) = delete;
  Ctl& ctl() { return *ctl_; }
  uint64_t id() const { return id_; }

 private:
  std::shared_ptr<Ctl> ctl_;
  uint64_t id_ = 0;
};

std::shared_ptr<Ctl> find_ctl(uint64_t id) {
  std::lock_guard<std::mutex> g(ctls_mutex);
  auto it = ctls.find(id);
  return it == ctls.end() ? nullptr : it->second;
}

void record(Ctl& c, int32_t level, int32_t no) {
  if (level > c.worst_level) {
    c.worst_level = level;
    c.worst_no = no;
  }
}

int32_t charset_now() { return pipe_serve::charset_id_now(); }

// The index of (db, table, index) as this node's catalog sees it in the
// thread's transaction, loaded when the table has it not yet.
Index* open_built_index(int32_t db, int32_t table, int32_t index) {
  Table* t = open_table(db, table, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST);
  Index* x = get_index(t, index);
  if (!x) {
    open_table_index(t, index);
    x = get_index(t, index);
  }
  if (!x || x->index_type != 0 || !x->btlets) qv_raise(ERR_ERROR, err::IDX_INVALID);
  return x;
}

int slot_count(const Index* x) { return x->parti_type ? x->parti_num * std::max(x->subparti_num, 1) : 1; }

// ---- Requests and answers.

// Sends the request for element j under c's mutex (held by the caller).
void send_req(Ctl& c, uint64_t handle, int j, Index* x, int slot, int scans, const std::vector<BldSourcePe>* pes,
              const std::vector<uint64_t>* keys) {
  const PeItem& pe = c.pes[static_cast<size_t>(j)];
  size_t m = pes ? pes->size() : 0;
  std::vector<unsigned char> bytes(sizeof(MsgBldIdx) + m * (sizeof(BldSourcePe) + sizeof(uint64_t)));
  MsgBldIdx h{};
  h.h.type = MSG_BLD_IDX;
  h.h.src_node = my_node_id();
  h.h.length = static_cast<uint32_t>(bytes.size());
  h.ctl = handle;
  h.pe_slot = j;
  TransCtl* t = curr_thd()->curr_trans;
  h.trans = rtrans_head_of(t);
  h.db = x->db_id;
  h.table = x->table_id;
  h.index = x->index_id;
  h.charset = charset_now();
  h.slot = slot;
  h.scans = scans;
  h.m = static_cast<int32_t>(m);
  h.announce = x->build_flag;
  memcpy(bytes.data(), &h, sizeof h);
  if (m) {
    memcpy(bytes.data() + sizeof h, pes->data(), m * sizeof(BldSourcePe));
    memcpy(bytes.data() + sizeof h + m * sizeof(BldSourcePe), keys->data(), m * sizeof(uint64_t));
  }
  // The transaction's end reaches the proxy the element's node opens.
  if (pe.node != my_node_id()) add_rtrans_stub(t, pe.node);
  c.busy[j] = 1;
  c.node[j] = pe.node;
  // A node not alive gets nothing; the waits below find it dead.
  udp_post_copy(pe.node, reinterpret_cast<const MsgHead*>(bytes.data()));
}

// Clears the elements whose node died, recording 1125. REQUIRES: c.m.
bool any_busy(Ctl& c, int d) {
  bool busy = false;
  for (int j = 0; j < d; j++) {
    if (!c.busy[j]) continue;
    if (c.node[j] == 0 || !node_alive(c.node[j])) {
      c.busy[j] = 0;
      record(c, ERR_ERROR, err::NODE_FAILED);
      continue;
    }
    busy = true;
  }
  return busy;
}

// Waits until an answer comes or the poll interval passed (deaths are
// seen by the poll). REQUIRES: g holds c.m.
void wait_answer(Ctl& c, std::unique_lock<std::mutex>& g) { c.answered.wait_for(g, std::chrono::milliseconds(kPollMs)); }

void wait_all(Ctl& c, int d) {
  std::unique_lock<std::mutex> g(c.m);
  while (any_busy(c, d)) wait_answer(c, g);
}

void post_fin(uint16_t node, uint64_t handle, int32_t j, int32_t level, int32_t no) {
  MsgIdxFin f{};
  f.h.type = MSG_IDX_FIN;
  f.h.src_node = my_node_id();
  f.h.length = sizeof f;
  f.ctl = handle;
  f.pe_slot = j;
  f.err_level = level;
  f.err_no = no;
  udp_post_copy(node, &f.h);
}

void on_idx_fin(MsgBuff* b) {
  if (held_length(b) != sizeof(MsgIdxFin) || b->msg()->length != sizeof(MsgIdxFin)) return;
  MsgIdxFin f;
  memcpy(&f, b->bytes(), sizeof f);
  std::shared_ptr<Ctl> c = find_ctl(f.ctl);
  if (!c || f.pe_slot < 0 || f.pe_slot >= kPeSlots) return;
  std::lock_guard<std::mutex> g(c->m);
  if (!c->busy[f.pe_slot] || c->node[f.pe_slot] != f.h.src_node) return;
  c->busy[f.pe_slot] = 0;
  if (f.err_level > 0) record(*c, f.err_level, f.err_no);
  c->answered.notify_all();
}

// ---- The build of one slot on an element's node.

void build_lparti_slot(Index* x, int slot, int scans);
bool has_func_keys(const Index* x);

// Reads the kept files of the sources in order, each entry checked.
void build_gparti_slot(Index* x, int slot, const BldIdxReq& q) {
  const MsgBldIdx& h = q.head;
  uint64_t run = (uint64_t{my_node_id()} << 24) | (run_seed.fetch_add(1) & 0xFFFFFF);
  std::vector<std::unique_ptr<pipe_serve::OpenPipe>> pipes;
  for (int i = 0; i < h.m; i++)
    pipes.push_back(std::make_unique<pipe_serve::OpenPipe>(clu::rpc_read_isrc_file(
        q.pes[i].node, PE{my_node_id(), 0}, run, q.pes[i].unit, i + 1, q.keys[i])));
  size_t cur = 0;
  uint8_t* last = nullptr;
  build_btidx_slot_entries(x, slot, [&](int& len) -> const uint8_t* {
    if (last) mc_free(last);
    last = nullptr;
    for (; cur < pipes.size(); cur++) {
      last = get_build_entry(pipe_reader(pipes[cur]->get()), LetFamily::btree, x->field_num, len);
      if (last) return last;
      pipes[cur]->stop();
    }
    return nullptr;
  });
  if (last) mc_free(last);
}

void on_bld_idx(MsgBuff* b) {
  uint32_t len = held_length(b);
  if (len != b->msg()->length || len < sizeof(MsgBldIdx)) return;
  auto req = std::make_unique<BldIdxReq>();
  uint16_t src = b->msg()->src_node;
  Thd* thd = curr_thd();
  int32_t level = 0, no = 0;
  uint64_t handle;
  int32_t j;
  memcpy(&handle, b->bytes() + offsetof(MsgBldIdx, ctl), sizeof handle);
  memcpy(&j, b->bytes() + offsetof(MsgBldIdx, pe_slot), sizeof j);
  {
    pipe_serve::ServeScope scope;
    try {
      get_bld_idx_req(b->bytes(), len, *req);
      const MsgBldIdx& h = req->head;
      touch_rtrans_head(src, h.trans);
      pipe_serve::use_charset(h.charset);
      Index* x = open_built_index(h.db, h.table, h.index);
      if (h.slot >= slot_count(x) || (x->is_local ? h.m != 0 : h.m == 0)) bad_request();
      x->build_flag = h.announce;
      if (x->is_local) build_lparti_slot(x, h.slot, h.scans);
      else build_gparti_slot(x, h.slot, *req);
      kill_point("index_slot_built");
    } catch (const QVEx& e) {
      level = e.level > 0 ? e.level : ERR_ERROR;
      no = e.err_no;
      if (thd->err_level > ERR_NOTICE) thd->err_level = 0, thd->err_no = 0, thd->err_text[0] = 0;
    }
  }
  post_fin(src, handle, j, level, no);
}

// ---- The preparation of a global index's batch on a source node.

// The spill files of one preparation, deleted unless kept.
struct PrepFiles {
  std::vector<VFile*> v;
  ~PrepFiles() {
    for (VFile* f : v) delete_vfile(f);
  }
};

void serve_prepare(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  RTransHead th;
  if (!get_rtrans_pipe(p, th)) bad_request();
  touch_rtrans_pipe_head(th);
  auto h = pipe_serve::read_val<BldPrepHead>(p);
  if (h.count < 1 || h.count > BLD_BATCH_MAX || h.first < 0 || h.stores < 0 || h.stores > kPrepStoresMax)
    bad_request();
  std::vector<uint32_t> stores(static_cast<size_t>(h.stores));
  if (h.stores) rpc_read(p, stores.data(), stores.size() * sizeof(uint32_t));
  pipe_serve::use_charset(h.charset);
  Index* x = open_built_index(h.db, h.table, h.index);
  if (x->is_local || !x->parti_type || h.first + h.count > slot_count(x)) bad_request();
  for (uint32_t g : stores)
    if (!heap_major(g).local) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
  PrepFiles files;
  for (int i = 0; i < h.count; i++) files.v.push_back(create_vfile(false));
  // One pass over the stores routes every row to the file of its slot.
  visit_store_rows(stores, [&](const Row* row, uint64_t pos) {
    int sl = btidx_slot(x, nullptr, row);
    if (sl < h.first || sl >= h.first + h.count) return;
    BtLRow* e = make_bt_irow(x, row, pos, curr_mem());
    if (!e) return;
    try {
      vf_write_rec1(files.v[static_cast<size_t>(sl - h.first)], e, row_len(row_bytes(e), LEAF_FORM));
    } catch (...) {
      mc_free(e);
      throw;
    }
    mc_free(e);
  });
  std::vector<uint64_t> keys;
  try {
    for (VFile*& f : files.v) {
      vf_release_buff(f);
      keys.push_back(vf_keep(f));
      f = nullptr;
    }
  } catch (...) {
    for (uint64_t k : keys) delete_vfile(vf_take_kept(k));
    throw;
  }
  rpc_send(p, keys.data(), keys.size() * sizeof(uint64_t));
  rpc_flush(p);
}

// ---- Coordinators.

struct Source {
  uint16_t node;
  uint32_t gsto;
  uint32_t store;  // the major copy's local store
};

int table_slots(const Table* t) { return t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1; }

// The major copies of every store of the table (of table slot only_slot
// when it is 0 or more), by node, then store.
std::vector<Source> table_sources(Table* t, int only_slot = -1) {
  std::vector<Source> out;
  for (int sl = 0; sl < table_slots(t); sl++) {
    if (only_slot >= 0 && sl != only_slot) continue;
    uint32_t head = t->slot_gstores ? t->slot_gstores[sl] : t->first_gstore;
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
      uint16_t node;
      uint32_t store, split;
      get_major_info(g, node, store, split);
      out.push_back(Source{node, g, store});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Source& a, const Source& b) { return a.node != b.node ? a.node < b.node : a.gsto < b.gsto; });
  return out;
}

// The shares of the sources (by node): per node's run of a stores
// min(scans, a) shares, each contiguous, numbered from 0 on the node;
// add(node, unit, first, end) for each.
template <class Add>
void node_shares(const std::vector<Source>& sources, int scans, Add&& add) {
  for (size_t at = 0; at < sources.size();) {
    size_t end = at;
    while (end < sources.size() && sources[end].node == sources[at].node) end++;
    size_t a = end - at;
    size_t v = std::min(static_cast<size_t>(std::max(scans, 1)), a);
    size_t share = a / v;
    for (size_t i = 0; i < v; i++) {
      size_t from = at + i * share, to = i + 1 == v ? end : from + share;
      add(sources[at].node, static_cast<uint8_t>(i), from, to);
    }
    at = end;
  }
}

// A local index's slot: built here from index sources on every node that
// holds a major copy of one of the slot's table stores (this one too), up
// to `scans` a node. An empty slot, computed keys or slots other than the
// table's: by this node alone.
void build_lparti_slot(Index* x, int slot, int scans) {
  Table* t = x->table;
  std::vector<Source> stores = table_sources(t, slot);
  if (stores.empty() || table_slots(t) != slot_count(x) || has_func_keys(x)) return build_btree_index(x, slot, scans);
  std::vector<IsrcSource> sources;
  for (int per : {std::max(scans, 1), 1}) {
    sources.clear();
    node_shares(stores, per, [&](uint16_t node, uint8_t unit, size_t from, size_t to) {
      IsrcSource s{node, unit, {}};
      for (size_t k = from; k < to; k++) s.stores.push_back(stores[k].store);
      sources.push_back(std::move(s));
    });
    if (sources.size() <= BLD_ISRC_MAX) break;
  }
  if (sources.size() > BLD_ISRC_MAX) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  build_slot_from_sources(x, slot, sources);
}

// The distinct alive nodes of the first n elements.
std::vector<uint16_t> pe_nodes(const std::vector<PeItem>& pes, int n) {
  std::vector<uint16_t> out;
  for (int j = 0; j < n && j < static_cast<int>(pes.size()); j++) {
    uint16_t node = pes[static_cast<size_t>(j)].node;
    if (node && node_alive(node) && std::find(out.begin(), out.end(), node) == out.end()) out.push_back(node);
  }
  return out;
}

void add_node(std::vector<uint16_t>& v, uint16_t node) {
  if (std::find(v.begin(), v.end(), node) == v.end()) v.push_back(node);
}

// Raises the worst error the elements reported, if any, with its level and
// number.
void raise_worst(Ctl& c) {
  int32_t level, no;
  {
    std::lock_guard<std::mutex> g(c.m);
    level = c.worst_level;
    no = c.worst_no;
  }
  if (level > 0) qv_raise2(level, no ? no : err::NO_SUPPORT);
}

void build_local(Index* x, const std::vector<PeItem>& pes, int d, int scans, std::vector<uint16_t>& touched) {
  int n = slot_count(x);
  touched = pe_nodes(pes, std::min(n, d));
  CtlReg reg(pes);
  Ctl& c = reg.ctl();
  for (int slot = 0; slot < n;) {
    std::unique_lock<std::mutex> g(c.m);
    any_busy(c, d);
    if (c.worst_level > 0) break;
    int j = 0;
    while (j < d && c.busy[j]) j++;
    if (j < d) {
      add_node(touched, c.pes[static_cast<size_t>(j)].node);
      send_req(c, reg.id(), j, x, slot, scans, nullptr, nullptr);
      slot++;
      continue;
    }
    wait_answer(c, g);
  }
  wait_all(c, d);
  raise_worst(c);
}

// Best effort: the kept files of a failed batch that no build took are
// taken and deleted on their nodes (the server deletes a file whose pipe
// ends before its rows are read).
void discard_files(const std::vector<BldSourcePe>& pes, const std::vector<std::vector<uint64_t>>& keys) {
  Thd* thd = curr_thd();
  int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
  char text[sizeof thd->err_text];
  memcpy(text, thd->err_text, sizeof text);
  for (const auto& slot_keys : keys)
    for (size_t i = 0; i < slot_keys.size() && i < pes.size(); i++) {
      try {
        if (!node_alive(pes[i].node)) continue;
        RpcPipe* p = clu::rpc_read_isrc_file(pes[i].node, PE{my_node_id(), 0}, 0, pes[i].unit, 1, slot_keys[i]);
        rpc_abort(p);
      } catch (const QVEx1&) {
        // taken by its build already, or its node is gone
      }
    }
  thd->err_level = level, thd->err_no = no, thd->err_code = code;
  memcpy(thd->err_text, text, sizeof text);
}

void build_global(Index* x, const std::vector<PeItem>& pe_snap, int d, int scans, std::vector<uint16_t>& touched) {
  std::vector<Source> sources = table_sources(x->table);
  if (sources.empty()) return;
  int n_slots = slot_count(x);
  touched = pe_nodes(pe_snap, std::min(n_slots, d));
  // The preparation pipes: per node's run of a stores min(scans, a) pipes,
  // each a contiguous share.
  struct Prep {
    uint16_t node;
    uint8_t unit;
    std::vector<uint32_t> stores;
  };
  std::vector<Prep> preps;
  node_shares(sources, scans, [&](uint16_t node, uint8_t unit, size_t from, size_t to) {
    Prep p{node, unit, {}};
    for (size_t k = from; k < to; k++) p.stores.push_back(sources[k].gsto);
    preps.push_back(std::move(p));
    add_node(touched, node);
  });
  if (preps.size() > static_cast<size_t>(BLD_SOURCES_MAX)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  TransCtl* t = curr_thd()->curr_trans;
  for (int f = 0; f < n_slots;) {
    int n = std::min(d, n_slots - f);
    std::vector<BldSourcePe> pes;
    std::vector<std::vector<uint64_t>> keys(static_cast<size_t>(n));  // per slot, in pipe order
    try {
      {
        // Every pipe's request is out before any answer is read: the nodes
        // prepare at once.
        std::vector<std::unique_ptr<pipe_serve::OpenPipe>> open;
        for (const Prep& pr : preps) {
          open.push_back(std::make_unique<pipe_serve::OpenPipe>(pr.node, RPC_PREPARE_IDX_DATA));
          RpcPipe* p = open.back()->get();
          put_rtrans_pipe(p, pr.node, t);
          BldPrepHead h{charset_now(), x->db_id, x->table_id, x->index_id, f, n,
                        static_cast<int32_t>(pr.stores.size())};
          rpc_send(p, &h, sizeof h);
          if (!pr.stores.empty()) rpc_send(p, pr.stores.data(), pr.stores.size() * sizeof(uint32_t));
          rpc_flush(p);
          pes.push_back(BldSourcePe{pr.node, pr.unit, 0});
        }
        for (auto& p : open) {
          for (int k = 0; k < n; k++) keys[static_cast<size_t>(k)].push_back(pipe_serve::read_val<uint64_t>(p->get()));
          p->stop();
        }
      }
      CtlReg reg(pe_snap);
      Ctl& c = reg.ctl();
      {
        std::lock_guard<std::mutex> g(c.m);
        for (int k = 0; k < n; k++) {
          add_node(touched, c.pes[static_cast<size_t>(k)].node);
          send_req(c, reg.id(), k, x, f + k, scans, &pes, &keys[static_cast<size_t>(k)]);
        }
      }
      wait_all(c, n);
      raise_worst(c);
    } catch (const QVEx&) {
      discard_files(pes, keys);
      throw;
    }
    f += n;
    reg_sys_trace("BldGIdx", "build global parti index suffix:%d", f);
  }
}

bool has_func_keys(const Index* x) {
  for (int i = 0; i < x->field_num; i++)
    if (x->keys[i].func_expr || x->keys[i].func_eval) return true;
  return false;
}

bool coordinate(Index* x, int degree, int scans) {
  TransCtl* t = curr_thd()->curr_trans;
  const std::vector<PeItem> pes = pe_tab;
  if (clu_node_num < 2 || x->temp_type || has_func_keys(x) || !t || t->root_node != my_node_id() || pes.empty())
    return false;
  int d = std::min({degree > 0 ? degree : g_max_parallel, static_cast<int>(pes.size()), kPeSlots});
  int s = scans > 0 ? scans : g_para_eje_seqscan_num;
  if (x->is_local && d <= 1) return false;
  std::vector<uint16_t> touched;
  try {
    if (x->is_local) build_local(x, pes, d, s, touched);
    else build_global(x, pes, std::max(d, 1), s, touched);
  } catch (const QVEx&) {
    // The nodes that opened the uncommitted index drop their descriptor of
    // the table; the statement's failure takes the index here.
    BuildFailure fail;
    fail.capture(curr_thd());
    try {
      ddl_notify(DDL_REOPEN_INDEX, x->db_id, x->table_id, x->index_id);
    } catch (const QVEx1&) {
      // a listener that died or failed reads the catalog anew when it opens the table
    }
    fail.raise(curr_thd());
  }
  std::vector<uint16_t> alive;
  for (uint16_t node : touched)
    if (node != my_node_id() && node_alive(node)) alive.push_back(node);
  if (!alive.empty())
    rmc_set_index_valid(alive.data(), static_cast<int>(alive.size()), x->db_id, x->table_id, x->index_id, true);
  return true;
}

}  // namespace idxbuild

void get_bld_idx_req(const unsigned char* msg, uint32_t len, BldIdxReq& out) {
  if (len < sizeof(MsgBldIdx)) idxbuild::bad_request();
  memcpy(&out.head, msg, sizeof out.head);
  const MsgBldIdx& h = out.head;
  if (h.m < 0 || h.m > BLD_SOURCES_MAX || h.slot < 0 || h.scans < 0 || h.pe_slot < 0 ||
      h.pe_slot >= idxbuild::kPeSlots ||
      len != sizeof(MsgBldIdx) + static_cast<size_t>(h.m) * (sizeof(BldSourcePe) + sizeof(uint64_t)))
    idxbuild::bad_request();
  size_t m = static_cast<size_t>(h.m);
  memcpy(out.pes, msg + sizeof(MsgBldIdx), m * sizeof(BldSourcePe));
  memcpy(out.keys, msg + sizeof(MsgBldIdx) + m * sizeof(BldSourcePe), m * sizeof(uint64_t));
  for (size_t i = 0; i < m; i++)
    if (out.pes[i].node == 0 || out.pes[i].node > MAX_NODE_ID) idxbuild::bad_request();
}

void register_index_build() {
  set_msg_handler(MSG_BLD_IDX, idxbuild::on_bld_idx, false);
  set_msg_handler(MSG_IDX_FIN, idxbuild::on_idx_fin, false);
  set_rpc_service(RPC_PREPARE_IDX_DATA, idxbuild::serve_prepare);
  g_btidx_build_net.coordinate = idxbuild::coordinate;
}
