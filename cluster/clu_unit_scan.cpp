// Unit scans of another node (see clu_unit_scan.h): the stubs the store
// scans call, the services that run the scans on the serving node and the
// row stream between them.
#include "cluster/clu_unit_scan.h"

#include <cstring>
#include <functional>
#include <new>

#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_served_scan.h"
#include "cluster/rtrans_wire.h"
#include "exec/uscan_link.h"
#include "exec/vt_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/index_key.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "text/charset.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

// Positions one request of code 19 carries at most (a B-tree scan sends
// ranges of at most 65,536).
constexpr int32_t UIDX_POS_MAX = 1 << 20;

using namespace pipe_serve;

// ---- Row frames

// The image length and header length of n values; raises 230 for a row
// longer than an image can be.
uint32_t image_len(const QVVar* vals, int n, int& h, uint64_t& c) {
  // A row without columns uses the fixed image USCAN_EMPTY_ROW. uscan_frame_row copies that image
  // and skips build_srow, so h and c matter only when n is above 0.
  if (n == 0) {
    h = 2;
    c = 4;
    return sizeof USCAN_EMPTY_ROW;
  }
  c = count_vars_len(vals, n);
  // The header length depends on the size of the values, so c has to be counted first. The second
  // argument is 1 up to c = 255 and 2 from c = 256.
  h = srow_header_len(n, c > 255 ? 2 : 1);
  // The limit is tested on the 64-bit sum before the cast to 32 bits, so an overlong row raises
  // instead of going out with a shortened length.
  if (n > SROW_MAX_COLS || c > SROW_MAX_LEN || h + c > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  return static_cast<uint32_t>(h + c);
}



// The target count and the targets of a scan request.
void send_targets(char* ws, RpcPipe* p, int n, Eval** targets) {
  // Checked before the cast to 16 bits; read_targets applies the same bounds on the serving node.
  if (n < 0 || n > SROW_MAX_COLS) qv_raise(ERR_ERROR, err::REC_LEN);
  send_val<int16_t>(p, static_cast<int16_t>(n));
  for (int i = 0; i < n; i++) rpc_send_eval(ws, p, targets[i], true);
}

// Reads the opening answer of 18 and 19: the pipe stays open on 1; on 0 the
// refusal is read, the pipe ended and null returned.
RpcPipe* read_opening(OpenPipe& pipe, bool with_gsto, int32_t& refused, uint32_t* gsto) {
  // The request must have left this node before the answer is awaited, or both sides could wait
  // for each other.
  rpc_flush(pipe.get());
  auto opened = read_val<uint8_t>(pipe.get());
  // Releasing takes the pipe from its guard, so it outlives this call and the caller can read rows
  // from it.
  if (opened == 1) return pipe.release();
  if (opened != 0) bad_request();
  // Only code 19 puts this number in front of the refusal code. Reading it for 18 would take the
  // refusal code for the number.
  uint32_t g = with_gsto ? read_val<uint32_t>(pipe.get()) : 0;
  refused = read_val<int32_t>(pipe.get());
  if (gsto) *gsto = g;
  pipe.stop();
  return nullptr;
}

// What every scan of a store opens with: the caller's transaction, its
// character set and the store on the serving node.
void send_store_head(RpcPipe* p, uint16_t node, uint32_t store) {
  // The transaction goes first because the services call get_rtrans_pipe before they read the
  // character set and the store.
  put_rtrans_pipe(p, node, curr_thd()->curr_trans);
  send_val<int32_t>(p, charset_id_now());
  send_val<uint32_t>(p, store);
}

// Sends the request in the order in which svc_useq_scan reads it, then waits for the opening
// answer. A null result means no rows will follow, and refused then holds the reason.
void* useq_scan(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, Eval* filter, bool lock, bool latch,
                bool newest, int32_t& refused) {
  OpenPipe pipe(node, RPC_USEQ_SCAN);
  RpcPipe* p = pipe.get();
  send_store_head(p, node, store);
  send_targets(ws, p, n, targets);
  rpc_send_eval(ws, p, filter, true);
  // One byte of 0 or 1 per flag, in the order lock, latch, newest; read_flag rejects other values.
  uint8_t flags[3] = {lock, latch, newest};
  rpc_send(p, flags, sizeof flags);
  return read_opening(pipe, false, refused, nullptr);
}

// Sends the positions first to last, both included, and not the indexes themselves. The service
// numbers what it receives from 0 again.
void* uidx_scan(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, XVector1K<LPos>& list, int first,
                int last, Eval* filter, bool lock, bool latch, bool newest, int32_t& refused, uint32_t& gsto) {
  OpenPipe pipe(node, RPC_UIDX_SCAN);
  RpcPipe* p = pipe.get();
  send_store_head(p, node, store);
  send_targets(ws, p, n, targets);
  // For first = 3 and last = 7 this gives 5. When last is below first it gives 0, the loop sends
  // nothing, and the service answers with refusal code 0, so the caller gets null with refused =
  // 0.
  int32_t m = last >= first ? last - first + 1 : 0;
  send_val<int32_t>(p, m);
  // Positions travel as their raw memory image, so both nodes must lay LPos out alike.
  for (int i = first; i <= last; i++) rpc_send(p, &list[i], sizeof(LPos));
  rpc_send_eval(ws, p, filter, true);
  uint8_t flags[3] = {lock, latch, newest};
  rpc_send(p, flags, sizeof flags);
  return read_opening(pipe, true, refused, &gsto);
}

// Unlike the two scans above, this one awaits no opening answer. It returns once the request is
// flushed, and what comes back first is a row frame or the end mark.
void* uiot_scan(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, Eval* filter, bool lock) {
  OpenPipe pipe(node, RPC_UIOT_SCAN);
  RpcPipe* p = pipe.get();
  send_store_head(p, node, store);
  send_targets(ws, p, n, targets);
  rpc_send_eval(ws, p, filter, true);
  send_val<uint8_t>(p, lock ? 1 : 0);
  rpc_flush(p);
  return pipe.release();
}

// As uiot_scan, but with the key column count ahead of the targets and the two bounds behind them,
// the order serve_iot reads when ranged.
void* uiot_iscan(char* ws, uint16_t node, uint32_t store, int key_columns, int n, Eval** targets, const Key* low,
                 const Key* high, Eval* filter, bool lock) {
  OpenPipe pipe(node, RPC_UIOT_ISCAN);
  RpcPipe* p = pipe.get();
  send_store_head(p, node, store);
  send_val<int16_t>(p, static_cast<int16_t>(key_columns));
  send_targets(ws, p, n, targets);
  // A null bound goes out as a key of zero items, so the serving scan gets a Key with count 0 and
  // not a null pointer.
  send_wire_key(p, low);
  send_wire_key(p, high);
  rpc_send_eval(ws, p, filter, true);
  send_val<uint8_t>(p, lock ? 1 : 0);
  rpc_flush(p);
  return pipe.release();
}

// The head carries no transaction, which is why send_store_head is not used. The rows come back
// with a writer id and delete mark, so they must be read with read_src_row_hook, not
// read_row_hook.
void* uisrc_scan(char* ws, uint16_t node, uint32_t store, int n, Eval** targets) {
  OpenPipe pipe(node, RPC_UISRC_SCAN);
  RpcPipe* p = pipe.get();
  SrcScanHead head{charset_id_now(), store};
  rpc_send(p, &head, sizeof head);
  send_targets(ws, p, n, targets);
  rpc_flush(p);
  return pipe.release();
}

// The iot flag only picks the request code; the bytes sent are the same for both, and serve_sync
// reads both.
void* usync_scan(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, uint64_t low, uint64_t high,
                 bool iot) {
  OpenPipe pipe(node, iot ? RPC_UISYNC_SCAN : RPC_USYNC_SCAN);
  RpcPipe* p = pipe.get();
  SrcScanHead head{charset_id_now(), store};
  rpc_send(p, &head, sizeof head);
  send_targets(ws, p, n, targets);
  SyncWindow window{low, high};
  rpc_send(p, &window, sizeof window);
  rpc_flush(p);
  return pipe.release();
}

// Names a table by id instead of a store and sends no transaction. The kinds 1 and 2 are sent like
// others and raise on the serving node.
void* vtab_uscan(char* ws, uint16_t node, int32_t table_id, int32_t kind, int n, Eval** targets, Eval* filter) {
  OpenPipe pipe(node, RPC_VTAB_USCAN);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<int32_t>(p, table_id);
  send_val<int32_t>(p, kind);
  send_targets(ws, p, n, targets);
  rpc_send_eval(ws, p, filter, true);
  rpc_flush(p);
  return pipe.release();
}

// Null is what uscan_read_row leaves in the caller's pointer after the last row, so a scan that
// has ended may be passed here as well.
void abort_pipe(void* pipe) {
  if (!pipe) return;
  // Runs while errors unwind: nothing may escape.
  try {
    rpc_abort(static_cast<RpcPipe*>(pipe));
  } catch (...) {
  }
}

// ---- Serving



uint8_t read_flag(RpcPipe* p) {
  auto v = read_val<uint8_t>(p);
  if (v > 1) bad_request();
  return v;
}

// The targets of a request; the workspace counter starts at 0 before them so
// that they and the scan lay their regions out from offset 0.
Eval** read_targets(RpcPipe* p, int& n) {
  curr_thd()->ws_counter = 0;
  n = read_val<int16_t>(p);
  if (n < 0 || n > SROW_MAX_COLS) bad_request();
  // The extra slot keeps the array from being empty when n is 0, and its zero leaves a null after
  // the last target.
  auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) {
    t[i] = rpc_read_eval(p);
    // An absent expression is acceptable as a filter but not as a target.
    if (!t[i]) bad_request();
  }
  return t;
}

