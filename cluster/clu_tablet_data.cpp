// Column samples and cache warming on the node that holds the stores (see
// clu_tablet_data.h): the servers run the index-source scan and the
// external sort there, the clients are the catalog's entries of
// g_tablet_data_net.
#include "cluster/clu_tablet_data.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "catalog/cata_tablet_net.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_idx_pick.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_served_scan.h"
#include "cluster/clu_unit_scan.h"
#include "exec/sample_scan.h"
#include "exec/sort.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/buffer_cache.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "types/qvvar.h"
#include "types/ttype.h"

using namespace pipe_serve;

// Named: the unity build puts this file beside others with file-local names.
namespace tabletdata {
namespace {

// Refuses a negative or too large count before any caller sizes a vector with it, so a bad request
// cannot cause a huge allocation. Zero is accepted and gives an empty store list.
int32_t read_store_count(RpcPipe* p) {
  auto m = read_val<int32_t>(p);
  if (m < 0 || m > TABLET_DATA_STORES_MAX) bad_request();
  return m;
}

// The sort of one column's values by its type's comparison, freed with
// the request however it ends.
class ValueSort {
 public:
  // The type is checked before anything is allocated, because the destructor does not run when a
  // constructor throws. The comparison is copied into the key, so compare() hands out the very
  // function the sort orders by.
  explicit ValueSort(int32_t type) {
    TType* t = sys_type_by_id(type);
    if (!t || !t->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, t && t->name ? t->name : "?");
    key_ = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    key_->column = -1;
    key_->direction = 1;
    key_->type_id = static_cast<TypeID>(type);
    key_->compare = t->compare;
    s_ = create_sort(curr_mem(), SORT_DATA, false);
    s_->keys = key_;
  }
  ~ValueSort() { delete_sort(s_); }
  ValueSort(const ValueSort&) = delete;
  ValueSort& operator=(const ValueSort&) = delete;
  Sort* get() const { return s_; }
  CmpFn compare() const { return key_->compare; }

 private:
  CmpItem* key_;
  Sort* s_;
};

// The cell is only a view of v's bytes, so v has to live until the send returns. Without a value
// the zeroed cell goes out as it is, and the client turns its absence into has_min or has_max
// being false.
void send_extreme(RpcPipe* p, bool has, const std::string& v) {
  QVVar c{};
  if (has) var_set_view(&c, v.data(), static_cast<uint32_t>(v.size()));
  std::vector<uint8_t> img;
  put_wire_cell(img, &c);
  rpc_send(p, img.data(), img.size());
}

// Reads the request in exactly the order rpc_analyze_tablets writes it. The answer is the smallest
// and the largest sampled value as two cells, then the sampled values in sort order, each with a
// u16 length, ended by a zero length. Unlike send_sorted_items it sends no count first. Nothing is
// answered until scan and sort are done, so an error in either comes before the first reply byte.
void svc_analyze_tablets(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  curr_thd()->ws_counter = 0;
  // One target and one zeroed slot behind it; the scan below is told of a single target.
  auto** targets = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * 2));
  targets[0] = rpc_read_eval(p);
  if (!targets[0]) bad_request();
  auto type = read_val<int32_t>(p);
  auto step = read_val<int32_t>(p);
  int32_t m = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(m));
  for (uint32_t& s : stores) s = read_val<uint32_t>(p);
  ValueSort sort(type);
  CmpFn cmp = sort.compare();
  // The sign of the step is dropped, and the widening comes first because the absolute value of
  // the smallest int32 does not fit in 32 bits. With 0 no row is sampled, though the stores are
  // still scanned to the end.
  int64_t every = std::llabs(static_cast<long long>(step));
  bool has = false;
  std::string lo, hi;
  {
    auto* scan = build_in<UISrcScan>(scope.mem(), targets, 1, static_cast<Eval*>(nullptr));
    ServedScan run(scan);
    // The row number runs on across stores. With a step of 3 and two stores of 5 rows, rows 3, 6
    // and 9 are taken: the third of the first store, then the first and fourth of the second.
    int64_t row = 0;
    for (uint32_t store : stores) {
      scan->set_target(run.ws(), my_node_id(), store);
      scan->begin(run.ws());
      while (scan->next(run.ws())) {
        row++;
        // The row was counted before its value is looked at, so a sampled row whose value is
        // skipped below is not replaced by the next one.
        if (every == 0 || row % every != 0) continue;
        const QVVar* v = var_deref(&scan->region(run.ws())->out_row[0]);
        // A value held as an object has no bytes of its own to compare.
        if (!var_present(v) || (v->len & VAR_OBJECT)) continue;
        uint32_t len = var_len(v);
        // An empty value has to be left out, since a length of zero is the end mark of the list on
        // the wire.
        if (len == 0) continue;
        if (len > SORT_ITEM_MAX) qv_raise(ERR_ERROR, err::SORT_OBJ_OVERSIZE);
        const char* b = static_cast<const char*>(var_bytes(v));
        int n = static_cast<int>(len);
        // The first value becomes both extremes. After that lo is never above hi, so a value below
        // lo need not be compared with hi. Both are copies, because the scan moves on to other
        // rows.
        if (!has) {
          lo.assign(b, len);
          hi.assign(b, len);
          has = true;
        } else if (cmp(b, n, lo.data(), static_cast<int>(lo.size())) < 0) {
          lo.assign(b, len);
        } else if (cmp(b, n, hi.data(), static_cast<int>(hi.size())) > 0) {
          hi.assign(b, len);
        }
        sort_add_data(sort.get(), static_cast<uint16_t>(len), b);
      }
      scan->stop(run.ws());
    }
  }
  do_sort(sort.get());
  send_extreme(p, has, lo);
  send_extreme(p, has, hi);
  sort_begin(sort.get());
  int len = 0;
  int64_t walked = 0;
  while (char* item = sort_next_data(sort.get(), &len)) {
    // Sending a long list can take a while, so a cancel is looked for once every SORT_POLL_ITEMS
    // items rather than at each one.
    if (++walked % SORT_POLL_ITEMS == 0) poll_sort_cancel(sort.get());
    send_val<uint16_t>(p, static_cast<uint16_t>(len));
    rpc_send(p, item, static_cast<size_t>(len));
  }
  send_val<uint16_t>(p, 0);
}

