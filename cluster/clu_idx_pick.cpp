// Index-build data picked where the rows are (see clu_idx_pick.h): the
// server runs the index-source scan over the listed stores, takes each
// row's key values or splits its text, and sorts them in an external sort.
#include "cluster/clu_idx_pick.h"

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_served_scan.h"
#include "exec/sort.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/kill_point.h"
#include "server/qv_assert.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/bitmap_index.h"
#include "storage/ft_index.h"
#include "storage/ft_split.h"
#include "storage/ft_voc.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Picks index-build data on the node that holds the rows and streams it, sorted, to the node that
// builds the index. On the serving side a request is read field by field, a scan over the listed
// stores fills one sort, and the sorted rows go out as length-prefixed frames closed by a zero
// length. Key requests sort the scanned values themselves, while text requests first split each
// value into word items. The client functions write the fields in the order the services read
// them, so both ends must change together. The hooks wrap an open pipe in a heap object that lives
// until the end mark or an abort.
static_assert(IDX_PICK_KEYS_MAX == KEY_PICK_COLUMNS_MAX);

using namespace pipe_serve;

// Named: the unity build puts this file beside others with file-local names.
namespace idxpick {
namespace {

// Copies the eight bytes out because a position inside a packed row need not be aligned for a
// direct 64-bit load.
int64_t pos_of(const void* p) {
  int64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Compares instead of subtracting, since the difference of two distant 64-bit positions could
// overflow. The lengths are ignored, so both sides must hold eight bytes.
int long_cmp(const void* a, int, const void* b, int) {
  int64_t x = pos_of(a), y = pos_of(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The text of the scan's first target: the value's bytes, or a large
// object's content read into hold.
bool value_text(bool lob, const QVVar* v, QVVar& hold, const char*& p, int& len) {
  v = var_deref(v);
  if (!var_present(v)) return false;
  if (!lob) {
    p = static_cast<const char*>(var_bytes(v));
    len = static_cast<int>(var_len(v));
    return len > 0;
  }
  const Blob* h = lob_of(v);
  if (!h) return false;
  // An inline object is passed with its content, so a len of 100 gives 108 bytes; for other kinds
  // the Blob structure alone is passed.
  return lob_text(reinterpret_cast<const uint8_t*>(h), lob_kind(h) == LOB_INLINE ? 8 + h->len : sizeof(Blob), hold, p,
                  len);
}

// Deletes the sort on each way out of a service, including an error raised in the middle of a scan
// or a send.
struct SortOwner {
  Sort* s;
  ~SortOwner() { delete_sort(s); }
};

int32_t read_store_list(RpcPipe* p, std::vector<uint32_t>& stores) {
  auto m = read_val<int32_t>(p);
  // Checked before the resize, so a damaged count cannot ask for more than 1 << 20 entries, which
  // is 4 MiB. A count of 0 is accepted and leads to a stream holding just the end mark.
  if (m < 0 || m > IDX_PICK_STORES_MAX) bad_request();
  stores.resize(static_cast<size_t>(m));
  for (uint32_t& s : stores) s = read_val<uint32_t>(p);
  return m;
}

void send_sorted_rows(RpcPipe* p, Sort* s) {
  walk_sorted_rows(s, [p](const SRow* r, int n) {
    auto len = static_cast<uint16_t>(n);
    send_val<uint16_t>(p, len);
    rpc_send(p, r, len);
  });
  send_val<uint16_t>(p, 0);
}

// The read order mirrors rpc_pick_idx_data. The sort is made as soon as the types are known, so an
// unusable type is refused before any expression is read.
void svc_pick_idx_data(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto n = read_val<int32_t>(p);
  if (n < 1 || n > IDX_PICK_KEYS_MAX) bad_request();
  std::vector<uint32_t> types(static_cast<size_t>(n));
  for (uint32_t& type : types) type = read_val<uint32_t>(p);
  SortOwner sort{new_key_sort(n, types.data())};
  curr_thd()->ws_counter = 0;
  // One slot more than there are keys: with n = 2, slots 0 and 1 are the key columns and slot 2 is
  // the row position.
  auto** targets = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(n + 1)));
  for (int i = 0; i <= n; i++)
    if (!(targets[i] = rpc_read_eval(p))) bad_request();
  // Unlike a target, the filter may come back null; the client functions here send a null
  // expression in its place.
  Eval* filter = rpc_read_eval(p);
  std::vector<uint32_t> stores;
  read_store_list(p, stores);
  {
    // The block ends the served scan before the first frame is sent, so no scan stays open while
    // the client takes its time reading.
    auto* scan = build_in<UISrcScan>(scope.mem(), targets, n + 1, filter);
    ServedScan run(scan);
    sort_store_rows(sort.s, scan, run.ws(), stores.data(), static_cast<int>(stores.size()), n);
  }
  send_sorted_rows(p, sort.s);
}

void svc_pick_ftidx_data(RpcPipe* p) {
  ServeScope scope;
  FtPickHead head;
  rpc_read(p, &head, sizeof head);
  use_charset(head.cset);
  // The name length is bounded here because it sizes the string allocated next.
  if (head.n != 1 || head.lob > 1 || head.voc_len < 0 || head.voc_len > VOC_MAX_NAME) bad_request();
  std::string name(static_cast<size_t>(head.voc_len), '\0');
  // The name is read by its length and may therefore contain a zero byte. The memchr test below
  // refuses that, as voc_name_ok gets a C string and would see just the part before it.
  if (head.voc_len > 0) rpc_read(p, name.data(), name.size());
  auto word_len = read_val<int32_t>(p);
  // A plain name only: it becomes part of a file name under the folder.
  if (head.voc_len > 0 && (memchr(name.data(), 0, name.size()) || !voc_name_ok(name.c_str()))) bad_request();
  // Stays null when no vocabulary was named, and the splitting below then goes by word_len
  // instead.
  const VocableTable* voc = nullptr;
  if (head.voc_len > 0 && !(voc = load_vocable_table(name.c_str()))) qv_raise0();
  curr_thd()->ws_counter = 0;
  auto** targets = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * 2));
  for (int i = 0; i < 2; i++)
    if (!(targets[i] = rpc_read_eval(p))) bad_request();
  Eval* filter = rpc_read_eval(p);
  std::vector<uint32_t> stores;
  read_store_list(p, stores);
  auto* keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * 2));
  // The keys are linked: the word decides first, and rows with the same word fall through to
  // keys[1], the position.
  keys[0] = CmpItem{&keys[1], 0, 1, static_cast<TypeID>(TYPE_CHAR), word_item_cmp, 0};
  keys[1] = CmpItem{nullptr, 1, 1, static_cast<TypeID>(TYPE_BIGINT), long_cmp, 0};
  SortOwner sort{create_sort(curr_mem(), SORT_SROW, false)};
  sort.s->keys = keys;
  {
    auto* scan = build_in<UISrcScan>(scope.mem(), targets, 2, filter);
    ServedScan run(scan);
    std::vector<uint8_t> item;
    for (uint32_t store : stores) {
      scan->set_target(run.ws(), my_node_id(), store);
      scan->begin(run.ws());
      while (scan->next(run.ws())) {
        const QVVar* out = scan->region(run.ws())->out_row;
        // Declared outside the try so that the catch block can release it too; without that, an
        // error while splitting would leak what was read into it.
        QVVar hold{};
        try {
          const char* text;
          int len;
          if (value_text(head.lob != 0, &out[0], hold, text, len)) {
            WordList wl = voc ? split_text_by_voc_tab(text, len, voc, VOC_INDEX_MODE, true)
                              : split_text_by_len(text, len, word_len);
            for (const Word& w : wl.words) {
              // Words no index holds are left here.
              if (!ft_usable_word(w)) continue;
              put_word_item(item, w.count, w.text, static_cast<uint16_t>(w.length));
              // cells[0] is a view of item, whose bytes the next word overwrites, so each row must
              // be added before the loop moves on.
              QVVar cells[2]{};
              var_set_view(&cells[0], item.data(), static_cast<uint32_t>(item.size()));
              cells[1] = *var_deref(&out[1]);
              sort_add_srow(sort.s, cells, 2);
            }
          }
        } catch (...) {
          var_release(&hold);
          throw;
        }
        var_release(&hold);
      }
      scan->stop(run.ws());
    }
  }
  send_sorted_rows(p, sort.s);
}