// Streams the scan's rows and the end mark. Before a row that could wait
// for credit, the scan gives up its block latch (pause), so a slow reader
// never holds writers of the store up.
void stream_rows(RpcPipe* p, Scan* s, char* ws) {
  std::vector<uint8_t> frame;
  while (s->next(ws)) {
    if (rpc_send_stalls(p)) s->pause(ws);
    uscan_frame_row(s->region(ws)->out_row, s->col_num, frame);
    rpc_send(p, frame.data(), frame.size());
  }
  // A length of 0 cannot be mistaken for a row, since even a row without columns is framed with
  // the bytes of USCAN_EMPTY_ROW.
  send_val<uint16_t>(p, 0);
}


// Reads the whole request before it answers anything, then sends either 0 and an error number, or
// 1 and the rows. read_opening is the other end of this exchange.
void svc_useq_scan(RpcPipe* p) {
  ServeScope scope;
  RTransHead h;
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  CopyLookup copy = get_copy_store(store);
  // An unknown store raises, whereas a moved one is answered below as a refusal that reaches the
  // caller in its refused argument.
  if (!copy.store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  int n;
  Eval** targets = read_targets(p, n);
  Eval* filter = rpc_read_eval(p);
  uint8_t lock = read_flag(p), latch = read_flag(p), newest = read_flag(p);
  // A copy left behind by a move: the reader's record is stale.
  if (copy.moved) {
    send_val<uint8_t>(p, 0);
    send_val<int32_t>(p, err::STORE_MOVED);
    return;
  }
  auto* scan = build_in<USeqScan>(scope.mem(), targets, n, filter, lock != 0, latch != 0);
  scan->read_current = newest;
  ServedScan run(scan);
  scan->set_target(run.ws(), my_node_id(), store);
  // A false result alone is not a refusal. Only a nonzero err_no is sent back as one; otherwise
  // the opening answer is 1 and the stream runs, possibly straight to its end mark.
  if (!scan->begin(run.ws())) {
    int32_t e = scan->region(run.ws())->err_no;
    if (e != 0) {
      send_val<uint8_t>(p, 0);
      send_val<int32_t>(p, e);
      return;
    }
  }
  send_val<uint8_t>(p, 1);
  stream_rows(p, scan, run.ws());
}

// Like svc_useq_scan, but reads listed positions, and each refusal carries the store's gsto number
// ahead of the error number.
void svc_uidx_scan(RpcPipe* p) {
  ServeScope scope;
  RTransHead h;
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  int n;
  Eval** targets = read_targets(p, n);
  auto m = read_val<int32_t>(p);
  // Bounds the memory a request can claim before the list is filled; at most 1,048,576 positions
  // pass.
  if (m < 0 || m > UIDX_POS_MAX) bad_request();
  // Its pages live in the request's memory, freed with it.
  auto* list = build_in<XVector1K<LPos>>(scope.mem());
  for (int i = 0; i < m; i++) {
    LPos pos;
    rpc_read(p, &pos, sizeof pos);
    list->add(pos);
  }
  Eval* filter = rpc_read_eval(p);
  uint8_t lock = read_flag(p), latch = read_flag(p), newest = read_flag(p);
  // Tested only after the filter and flags have been read, so the request is consumed whole. Both
  // zeros tell the caller that there are no rows and no error.
  if (m == 0) {
    send_val<uint8_t>(p, 0);
    send_val<uint32_t>(p, 0);
    send_val<int32_t>(p, 0);
    return;
  }
  // A copy left behind by a move: the reader looks its store up anew.
  if (CopyLookup copy = get_copy_store(store); copy.moved) {
    send_val<uint8_t>(p, 0);
    send_val<uint32_t>(p, store_gsto_no(copy.store));
    send_val<int32_t>(p, err::STORE_MOVED);
    return;
  }
  auto* scan = build_in<UIdxScan>(scope.mem(), targets, n, filter, lock != 0, latch != 0);
  scan->read_current = newest;
  ServedScan run(scan);
  // The list was rebuilt from index 0, so a caller's positions 3 to 7 are 0 to 4 here.
  scan->set_range(run.ws(), list, 0, m - 1);
  // Whatever node the positions name, they are read here.
  scan->set_target(run.ws(), my_node_id(), store);
  if (!scan->begin(run.ws())) {
    int32_t e = scan->region(run.ws())->err_no;
    if (e != 0) {
      // Looked up afresh for the answer; if the store is no longer found, 0 goes out as its
      // number.
      Store* s = get_store(store);
      send_val<uint8_t>(p, 0);
      send_val<uint32_t>(p, s ? store_gsto_no(s) : 0);
      send_val<int32_t>(p, e);
      return;
    }
  }
  send_val<uint8_t>(p, 1);
  stream_rows(p, scan, run.ws());
}

// 20 and 21: one tablet read alone by an index-organised scan.
void serve_iot(RpcPipe* p, bool ranged) {
  // Body of both codes. Without ranged, the key count stays 0 and both bounds stay null, and
  // nothing is read for them.
  ServeScope scope;
  RTransHead h;
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  int16_t keys = 0;
  if (ranged) {
    keys = read_val<int16_t>(p);
    if (keys < 0 || keys > WIRE_KEY_MAX) bad_request();
  }
  int n;
  Eval** targets = read_targets(p, n);
  Key* low = nullptr;
  Key* high = nullptr;
  if (ranged) {
    // The item count is known only once the bytes arrive, so each key gets room for WIRE_KEY_MAX
    // items, the most read_wire_key accepts.
    for (Key** k : {&low, &high}) {
      *k = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * WIRE_KEY_MAX));
      get_wire_key(p, *k);
    }
  }
  Eval* filter = rpc_read_eval(p);
  uint8_t lock = read_flag(p);
  // Built without a table or index keys; the tablet fields set below say what to read instead, and
  // they must be in place before begin.
  auto* scan = build_in<IotScan>(scope.mem(), scope.mem(), static_cast<Table*>(nullptr), targets, n,
                                 static_cast<IKey*>(nullptr), static_cast<IKey*>(nullptr), 0, filter,
                                 static_cast<Eval*>(nullptr), lock != 0, uint16_t{0}, uint8_t{0});
  scan->tablet_store = store;
  scan->tablet_keys = keys;
  scan->tablet_low = low;
  scan->tablet_high = high;
  ServedScan run(scan);
  scan->begin(run.ws());
  stream_rows(p, scan, run.ws());
}