// The sorted items of one column, their count first, ended by the end mark.
void send_sorted_items(RpcPipe* p, Sort* s) {
  do_sort(s);
  // The total is sent after do_sort and before the first item, where read_column_lists expects it.
  send_val<uint64_t>(p, static_cast<uint64_t>(s->total));
  sort_begin(s);
  int len = 0;
  int64_t walked = 0;
  while (char* item = sort_next_data(s, &len)) {
    if (++walked % SORT_POLL_ITEMS == 0) poll_sort_cancel(s);
    send_val<uint16_t>(p, static_cast<uint16_t>(len));
    rpc_send(p, item, static_cast<size_t>(len));
  }
  send_val<uint16_t>(p, 0);
}

// A present value's bytes to sample: false for an absent or empty one, or
// one held as an object.
bool sample_bytes(const QVVar* v, const char*& b, uint32_t& len) {
  // On success b points at the value's own bytes, so it must be used before the scan moves to the
  // next row. On false b is left unset and the caller must not read it.
  v = var_deref(v);
  if (!var_present(v) || (v->len & VAR_OBJECT)) return false;
  len = var_len(v);
  if (len == 0) return false;
  if (len > SORT_ITEM_MAX) qv_raise(ERR_ERROR, err::SORT_OBJ_OVERSIZE);
  b = static_cast<const char*>(var_bytes(v));
  return true;
}