// State of one open word stream: the pipe and the last decoded row, which the items handed out
// point into.
struct PickPipe {
  RpcPipe* p;
  FtPickRow row;
};

// The wrapper is allocated after the request went out, so an error while opening leaves no stream
// to abort. The result goes to next_hook until that returns false, or to abort_hook.
void* open_hook(uint16_t node, Table* t, int column, bool lob, const char* vocabulary, int word_len,
                const uint32_t* stores, int n) {
  MemCtx* m = curr_mem();
  Eval* text = make_field_val(m, t, column, t->charset_id, t->charset_id);
  Eval* pos = make_field_val(m, t, PC_ROWPOS, 0, 0);
  RpcPipe* p = clu::rpc_pick_ftidx_data(node, static_cast<int32_t>(t->charset_id), text, pos, lob, vocabulary,
                                        word_len, stores, n);
  return new PickPipe{p, {}};
}

// A stream that raises stays for abort_hook.
bool next_hook(void* stream, FtPickItem& out) {
  auto* s = static_cast<PickPipe*>(stream);
  // At the end mark read_ft_pick has already stopped the pipe, so just the wrapper is left to
  // delete. The stream pointer is dead afterwards and must not reach abort_hook.
  if (!clu::read_ft_pick(s->p, s->row)) {
    delete s;
    return false;
  }
  // Points into the stream's own row, so the word is valid until the next call on this stream.
  out.word = reinterpret_cast<const uint8_t*>(s->row.word.data());
  out.len = static_cast<int>(s->row.word.size());
  out.count = s->row.count;
  out.pos = s->row.pos;
  return true;
}