void svc_uiot_scan(RpcPipe* p) { serve_iot(p, false); }
void svc_uiot_iscan(RpcPipe* p) { serve_iot(p, true); }

// Each row's image, then its writer id and delete mark; then the end mark.
template <class S>
void stream_marked_rows(RpcPipe* p, S* scan, char* ws) {
  std::vector<uint8_t> frame;
  while (scan->next(ws)) {
    if (rpc_send_stalls(p)) scan->pause(ws);
    uscan_frame_row(scan->region(ws)->out_row, scan->col_num, frame);
    // The mark goes behind the image and is not counted in the frame's length: an image of 40
    // bytes has the prefix 40 and is then followed by SRC_MARK_SIZE more bytes.
    put_src_mark(frame, scan->writer(ws), scan->deleted(ws));
    rpc_send(p, frame.data(), frame.size());
  }
  // No mark follows the end mark, and read_src_row_hook returns before looking for one.
  send_val<uint16_t>(p, 0);
}

// The head of 22 to 24: its character set made current, and the store.
uint32_t read_src_head(RpcPipe* p) {
  SrcScanHead head;
  rpc_read(p, &head, sizeof head);
  use_charset(head.cset);
  return head.store;
}

// Takes no filter from the request and passes null for it; uisrc_scan has none to send.
void svc_uisrc_scan(RpcPipe* p) {
  ServeScope scope;
  uint32_t store = read_src_head(p);
  int n;
  Eval** targets = read_targets(p, n);
  auto* scan = build_in<UISrcScan>(scope.mem(), targets, n, static_cast<Eval*>(nullptr));
  ServedScan run(scan);
  scan->set_target(run.ws(), my_node_id(), store);
  scan->begin(run.ws());
  stream_marked_rows(p, scan, run.ws());
}