// One scan feeds a separate sort for each column, and the lists are answered in the order the
// columns were asked for. With no columns the request is still read to its end, but nothing is
// scanned and the answer is empty.
void svc_auto_analyze_tablets(RpcPipe* p) {
  ServeScope scope;
  curr_thd()->ws_counter = 0;
  read_charset(p);
  auto n = read_val<int32_t>(p);
  if (n < 0 || n > TABLET_DATA_COLS_MAX) bad_request();
  std::vector<int32_t> types(static_cast<size_t>(n));
  for (int32_t& t : types) t = read_val<int32_t>(p);
  auto** columns = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++)
    if (!(columns[i] = rpc_read_eval(p))) bad_request();
  auto sample = read_val<int32_t>(p);
  auto mode = read_val<int32_t>(p);
  int32_t m = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(m));
  for (uint32_t& s : stores) s = read_val<uint32_t>(p);
  // Held by pointer because a ValueSort can be neither copied nor moved. If a later type is
  // refused, the sorts already built are freed with the vector.
  std::vector<std::unique_ptr<ValueSort>> sorts;
  for (int32_t t : types) sorts.push_back(std::make_unique<ValueSort>(t));
  if (n > 0) {
    // Any mode other than SAMPLE_ROWS is taken as SAMPLE_BLOCKS; an unknown one is not refused.
    auto* scan = build_in<UASrcScan>(scope.mem(), columns, n, sample, mode == SAMPLE_ROWS ? SAMPLE_ROWS : SAMPLE_BLOCKS);
    ServedScan run(scan);
    for (uint32_t store : stores) {
      scan->set_target(run.ws(), my_node_id(), store);
      scan->begin(run.ws());
      while (scan->next(run.ws())) {
        const QVVar* out = scan->region(run.ws())->out_row;
        for (int i = 0; i < n; i++) {
          const char* b;
          uint32_t len;
          // Each column is judged by itself, so a row may add to some lists and not to others, and
          // the lists can differ in length.
          if (sample_bytes(&out[i], b, len)) sort_add_data(sorts[static_cast<size_t>(i)]->get(), static_cast<uint16_t>(len), b);
        }
      }
      scan->stop(run.ws());
    }
  }
  // Each list is sorted just before it is sent, so an error while sorting a later column comes
  // after earlier lists have already gone out.
  for (auto& s : sorts) send_sorted_items(p, s->get());
}

void svc_idx_analyze_tablets(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto keys = read_val<int32_t>(p);
  auto n = read_val<int32_t>(p);
  // At least one key column is needed and no more columns may be sampled than the key has. Each
  // position is then checked to lie from 0 to keys - 1.
  if (keys < 1 || keys > IDX_SAMPLE_KEYS_MAX || n < 0 || n > keys) bad_request();
  std::vector<int32_t> pos(static_cast<size_t>(n)), types(static_cast<size_t>(n));
  for (int32_t& k : pos) {
    k = read_val<int32_t>(p);
    if (k < 0 || k >= keys) bad_request();
  }
  for (int32_t& t : types) t = read_val<int32_t>(p);
  auto mode = read_val<int32_t>(p);
  // The value is not used, but its four bytes must be taken, or the flag and the store count after
  // it would be read from the wrong place.
  read_val<int32_t>(p);  // reserved
  auto all = read_val<uint8_t>(p);
  if (all > 1) bad_request();
  int32_t m = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(m));
  for (uint32_t& s : stores) s = read_val<uint32_t>(p);
  std::vector<std::unique_ptr<ValueSort>> sorts;
  // Only the low seven bits choose the comparison: 0x81 sorts as type 1. The unmasked types still
  // go to analyze_idx_store.
  for (int32_t t : types) sorts.push_back(std::make_unique<ValueSort>(t & 0x7F));
  for (uint32_t store : stores)
    analyze_idx_store(store, keys, n, pos.data(), types.data(), mode, all != 0,
                      [&](int k, const uint8_t* b, int len) {
                        if (len > SORT_ITEM_MAX) qv_raise(ERR_ERROR, err::SORT_OBJ_OVERSIZE);
                        // k is the place in the requested list, not the key position. With
                        // positions 2 and 0, values of key column 2 go to sort 0.
                        sort_add_data(sorts[static_cast<size_t>(k)]->get(), static_cast<uint16_t>(len),
                                      reinterpret_cast<const char*>(b));
                      });
  for (auto& s : sorts) send_sorted_items(p, s->get());
}

// ---- Preloading

void svc_preload_store_block(RpcPipe* p) {
  // Splits the stores into lists, queues one task for each and answers the number of tasks. It
  // does not wait for them, so the answer says nothing about blocks read.
  ServeScope scope;
  int32_t m = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(m));
  for (uint32_t& s : stores) s = read_val<uint32_t>(p);
  std::vector<int> sizes = preload_task_sizes(m);
  size_t at = 0;
  for (int k : sizes) {
    // The list outlives this request, so it comes from g_mem and not from the request's memory.
    // The extra zeroed entry is the end mark preload_block stops at; a store id of 0 inside the
    // list would end it early.
    auto* list = static_cast<uint32_t*>(mc_alloc0(g_mem, sizeof(uint32_t) * static_cast<size_t>(k + 1)));
    if (k > 0) memcpy(list, stores.data() + at, sizeof(uint32_t) * static_cast<size_t>(k));
    at += static_cast<size_t>(k);
    try {
      // Once this returns the list belongs to the task, which frees it. If it throws, the list is
      // still ours and is freed here; tasks queued before it stay queued.
      preload_queue_task(list);
    } catch (...) {
      mc_free(list);
      throw;
    }
  }
  send_val<int32_t>(p, static_cast<int32_t>(sizes.size()));
}