void abort_hook(void* stream) {
  std::unique_ptr<PickPipe> s(static_cast<PickPipe*>(stream));
  // The pipe is null here when rpc_stop itself raised at the end mark, because the reader clears
  // the pointer before stopping. Then the wrapper alone is freed.
  if (s->p) rpc_abort(s->p);
}

// State of one open key stream. The cells are views into buf, and both are reused for each row.
struct KeyPipe {
  RpcPipe* p;
  int k;
  std::vector<uint8_t> buf;
  std::vector<QVVar> cells;
};

void* open_keys_hook(uint16_t node, Table* t, int k, const int* columns, const uint8_t* types, const uint32_t* stores,
                     int n) {
  MemCtx* m = curr_mem();
  // Holds the k key columns and, in slot k, the row position, the layout the service expects.
  auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(k + 1)));
  std::vector<uint32_t> ids(static_cast<size_t>(k));
  for (int i = 0; i < k; i++) {
    targets[i] = make_field_val(m, t, columns[i], t->charset_id, t->charset_id);
    // Widens the one-byte type id to the u32 the request carries.
    ids[i] = types[i];
  }
  targets[k] = make_field_val(m, t, PC_ROWPOS, 0, 0);
  RpcPipe* p = clu::rpc_pick_idx_data(node, static_cast<int32_t>(t->charset_id), k, targets, ids.data(), stores, n);
  return new KeyPipe{p, k, {}, std::vector<QVVar>(static_cast<size_t>(k + 1))};
}