// 23 and 24: the changed rows of one store, read without a transaction.
template <class S>
void serve_sync(RpcPipe* p) {
  // The two codes differ only in the scan class S. Target and window have to be set before begin,
  // and the window is read after the targets because usync_scan sends it last.
  ServeScope scope;
  uint32_t store = read_src_head(p);
  int n;
  Eval** targets = read_targets(p, n);
  SyncWindow window;
  rpc_read(p, &window, sizeof window);
  auto* scan = build_in<S>(scope.mem(), targets, n);
  ServedScan run(scan);
  scan->set_target(run.ws(), my_node_id(), store);
  scan->set_window(run.ws(), window.low, window.high);
  scan->begin(run.ws());
  stream_marked_rows(p, scan, run.ws());
}

void svc_usync_scan(RpcPipe* p) { serve_sync<USyncScan>(p); }
void svc_uisync_scan(RpcPipe* p) { serve_sync<UISyncScan>(p); }

void svc_vtab_uscan(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto table_id = read_val<int32_t>(p);
  auto kind = read_val<int32_t>(p);
  int n;
  Eval** targets = read_targets(p, n);
  Eval* filter = rpc_read_eval(p);
  // File tables are not read across nodes.
  if (kind == 1 || kind == 2) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // A table id without a maker on this node is answered with the end mark alone, so the caller
  // sees an empty scan and not an error.
  if (!vtab_maker(table_id)) {
    send_val<uint16_t>(p, 0);
    return;
  }
  auto* scan = build_in<VTScan>(scope.mem(), scope.mem(), static_cast<Table*>(nullptr), targets, n, filter,
                                uint16_t{0}, uint8_t{0});
  scan->db_id = 1;
  scan->table_id = table_id;
  scan->here_only = 1;
  ServedScan run(scan);
  scan->begin(run.ws());
  stream_rows(p, scan, run.ws());
}