void preload_task(void* data) { preload_block(static_cast<uint32_t*>(data)); }

void queue_at_head(uint32_t* stores) { add_task(TASK_PRELOAD, stores, TASK_PRIO_HEAD); }

// Atomic because several preload tasks may count at the same time.
std::atomic<int64_t> preloaded{0};

}  // namespace
}  // namespace tabletdata


// A pointer, so that the way of queueing can be exchanged. Whatever is set here takes over the
// list when it returns normally and must leave it alone when it throws.
void (*preload_queue_task)(uint32_t* stores) = tabletdata::queue_at_head;

int64_t preloaded_block_count() { return tabletdata::preloaded.load(); }

// Up to four stores get a task each, more are shared among four, and the last task takes the
// remainder: 10 gives 2, 2, 2, 4 and 7 gives 1, 1, 1, 4. Zero or less gives one task of size 0, so
// back() always has an element.
std::vector<int> preload_task_sizes(int m) {
  int t = m < 1 ? 1 : m < 5 ? m : 4;
  std::vector<int> sizes(static_cast<size_t>(t), m > 0 ? m / t : 0);
  sizes.back() = m > 0 ? m - (m / t) * (t - 1) : 0;
  return sizes;
}

// Takes over the zero-ended list and frees it on every way out. Only block 1 of each store is
// read.
void preload_block(uint32_t* stores) {
  struct Owned {
    uint32_t* p;
    ~Owned() { mc_free(p); }
  } owned{stores};
  try {
    for (const uint32_t* s = stores; *s; s++) {
      Store* st = get_store(*s);
      // Caught at the end of this same function, so a store that cannot be had ends this list
      // without failing the task.
      if (!st) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      // Read into the cache: the latch is let go at once, the block unchanged.
      unlock_buff(latch_store_blk(st, 1, LOCK_S), REUSE_LATER);
      tabletdata::preloaded++;
    }
  } catch (const QVEx& e) {
    // Warming only: the rest of this list is left, the other tasks go on.
    reg_sys_trace("PRELOAD", "store block preload ended (err %d)", e.err_no);
  }
}

namespace clu {

// The items of one sample list; 1138 for one longer than a sort item.
void read_sample_items(RpcPipe* p, std::vector<uint8_t>& buf, const std::function<void(const uint8_t*, int)>& item) {
  // The buffer is reused for each item, so the callback must copy any bytes it wants to keep. The
  // length is checked before the buffer grows.
  for (;;) {
    auto len = read_val<uint16_t>(p);
    if (len == 0) break;
    if (len > SORT_ITEM_MAX) bad_request();
    buf.resize(len);
    rpc_read(p, buf.data(), len);
    item(buf.data(), len);
  }
}

// The sends follow the order in which svc_analyze_tablets reads; a change on one side needs the
// same change on the other.
void rpc_analyze_tablets(uint16_t node, Eval* column, int32_t type, int32_t step, const uint32_t* stores, int n,
                         TabletSample& out, const std::function<void(const uint8_t* bytes, int len)>& item) {
  OpenPipe pipe(node, RPC_ANALYZE_TABLETS);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  rpc_send_eval(nullptr, p, column, true);
  send_val<int32_t>(p, type);
  send_val<int32_t>(p, step);
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<uint32_t>(p, stores[i]);
  // The request has to be on its way before the first read, or both sides would wait for each
  // other.
  rpc_flush(p);
  for (int k = 0; k < 2; k++) {
    QVVar c{};
    get_wire_cell(p, &c);
    bool has = var_present(&c);
    // The bytes are copied out before var_release gives up the cell that holds them.
    std::string v = has ? std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c)) : std::string();
    var_release(&c);
    (k == 0 ? out.has_min : out.has_max) = has;
    (k == 0 ? out.min : out.max) = std::move(v);
  }
  std::vector<uint8_t> buf;
  read_sample_items(p, buf, item);
  pipe.stop();
}