// Hands out the stream's own cells, so the values last until the next call. The position is taken
// from cell k, which key_row_cells has checked to be present and eight bytes long.
bool next_keys_hook(void* stream, const QVVar*& values, int64_t& pos) {
  auto* s = static_cast<KeyPipe*>(stream);
  if (!clu::read_idx_pick(s->p, s->k, s->buf, s->cells.data())) {
    delete s;
    return false;
  }
  values = s->cells.data();
  pos = pos_of(var_bytes(&s->cells[static_cast<size_t>(s->k)]));
  return true;
}

void abort_keys_hook(void* stream) {
  std::unique_ptr<KeyPipe> s(static_cast<KeyPipe*>(stream));
  if (s->p) rpc_abort(s->p);
}

}  // namespace
}  // namespace idxpick


Sort* new_key_sort(int n, const uint32_t* types) {
  if (n < 1 || n > IDX_PICK_KEYS_MAX) bad_request();
  // The keys, then the row position: equal keys reach the builder in the
  // order its index keeps them, so that it merges the stream unsorted again.
  auto* keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * static_cast<size_t>(n + 1)));
  // Each key links to the next, so n = 2 gives the chain 0, 1, 2, with the position as the last
  // link.
  for (int i = 0; i < n; i++) {
    uint32_t type = types[i];
    TType* t = type < 48 || type == TYPE_REFCUR ? sys_type_by_id(static_cast<int32_t>(type)) : nullptr;
    if (!t) bad_request();
    if (!t->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, t->name ? t->name : "?");
    keys[i] = CmpItem{&keys[i + 1], i, 1, static_cast<TypeID>(type), t->compare, 0};
  }
  keys[n] = CmpItem{nullptr, n, 1, static_cast<TypeID>(TYPE_BIGINT), idxpick::long_cmp, 0};
  Sort* s = create_sort(curr_mem(), SORT_SROW, false);
  s->keys = keys;
  s->flags |= SORT_TEXT_IMAGES;
  return s;
}

void walk_sorted_rows(Sort* s, const std::function<void(const SRow* row, int len)>& fn) {
  do_sort(s);
  sort_begin(s);
  int64_t walked = 0;
  while (SRow* r = sort_next_row(s)) {
    // Lets a cancelled statement stop during a long walk, at the cost of one check per
    // SORT_POLL_ITEMS rows.
    if (++walked % SORT_POLL_ITEMS == 0) poll_sort_cancel(s);
    // Tests kill the node here: a stream cut short after each 1024 rows.
    if ((walked & 1023) == 0) kill_point("idx_pick_rows_sent");
    fn(r, static_cast<int>(srow_len(r)));
  }
}

// Rows of all m stores go into the same sort, so the later walk yields one ascending run across
// them instead of one run per store. The scan is pointed at a store before it begins and stopped
// before it moves to the next.
void sort_store_rows(Sort* s, UISrcScan* scan, char* ws, const uint32_t* stores, int m, int n) {
  for (int i = 0; i < m; i++) {
    scan->set_target(ws, my_node_id(), stores[i]);
    scan->begin(ws);
    while (scan->next(ws)) sort_add_srow(s, scan->region(ws)->out_row, n + 1);
    scan->stop(ws);
  }
}

int64_t key_row_cells(const uint8_t* row, int len, int n, QVVar* cells) {
  // The check must come first, as pick_row_cells follows the row's offsets without testing them.
  check_pick_row(row, len, n + 1);
  pick_row_cells(row, n + 1, cells);
  // The row position: a present 8-byte value.
  if (!var_present(&cells[n]) || var_len(&cells[n]) != 8) bad_request();
  return idxpick::pos_of(var_bytes(&cells[n]));
}

// Replaces whatever out held, so one buffer can serve many words. A word "ab" seen 3 times becomes
// 6 bytes: count 3, length 2, then the two letters.
void put_word_item(std::vector<uint8_t>& out, uint16_t count, const char* word, uint16_t len) {
  out.resize(FT_WORD_ITEM_HEAD + static_cast<size_t>(len));
  memcpy(out.data(), &count, 2);
  memcpy(out.data() + 2, &len, 2);
  if (len) memcpy(out.data() + FT_WORD_ITEM_HEAD, word, len);
}

