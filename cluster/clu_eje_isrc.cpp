// The creation of index-source ejectors through a pipe (see
// clu_eje_isrc.h): one layout (put_isrc_req, get_isrc_req) for the client
// stubs and the server, and the server's checks; the index-source ejector
// and the build ejector that merges the sources' runs into a slot.
#include "cluster/clu_eje_isrc.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "cluster/clu_build_pipes.h"
#include "cluster/clu_eje.h"
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_idx_pick.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_served_scan.h"
#include "exec/eje_ops.h"
#include "exec/sort.h"
#include "query/eval_node.h"
#include "storage/btree_index.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "storage/vfile.h"
#include "types/qvvar.h"

// Named: the folder is compiled in batches of files (unity builds).
namespace isrc_req {

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

// Both bounds are inclusive: with 1 and 64, a count of 1 or 64 passes while 0 and 65 are refused.
// The check comes before the count sizes an array, so a bad request never decides how much is
// allocated.
int32_t get_count(WireIn& in, int32_t least, int32_t most) {
  int32_t n = in.i4();
  if (n < least || n > most) refuse();
  return n;
}

template <class T>
T* alloc_of(int32_t n) {
  // Zeroed memory from the current context, which frees it with everything else there. A count of
  // 0 still gets one element, so an empty store list has a real address.
  return static_cast<T*>(mc_alloc0(curr_mem(), sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

void pipe_out(void* to, const void* bytes, size_t n) { rpc_send(static_cast<RpcPipe*>(to), bytes, n); }
void pipe_in(void* from, void* out, size_t n) { rpc_read(static_cast<RpcPipe*>(from), out, n); }

IsrcHead head_of(PE builder, uint64_t tid, int unit, int input, IsrcForm form) {
  // Value-initialised because the head is sent as raw bytes: the pad byte would otherwise carry
  // stack contents.
  IsrcHead h{};
  h.pe_node = builder.node;
  h.pe_lpu = builder.lpu;
  h.charset_id = pipe_serve::charset_id_now();
  h.tid = tid;
  h.unit = unit;
  h.input_no = input;
  h.form = form;
  return h;
}

int send_req(char* ws, uint16_t node, const IsrcReq& q) {
  pipe_serve::OpenPipe pipe(node, RPC_CRE_ISRC_SCAN_EJ);
  RpcPipe* p = pipe.get();
  {
    // The scope closes once the request is written, before the flush and the wait for the answer.
    ShipScope ship;
    WireOut o{WIRE_PIPE, true, ws, nullptr, pipe_out, p};
    put_isrc_req(o, q);
  }
  rpc_flush(p);
  auto answer = pipe_serve::read_val<uint32_t>(p);
  pipe.stop();
  if (answer != 1) refuse();
  return 1;
}

struct SortFree {
  void operator()(Sort* s) const { delete_sort(s); }
};

// The index-source ejector of form 1: its stores' rows, sorted, to output 0.
class BtISrcEj : public DataEj {
 public:
  // k counts the sort keys alone, while each row carries k + 1 values. The types and stores are
  // copied into vectors; the scan is only pointed at.
  BtISrcEj(const EjeArgs& a, int k, const int32_t* types, UISrcScan* scan, const uint32_t* stores, int n)
      : DataEj(a, EJE_TAG_ISRC, 0, 0), k_(k), types_(types, types + k), stores_(stores, stores + n), scan_(scan) {}

  void execute(char* ws) override {
    pipe_serve::ServeScope scope;
    std::unique_ptr<Sort, SortFree> sort(new_key_sort(k_, types_.data()));
    // All rows go into the sorter and the scan is cleaned up before the first row is ejected, so
    // no scan stays open while a send waits for the builder.
    eje_with_op(*scan_, ws, [&] {
      sort_store_rows(sort.get(), scan_, ws, stores_.data(), static_cast<int>(stores_.size()), k_);
    });
    walk_sorted_rows(sort.get(), [&](const SRow* r, int len) {
      eject_data(0, r, len);
      eje_num++;
    });
    // Reached also when the stores held no rows; the builder's merge needs this end to finish the
    // input.
    end_eject();
  }

 private:
  int k_;
  std::vector<uint32_t> types_;
  std::vector<uint32_t> stores_;
  UISrcScan* scan_;  // in the ejector's memory
};

EjeArgs isrc_args(const IsrcHead& h, int target_num, Eval** targets) {
  EjeArgs a;
  a.tid = h.tid;
  a.step = 1;
  a.aim_step = 2;
  a.lpu = static_cast<uint8_t>(h.unit);
  a.input_no = static_cast<uint8_t>(h.input_no);
  a.eje_mode = 6;
  a.charset_id = static_cast<int16_t>(h.charset_id);
  a.pe_node = h.pe_node;
  a.pe_unit = h.pe_lpu;
  a.target_num = target_num;
  a.targets = targets;
  return a;
}

// Form 1: the ejector built in a memory of its own, registered and fired;
// then the answer.
void serve_tablets(RpcPipe* p, IsrcReq& q) {
  // A run is its builder's: the death of that node ends the run's sources.
  if ((q.head.tid >> 48) != q.head.pe_node) refuse();
  // The rest of the request is read inside the callback because the ejector's own memory is
  // current there. The expressions and the scan stay in use after this request is served, so they
  // must not live in the request's memory. A refusal inside drops that memory whole.
  DataEj* e = eje_create_served([&] {
    {
      ShipScope ship;
      WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
      get_isrc_rest(in, q);
      ship_finish_read();
    }
    if (q.key_num > IDX_PICK_KEYS_MAX) refuse();
    for (int32_t i = 0; i <= q.key_num; i++)
      if (!q.exprs[i]) refuse();
    auto* scan = pipe_serve::build_in<UISrcScan>(curr_mem(), q.exprs, q.key_num + 1, static_cast<Eval*>(nullptr));
    return new BtISrcEj(isrc_args(q.head, q.key_num + 1, q.exprs), q.key_num, q.types, scan, q.stores, q.store_num);
  });
  {
    // The ejector is already registered, so other threads can reach it; its state is changed under
    // its bucket's mutex.
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    fire_ejector(e);
  }
  pipe_serve::send_val<uint32_t>(p, 1);
  rpc_flush(p);
}

void serve_isrc(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  IsrcReq q;
  {
    WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
    get_isrc_head(in, q);
  }
  // The head is read apart from the rest so that the sender's charset is in force, and the form
  // known, before anything else is decoded.
  pipe_serve::use_charset(q.head.charset_id);
  if (q.head.form == ISRC_TABLETS) return serve_tablets(p, q);
  {
    WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
    get_isrc_rest(in, q);
  }
  if (q.head.form == ISRC_FILE) {
    // Taking the file makes this function its owner, so each path below deletes it once. A second
    // request with the same key finds nothing and is refused.
    VFile* f = vf_take_kept(q.file_key);
    if (!f) refuse();
    try {
      // The answer goes out before any frame: rpc_read_isrc_file checks it first and then hands
      // the pipe to its caller for the rows.
      pipe_serve::send_val<uint32_t>(p, 1);
      vf_seek(f, 0, SEEK_SET);
      QVVar row{};
      std::vector<uint8_t> frame;
      while (vf_read_row1(f, &row)) {
        frame.clear();
        put_build_entry(frame, LetFamily::btree, static_cast<const uint8_t*>(var_bytes(&row)),
                        static_cast<int>(var_len(&row)));
        rpc_send(p, frame.data(), frame.size());
      }
      pipe_serve::send_val<int16_t>(p, 0);
      rpc_flush(p);
    } catch (...) {
      delete_vfile(f);
      throw;
    }
    delete_vfile(f);
  }
}

// The build ejector of one slot: step 2, no outputs in use, one input per
// source, never run as a task.
class BtBldEj : public DataEj {
 public:
  // One producer per input: each source alone feeds the input it was given.
  BtBldEj(const EjeArgs& a, Index* x, int slot, int inputs) : DataEj(a, 0, inputs, 1), x_(x), slot_(slot) {}

  void execute(char*) override { build_index(); }

  // The merge of the inputs' runs into the slot.
  void build_index() {
    int k = x_->field_num;
    std::vector<QVVar> cells(static_cast<size_t>(k) + 1);
    // Runs count from 0 and inputs from 1, so run 0 reads input 1. All runs share the one cells
    // buffer: values describes only the row just read, and the next call overwrites it, whichever
    // run it is for. Returning false ends that run.
    build_btidx_slot_runs(x_, slot_, in_num, [&](int run, const QVVar*& values, int64_t& pos) {
      SRow* r = get_srow(run + 1);
      if (!r) return false;
      pos = key_row_cells(reinterpret_cast<const uint8_t*>(r), static_cast<int>(srow_len(r)), k, cells.data());
      values = cells.data();
      return true;
    });
  }

 private:
  Index* x_;
  int slot_;
};

struct NodeList {
  XVector<EjeNode> v;
  ~NodeList() { v.clear(); }
};

// The build ejector registered while the build runs: unregistered, told
// that the rest of its inputs will not be read, cleared and freed.
struct BldEjReg {
  BtBldEj* e;
  ~BldEjReg() {
    unreg_ejector(e);
    {
      // Set under the mutex, as producers' messages may be looking at the ejector from other
      // threads.
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      e->early_end = 1;
    }
    // A destructor that may run during unwinding must not throw, so an error from clear stops here
    // and the ejector is still freed.
    try {
      e->clear(nullptr);
    } catch (...) {
      // its buffers go with it
    }
    free_ejector(e);
  }
};

}  // namespace isrc_req

// The order of fields is a contract with get_isrc_head and get_isrc_rest; change them together.
// For k = 2 it writes two types but three expressions, the third being the row position.
void put_isrc_req(WireOut& out, const IsrcReq& q) {
  QV_ASSERT(q.head.form == ISRC_TABLETS || q.head.form == ISRC_FILE);
  out.raw(&q.head, sizeof q.head);
  if (q.head.form == ISRC_FILE) {
    out.fixed(&q.file_key, 8);
    return;
  }
  QV_ASSERT(q.key_num >= 1 && q.key_num <= ISRC_KEYS_MAX && q.store_num >= 0);
  out.i4(q.key_num);
  for (int32_t i = 0; i < q.key_num; i++) out.i4(q.types[i]);
  for (int32_t i = 0; i <= q.key_num; i++) wire_put_eval(out, q.exprs[i]);
  out.i4(q.store_num);
  out.raw(q.stores, sizeof(uint32_t) * static_cast<size_t>(q.store_num));
}

void get_isrc_req(WireIn& in, IsrcReq& q) {
  get_isrc_head(in, q);
  get_isrc_rest(in, q);
}

void get_isrc_head(WireIn& in, IsrcReq& q) {
  in.raw(&q.head, sizeof q.head);
  const IsrcHead& h = q.head;
  if (h.pe_node == 0 || h.pe_node > MAX_NODE_ID || h.unit < 0 || h.unit > 255 || h.input_no < 1 ||
      h.input_no > 255 || (h.form != ISRC_TABLETS && h.form != ISRC_FILE))
    isrc_req::refuse();
}

void get_isrc_rest(WireIn& in, IsrcReq& q) {
  if (q.head.form == ISRC_FILE) {
    in.fixed(&q.file_key, 8);
    return;
  }
  // Each count is checked before its array is allocated. The largest store list, 1 << 20 entries
  // of 4 bytes, takes 4 MiB.
  q.key_num = isrc_req::get_count(in, 1, ISRC_KEYS_MAX);
  q.types = isrc_req::alloc_of<int32_t>(q.key_num);
  for (int32_t i = 0; i < q.key_num; i++) q.types[i] = in.i4();
  // Types are checked before a sorter is built on them.
  eje_check_types(q.types, q.key_num);
  q.exprs = isrc_req::alloc_of<Eval*>(q.key_num + 1);
  for (int32_t i = 0; i <= q.key_num; i++) q.exprs[i] = wire_get_eval(in);
  q.store_num = isrc_req::get_count(in, 0, ISRC_STORES_MAX);
  q.stores = isrc_req::alloc_of<uint32_t>(q.store_num);
  in.raw(q.stores, sizeof(uint32_t) * static_cast<size_t>(q.store_num));
}

int rpc_cre_isrc_scan_ej(char* ws, uint16_t node, PE builder, uint64_t tid, int unit, int input, int k, Eval** exprs,
                         const int32_t* types, const uint32_t* stores, int n) {
  IsrcReq q;
  q.head = isrc_req::head_of(builder, tid, unit, input, ISRC_TABLETS);
  q.key_num = k;
  // The const is cast away only to fit the shared struct; put_isrc_req just reads the types and
  // stores.
  q.types = const_cast<int32_t*>(types);
  q.exprs = exprs;
  q.store_num = n;
  q.stores = const_cast<uint32_t*>(stores);
  return isrc_req::send_req(ws, node, q);
}

RpcPipe* clu::rpc_read_isrc_file(uint16_t node, PE builder, uint64_t tid, int unit, int input, uint64_t file_key) {
  IsrcReq q;
  q.head = isrc_req::head_of(builder, tid, unit, input, ISRC_FILE);
  q.file_key = file_key;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_ISRC_SCAN_EJ);
  RpcPipe* p = pipe.get();
  {
    ShipScope ship;
    WireOut o{WIRE_PIPE, true, nullptr, nullptr, isrc_req::pipe_out, p};
    put_isrc_req(o, q);
  }
  rpc_flush(p);
  if (pipe_serve::read_val<uint32_t>(p) != 1) isrc_req::refuse();
  // Release passes the pipe to the caller, who must stop it. Until then the local guard holds it,
  // also when the answer is refused.
  return pipe.release();
}

void build_slot_from_sources(Index* x, int slot, const std::vector<IsrcSource>& sources) {
  // The upper limit comes from the input number, which travels as 1..255.
  QV_ASSERT(!sources.empty() && sources.size() <= 255);
  Table* t = x->table;
  MemCtx* m = curr_mem();
  int k = x->field_num;
  std::vector<Eval*> exprs(static_cast<size_t>(k) + 1);
  std::vector<int32_t> types(static_cast<size_t>(k));
  for (int j = 0; j < k; j++) {
    exprs[static_cast<size_t>(j)] = make_field_val(m, t, x->keys[j].field_no, t->charset_id, t->charset_id);
    // The type alone: the builder sorts a run again when its index orders
    // the key otherwise (descending, a collation).
    types[static_cast<size_t>(j)] = x->key_types[j] & 0x7F;
  }
  // The position goes last, at index k, where the sources' sort and key_row_cells expect it after
  // the keys.
  exprs[static_cast<size_t>(k)] = make_field_val(m, t, PC_ROWPOS, 0, 0);
  EjeArgs a;
  a.tid = g_eje_ops.new_tid();
  a.step = 2;
  a.aim_step = 3;
  a.eje_mode = 6;
  a.pe_node = my_node_id();
  a.charset_id = static_cast<int16_t>(pipe_serve::charset_id_now());
  auto* e = new isrc_req::BtBldEj(a, x, slot, static_cast<int>(sources.size()));
  // A source's node dying fails the build. The list outlives the
  // registration.
  isrc_req::NodeList nodes;
  // Node, step 1 and unit together name the ejector that serve_tablets creates for this source.
  for (const IsrcSource& s : sources) nodes.v.add(EjeNode{s.node, 1, s.unit});
  e->plan_nodes = &nodes.v;
  // Marked as fired so that arriving rows never queue it as a task; this thread runs the merge
  // itself.
  e->fired = 1;
  // Registered before any source is created, because a source may send rows as soon as its server
  // has fired it.
  reg_ejector(e);
  isrc_req::BldEjReg reg{e};
  // The source at index 0 feeds input 1, which the merge reads as run 0. If a creation fails
  // midway, reg ends the sources already started.
  for (size_t i = 0; i < sources.size(); i++) {
    const IsrcSource& s = sources[i];
    rpc_cre_isrc_scan_ej(nullptr, s.node, PE{my_node_id(), 0}, a.tid, s.unit, static_cast<int>(i) + 1, k,
                         exprs.data(), types.data(), s.stores.data(), static_cast<int>(s.stores.size()));
  }
  e->build_index();
}

void register_isrc_req() { set_rpc_service(RPC_CRE_ISRC_SCAN_EJ, isrc_req::serve_isrc); }