// The answer of 54 and 55: per column its count and its sample list.
std::vector<int64_t> read_column_lists(RpcPipe* p, int n,
                                       const std::function<void(int col, const uint8_t* bytes, int len)>& item) {
  std::vector<int64_t> counts(static_cast<size_t>(n));
  std::vector<uint8_t> buf;
  for (int i = 0; i < n; i++) {
    auto c = read_val<uint64_t>(p);
    // Checked so that the cast to a signed count cannot turn negative. The count returned is the
    // one the server announced; it is not compared with the number of items that follow.
    if (c > static_cast<uint64_t>(INT64_MAX)) bad_request();
    counts[static_cast<size_t>(i)] = static_cast<int64_t>(c);
    read_sample_items(p, buf, [&](const uint8_t* b, int len) { item(i, b, len); });
  }
  return counts;
}

// All types go before the first column expression, as the server reads them in two separate loops.
// The item callback gets the column's place in these arrays.
std::vector<int64_t> rpc_auto_analyze_tablets(uint16_t node, int n, const int32_t* types, Eval** columns,
                                              int32_t sample, int32_t mode, const uint32_t* stores, int count,
                                              const std::function<void(int col, const uint8_t* bytes, int len)>& item) {
  OpenPipe pipe(node, RPC_AUTO_ANALYZE_TABLETS);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<int32_t>(p, types[i]);
  for (int i = 0; i < n; i++) rpc_send_eval(nullptr, p, columns[i], true);
  send_val<int32_t>(p, sample);
  send_val<int32_t>(p, mode);
  send_val<int32_t>(p, count);
  for (int i = 0; i < count; i++) send_val<uint32_t>(p, stores[i]);
  rpc_flush(p);
  std::vector<int64_t> counts = read_column_lists(p, n, item);
  pipe.stop();
  return counts;
}

// The key positions count from 0. The types are sent whole, including bits above the low seven
// that the server masks off for its sorts.
std::vector<int64_t> rpc_idx_analyze_tablets(uint16_t node, int key_columns, int n, const int32_t* key_positions,
                                             const int32_t* types, int32_t page_mode, int32_t reserved, bool all,
                                             const uint32_t* stores, int count,
                                             const std::function<void(int col, const uint8_t* bytes, int len)>& item) {
  OpenPipe pipe(node, RPC_IDX_ANALYZE_TABLETS);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<int32_t>(p, key_columns);
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<int32_t>(p, key_positions[i]);
  for (int i = 0; i < n; i++) send_val<int32_t>(p, types[i]);
  send_val<int32_t>(p, page_mode);
  send_val<int32_t>(p, reserved);
  send_val<uint8_t>(p, all ? 1 : 0);
  send_val<int32_t>(p, count);
  for (int i = 0; i < count; i++) send_val<uint32_t>(p, stores[i]);
  rpc_flush(p);
  std::vector<int64_t> counts = read_column_lists(p, n, item);
  pipe.stop();
  return counts;
}

// Returns the number of tasks queued on the node, not of stores or blocks: 10 stores give 4, and
// an empty list gives 1. The blocks may still be unread when it returns.
int32_t rpc_preload_store_block(uint16_t node, const uint32_t* stores, int n) {
  OpenPipe pipe(node, RPC_PRELOAD_STORE_BLOCK);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<uint32_t>(p, stores[i]);
  rpc_flush(p);
  auto t = read_val<int32_t>(p);
  pipe.stop();
  return t;
}

}  // namespace clu

// The preload service and the handler of its task belong together: the service only queues, and
// the handler does the reading and frees the list.
void register_tablet_data_calls() {
  set_rpc_service(RPC_ANALYZE_TABLETS, tabletdata::svc_analyze_tablets);
  set_rpc_service(RPC_AUTO_ANALYZE_TABLETS, tabletdata::svc_auto_analyze_tablets);
  set_rpc_service(RPC_IDX_ANALYZE_TABLETS, tabletdata::svc_idx_analyze_tablets);
  set_rpc_service(RPC_PRELOAD_STORE_BLOCK, tabletdata::svc_preload_store_block);
  set_task_handler(TASK_PRELOAD, tabletdata::preload_task);
  register_idx_pick_calls();
}

// Sets the client side only; the node that is called needs the services of
// register_tablet_data_calls.
void fill_tablet_data_net() {
  g_tablet_data_net.analyze_tablets = clu::rpc_analyze_tablets;
  g_tablet_data_net.preload_store_blocks = clu::rpc_preload_store_block;
  g_tablet_data_net.auto_analyze_tablets = clu::rpc_auto_analyze_tablets;
  g_tablet_data_net.idx_analyze_tablets = clu::rpc_idx_analyze_tablets;
  fill_idx_pick_net();
}