// Skips both heads, so the occurrence count never affects the order. For "ab" and "abc" the two
// common bytes are equal and the shorter length gives -1. Both items must be at least
// FT_WORD_ITEM_HEAD bytes long.
int word_item_cmp(const void* a, int alen, const void* b, int blen) {
  const auto* x = static_cast<const uint8_t*>(a) + FT_WORD_ITEM_HEAD;
  const auto* y = static_cast<const uint8_t*>(b) + FT_WORD_ITEM_HEAD;
  int lx = alen - FT_WORD_ITEM_HEAD, ly = blen - FT_WORD_ITEM_HEAD;
  int c = memcmp(x, y, static_cast<size_t>(lx < ly ? lx : ly));
  if (c) return c < 0 ? -1 : 1;
  return lx < ly ? -1 : lx > ly ? 1 : 0;
}

void check_pick_row(const uint8_t* row, int len, int n) {
  if (len < 2) bad_request();
  const auto* r = reinterpret_cast<const SRow*>(row);
  if (srow_col_num(r) != n) bad_request();
  // The header size depends on the column count and on the entry width, two bytes in a wide row
  // and one otherwise, so it can be worked out once the count has matched.
  int h = srow_header_len(n, (srow_head(r) & SROW_WIDE) ? 2 : 1);
  if (len < h) bad_request();
  // Entry 0 holds the length of the data after the header, and the two together must fill the
  // frame exactly.
  int d = srow_entry(r, 0);
  if (h + d != len) bad_request();
  // The other entries may not step back or pass the data's end. With d = 10, entries 4 and 7 pass,
  // while 4 followed by 3 is refused, as it would give a column a negative length.
  for (int i = 1, at = 0; i < n; i++) {
    int e = srow_entry(r, i);
    if (e < at || e > d) bad_request();
    at = e;
  }
}

// Expects a row that check_pick_row accepted, and the row's bytes must outlive the cells. A NULL
// column leaves its cell absent, while an empty value becomes a present view of length 0.
void pick_row_cells(const uint8_t* row, int n, QVVar* cells) {
  auto* r = reinterpret_cast<SRow*>(const_cast<uint8_t*>(row));
  for (int i = 0; i < n; i++) {
    cells[i] = QVVar{};
    if (srow_is_null(r, i)) continue;
    int len;
    const uint8_t* b = srow_col(r, i, len);
    var_set_view(&cells[i], b, static_cast<uint32_t>(len));
  }
}

void get_ft_pick_row(const uint8_t* row, int len, FtPickRow& out) {
  check_pick_row(row, len, 2);
  const auto* r = reinterpret_cast<const SRow*>(row);
  if (srow_is_null(r, 0) || srow_is_null(r, 1)) bad_request();
  int ilen, plen;
  const uint8_t* item = srow_col(const_cast<SRow*>(r), 0, ilen);
  const uint8_t* pos = srow_col(const_cast<SRow*>(r), 1, plen);
  if (ilen < FT_WORD_ITEM_HEAD || plen != 8) bad_request();
  uint16_t k;
  memcpy(&out.count, item, 2);
  memcpy(&k, item + 2, 2);
  // The length inside the item must agree with the column's own: k = 5 requires a column of 9
  // bytes.
  if (FT_WORD_ITEM_HEAD + k != ilen) bad_request();
  // Copies the word, so the result stays valid after the frame buffer is gone.
  out.word.assign(reinterpret_cast<const char*>(item + FT_WORD_ITEM_HEAD), k);
  out.pos = idxpick::pos_of(pos);
}