// ---- Wire keys

void check_item(QVVar& v) {
  // Only the length, the present and out-of-line marks and the cell's top
  // capacity flags mean anything here; addresses and object marks do not.
  v.len &= VAR_PRESENT | VAR_OUTLINE | VAR_LEN_MASK;
  v.cap &= CAP_MODIFIED;
  // An address from the sending node means nothing in this process, so it must not be kept where
  // later code could follow or release it.
  v.buf = nullptr;
  // An absent value is reduced to one form, with no stray length or data left from the sender.
  if (!var_present(&v)) {
    v.len = 0;
    v.data.i8 = 0;
  }
}

// Declared ahead because read_wire_key calls it before its definition.
template <class Read>
void read_item(Read read, KeyItem& it);

// Decodes a key from whatever source read stands for, a pipe or a block of memory. The caller
// provides room for the items, as the count is checked only against WIRE_KEY_MAX.
template <class Read>
void read_wire_key(Read read, Key* key) {
  int16_t count;
  read(&count, sizeof count);
  if (count < 0 || count > WIRE_KEY_MAX) bad_request();
  // Stays 0 until every item has been read. After a failure the key therefore counts as empty, and
  // the items released below are not released again through it.
  key->count = 0;
  key->unused = 0;
  int i = 0;
  try {
    for (; i < count; i++) read_item(read, key->items[i]);
  } catch (...) {
    // What the items read so far hold goes back.
    for (int j = 0; j <= i && j < count; j++) var_release(&key->items[j].val);
    throw;
  }
  key->count = count;
}

// A value cell image and the bytes it holds out of line, into v (which
// holds nothing yet).
template <class Read>
void read_cell(Read read, QVVar& v) {
  v = QVVar{};
  QVVar img;
  read(&img, sizeof img);
  check_item(img);
  uint32_t n = var_len(&img);
  if (!var_present(&img)) return;
  if (!(img.len & VAR_OUTLINE)) {
    // Without the out-of-line mark the bytes must fit in the cell itself, so a greater length
    // would make later readers run past it.
    if (n > VAR_INLINE_MAX) bad_request();
    v = img;
    return;
  }
  if (n > SROW_MAX_LEN) bad_request();
  v.cap = img.cap;
  // From here v owns the buffer, so if the following read fails, the cleanup in read_wire_key can
  // release it.
  char* to = var_reserve(&v, n);
  read(to, n);
}