namespace clu {

RpcPipe* rpc_pick_idx_data(uint16_t node, int32_t cset, int k, Eval** targets, const uint32_t* types,
                           const uint32_t* stores, int n) {
  // The guard holds the pipe until release(), so an error while the request is being written does
  // not leave it without an owner.
  OpenPipe pipe(node, RPC_PICK_IDX_DATA);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, cset);
  send_val<int32_t>(p, k);
  for (int i = 0; i < k; i++) send_val<uint32_t>(p, types[i]);
  // Runs up to and including k, because the row position follows the key targets.
  for (int i = 0; i <= k; i++) rpc_send_eval(nullptr, p, targets[i], true);
  rpc_send_eval(nullptr, p, nullptr, true);
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<uint32_t>(p, stores[i]);
  rpc_flush(p);
  return pipe.release();
}

bool read_idx_pick(RpcPipe*& p, int k, std::vector<uint8_t>& buf, QVVar* cells) {
  auto len = read_val<uint16_t>(p);
  if (len == 0) {
    // Clears the caller's pointer before stopping, so that if the stop raises, a later abort does
    // not touch the pipe again.
    rpc_stop(std::exchange(p, nullptr));
    return false;
  }
  if (len > SROW_MAX_LEN) bad_request();
  // Reusing the buffer ends the life of the views handed out for the previous row.
  buf.resize(len);
  rpc_read(p, buf.data(), len);
  key_row_cells(buf.data(), len, k, cells);
  return true;
}

RpcPipe* rpc_pick_ftidx_data(uint16_t node, int32_t cset, Eval* text, Eval* pos, bool lob, const char* vocabulary,
                             int32_t word_len, const uint32_t* stores, int n) {
  OpenPipe pipe(node, RPC_PICK_FTIDX_DATA);
  RpcPipe* p = pipe.get();
  // A null vocabulary travels as length 0 with no name bytes; otherwise the name goes without its
  // terminating zero.
  FtPickHead head{cset, 1, static_cast<uint8_t>(lob ? 1 : 0),
                  vocabulary ? static_cast<int32_t>(strlen(vocabulary)) : 0};
  rpc_send(p, &head, sizeof head);
  if (head.voc_len > 0) rpc_send(p, vocabulary, static_cast<size_t>(head.voc_len));
  send_val<int32_t>(p, word_len);
  rpc_send_eval(nullptr, p, text, true);
  rpc_send_eval(nullptr, p, pos, true);
  rpc_send_eval(nullptr, p, nullptr, true);
  send_val<int32_t>(p, n);
  for (int i = 0; i < n; i++) send_val<uint32_t>(p, stores[i]);
  rpc_flush(p);
  return pipe.release();
}

bool read_ft_pick(RpcPipe*& p, FtPickRow& out) {
  auto len = read_val<uint16_t>(p);
  if (len == 0) {
    rpc_stop(std::exchange(p, nullptr));
    return false;
  }
  // Must stay ahead of the read, since the stack buffer below holds no more than SROW_MAX_LEN
  // bytes.
  if (len > SROW_MAX_LEN) bad_request();
  uint8_t buf[SROW_MAX_LEN];
  rpc_read(p, buf, len);
  get_ft_pick_row(buf, len, out);
  return true;
}

}  // namespace clu

void register_idx_pick_calls() {
  set_rpc_service(RPC_PICK_IDX_DATA, idxpick::svc_pick_idx_data);
  set_rpc_service(RPC_PICK_FTIDX_DATA, idxpick::svc_pick_ftidx_data);
}

// Each open, next and abort triple shares one stream type behind the void pointer, PickPipe for
// words and KeyPipe for keys, so the three must be set as a group.
void fill_idx_pick_net() {
  g_ft_pick_net.open = idxpick::open_hook;
  g_ft_pick_net.next = idxpick::next_hook;
  g_ft_pick_net.abort = idxpick::abort_hook;
  g_key_pick_net.open = idxpick::open_keys_hook;
  g_key_pick_net.next = idxpick::next_keys_hook;
  g_key_pick_net.abort = idxpick::abort_keys_hook;
}