template <class Read>
void read_item(Read read, KeyItem& it) {
  int16_t type, bound;
  // Emptied before the first read, so that the item can be released even if reading its type
  // fails.
  it.val = QVVar{};
  read(&type, sizeof type);
  read(&bound, sizeof bound);
  it.type_id = type;
  it.bound = bound;
  read_cell(read, it.val);
}

void put_bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// ---- The executor's hooks

bool read_row_hook(void** pipe, UScanRows& rows) { return uscan_read_row(pipe, rows); }

bool read_src_row_hook(void** pipe, UScanRows& rows, uint64_t& writer, bool& deleted) {
  RpcPipe* p = static_cast<RpcPipe*>(*pipe);
  // At the end of the rows writer and deleted are left untouched.
  if (!uscan_read_row(pipe, rows)) return false;
  uint8_t mark[SRC_MARK_SIZE];
  // The mark has to be taken off the pipe with its row, or the next call would read its first two
  // bytes as a row length.
  rpc_read(p, mark, sizeof mark);
  get_src_mark(mark, writer, deleted);
  return true;
}

}  // namespace

// Replaces the contents of out with a 16-bit length and the image, so one vector can serve row
// after row. An image of 300 bytes makes a frame of 302. A mark, if wanted, is appended afterwards
// with put_src_mark.
void uscan_frame_row(const QVVar* vals, int n, std::vector<uint8_t>& out) {
  int h;
  uint64_t c;
  uint32_t len = image_len(vals, n, h, c);
  out.resize(2 + len);
  auto l16 = static_cast<uint16_t>(len);
  memcpy(out.data(), &l16, 2);
  if (n == 0) {
    memcpy(out.data() + 2, USCAN_EMPTY_ROW, sizeof USCAN_EMPTY_ROW);
    return;
  }
  // The header and value lengths are those image_len sized the buffer by; build_srow must be given
  // the same two.
  build_srow(vals, n, out.data() + 2, h, static_cast<int>(c));
}

void put_src_mark(std::vector<uint8_t>& out, uint64_t writer, bool deleted) {
  size_t at = out.size();
  out.resize(at + SRC_MARK_SIZE);
  memcpy(out.data() + at, &writer, sizeof writer);
  out[at + sizeof writer] = deleted ? 1 : 0;
}

void get_src_mark(const uint8_t* bytes, uint64_t& writer, bool& deleted) {
  // Checked before either result is written, so a bad mark leaves both as they were.
  if (bytes[sizeof writer] > 1) bad_request();
  memcpy(&writer, bytes, sizeof writer);
  deleted = bytes[sizeof writer] != 0;
}

// Reads one frame into a buffer that is reused from call to call. A later row overwrites the
// earlier one and may move the buffer, so pointers into it last only until the next call.
bool uscan_read_row(void** pipe, UScanRows& rows) {
  auto* p = static_cast<RpcPipe*>(*pipe);
  auto len = read_val<uint16_t>(p);
  // The caller's pointer is cleared before the pipe is stopped, so if stopping raises, an abort
  // during the unwinding finds null and leaves the pipe alone.
  if (len == 0) {
    *pipe = nullptr;
    rpc_stop(p);
    return false;
  }
  if (len > SROW_MAX_LEN) bad_request();
  if (len > rows.cap) {
    // The first buffer is exact and later ones are doubled to save repeated growth. A first row of
    // 100 bytes gives 100, a next one of 150 gives 300, and a row of 250 then fits.
    uint32_t cap = rows.data ? 2u * len : len;
    // Growth stays with the memory the buffer came from, which need not be the current one by
    // then.
    auto* d = static_cast<uint8_t*>(rows.data ? mc_realloc(mc_owner(rows.data), rows.data, cap)
                                              : mc_alloc(curr_mem(), cap));
    rows.data = d;
    rows.cap = cap;
  }
  rpc_read(p, rows.data, len);
  rows.len = len;
  return true;
}

// Writes the item count, then type, bound and value cell per item, the layout read_wire_key
// expects. A null key is written as count 0.
void put_wire_key(std::vector<uint8_t>& out, const Key* key) {
  int16_t count = static_cast<int16_t>(key ? key->count : 0);
  if (count < 0 || count > WIRE_KEY_MAX) bad_request();
  put_bytes(out, &count, sizeof count);
  for (int i = 0; i < count; i++) {
    const KeyItem& it = key->items[i];
    auto type = static_cast<int16_t>(it.type_id), bound = static_cast<int16_t>(it.bound);
    put_bytes(out, &type, sizeof type);
    put_bytes(out, &bound, sizeof bound);
    put_wire_cell(out, &it.val);
  }
}

void put_wire_cell(std::vector<uint8_t>& out, const QVVar* cell) {
  const QVVar* v = var_deref(cell);
  // Starts zeroed, so the unused bytes and pointers of the image do not carry this process's
  // memory to the other node.
  QVVar img{};
  img.cap = v->cap & CAP_MODIFIED;
  uint32_t n = var_present(v) ? var_len(v) : 0;
  if (var_present(v)) {
    // Up to and including VAR_INLINE_MAX bytes travel inside the image. One byte more sets the
    // out-of-line mark, and the bytes then follow the image, which is how read_cell knows to read
    // on.
    img.len = VAR_PRESENT | n | (n > VAR_INLINE_MAX ? VAR_OUTLINE : 0);
    if (n <= VAR_INLINE_MAX && n) memcpy(img.data.bytes, var_bytes(v), n);
  }
  put_bytes(out, &img, sizeof img);
  if (n > VAR_INLINE_MAX) put_bytes(out, var_bytes(v), n);
}

// The cell must hold nothing on entry, since it is overwritten without a release. A long value
// leaves it owning memory.
void get_wire_cell(RpcPipe* p, QVVar* cell) {
  read_cell([p](void* to, size_t n) { rpc_read(p, to, n); }, *cell);
}

// Builds the key in memory first, so a count out of range raises before any of the key is sent.
void send_wire_key(RpcPipe* p, const Key* key) {
  std::vector<uint8_t> b;
  put_wire_key(b, key);
  rpc_send(p, b.data(), b.size());
}

void get_wire_key(RpcPipe* p, Key* key) {
  read_wire_key([p](void* to, size_t n) { rpc_read(p, to, n); }, key);
}

// Returns how many bytes the key took, so the caller can go on with whatever follows it.
size_t get_wire_key(const uint8_t* bytes, size_t len, Key* key) {
  size_t at = 0;
  read_wire_key(
      [&](void* to, size_t n) {
        // The offset never passes len, so the subtraction cannot wrap, as adding n to the offset
        // could. With len = 10 and 8 bytes used, a read of 4 is refused because only 2 are left.
        if (len - at < n) bad_request();
        memcpy(to, bytes + at, n);
        at += n;
      },
      key);
  return at;
}

// Sets up both directions: the services that answer other nodes, and through fill_uscan_ops the
// stubs that call them.
void register_unit_scans() {
  set_rpc_service(RPC_USEQ_SCAN, svc_useq_scan);
  set_rpc_service(RPC_UIDX_SCAN, svc_uidx_scan);
  set_rpc_service(RPC_UIOT_SCAN, svc_uiot_scan);
  set_rpc_service(RPC_UIOT_ISCAN, svc_uiot_iscan);
  set_rpc_service(RPC_UISRC_SCAN, svc_uisrc_scan);
  set_rpc_service(RPC_USYNC_SCAN, svc_usync_scan);
  set_rpc_service(RPC_UISYNC_SCAN, svc_uisync_scan);
  set_rpc_service(RPC_VTAB_USCAN, svc_vtab_uscan);
  fill_uscan_ops();
}

// The executor reaches the remote scans through this table, so the entries must be filled before a
// scan uses them.
void fill_uscan_ops() {
  g_uscan_ops.useq_scan = useq_scan;
  g_uscan_ops.uidx_scan = uidx_scan;
  g_uscan_ops.uiot_scan = uiot_scan;
  g_uscan_ops.uiot_iscan = uiot_iscan;
  g_uscan_ops.uisrc_scan = uisrc_scan;
  g_uscan_ops.usync_scan = usync_scan;
  g_uscan_ops.vtab_uscan = vtab_uscan;
  g_uscan_ops.read_row = read_row_hook;
  g_uscan_ops.read_src_row = read_src_row_hook;
  g_uscan_ops.abort = abort_pipe;
}
