// Large-object tablet calls to the node of a tablet's major copy (see
// clu_lob_calls.h): the wire pieces, the client stubs and the servers, which
// run the local tablet operations of storage/lob_tablet.h. Received counts
// are checked against the body and the tablet's size before anything is
// allocated for them; data streams page by page, never whole in memory.
#include "cluster/clu_lob_calls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/lob_tablet.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "types/lob_store.h"

static_assert(sizeof(LobCtl) == LOB_CTL_SIZE);
static_assert(sizeof(LobOpenAt) == 13 && sizeof(LobSaveAt) == 8 && sizeof(LobBlksAt) == 8 &&
              sizeof(LobPageAt) == 12 && sizeof(LobEntryAt) == 16 && sizeof(LobIdxAt) == 20 &&
              sizeof(LobWriteAt) == 12 && sizeof(LobReadAt) == 8);

namespace {

using pipe_serve::read_val;
using pipe_serve::send_val;

[[noreturn]] void lob_refuse() { qv_raise(ERR_ERROR, ERR_RFC_ARG); }

// Most positions a poss block holds (its u16 length is 8k).
constexpr int POSS_MAX = 0xFFFF / 8;

// The pages that the first `bytes` bytes of a write at pos[0..n) cover.
int written_pages(const uint64_t* pos, int n, int64_t bytes) {
  int k = 0;
  for (int i = 0; i < n && bytes > 0; i++, k++) bytes -= lob_page_data() - (i == 0 ? lob_pos_off(pos[0]) : 0);
  return k;
}

// Pages of one tablet: no request about one tablet names more.
int tablet_pages() { return LOB_PAGES_PER_BLK * (blks_per_chunk() - 1); }

template <class T>
T get_head(BodyReader& in) {
  T h;
  in.get_any(&h, sizeof h);
  return h;
}
template <class T>
void put_head(BodyWriter& out, const T& h) {
  out.put_any(&h, sizeof h);
}

}  // namespace

// ---- Wire pieces

void put_lob_poss(BodyWriter& out, const uint64_t* pos, int k) {
  if (k < 0 || k > POSS_MAX) lob_refuse();
  out.put_ui2(static_cast<uint16_t>(8 * k));
  out.put_any(pos, 8u * static_cast<size_t>(k));
}

void get_lob_poss(BodyReader& in, uint64_t* out, int k) {
  if (k < 0 || k > POSS_MAX || in.ui2() != 8 * k) lob_refuse();
  in.get_any(out, 8u * static_cast<size_t>(k));
}

void put_lob_ctl(BodyWriter& out, const LobCtl* ctl) {
  if (!ctl) return out.put_ui2(0);
  out.put_ui2(LOB_CTL_SIZE);
  out.put_any(ctl, LOB_CTL_SIZE);
}

bool get_lob_ctl(BodyReader& in, LobCtl& ctl) {
  uint16_t n = in.ui2();
  if (n == 0) return false;
  if (n != LOB_CTL_SIZE) lob_refuse();
  in.get_any(&ctl, LOB_CTL_SIZE);
  return true;
}

// ---- Client stubs

int rfc_loblet_open_lob(uint16_t node, uint32_t store, int64_t id, LobCtl& ctl, bool for_change) {
  RfcCall c(node, RFC_LOBLET_OPEN_LOB);
  // A reader without a transaction sends a record of zeros: it reads as a
  // local reader without one would, and takes no part anywhere.
  TransCtl* t = for_change ? caller_trans() : active_trans();
  if (t && node != my_node_id()) add_rtrans_stub(t, node);
  put_rtrans_head(c.args(), t ? rtrans_head_of(t) : RTransHead{});
  put_head(c.args(), LobOpenAt{store, id, static_cast<uint8_t>(for_change ? 1 : 0)});
  BodyReader& r = c.call();
  int rc = r.i4();
  r.get_any(&ctl, LOB_CTL_SIZE);
  return rc;
}

int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t store, LobCtl* ctl, int flags) {
  if (!ctl) lob_refuse();
  RowCall c(node, RFC_LOBLET_SAVE_LOB_CTL);
  put_head(c.args(), LobSaveAt{store, flags});
  put_lob_ctl(c.args(), ctl);
  BodyReader& r = c.call.call();
  int rc = r.i4();
  if (rc == 0) apply_sync_nodes(c.trans, get_sync_nodes(r));
  return rc;
}

int rfc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t* out, int n, int& got) {
  got = 0;
  RfcCall c(node, RFC_LOBLET_ALLOC_BLKS);
  put_head(c.args(), LobBlksAt{store, n});
  BodyReader& r = c.call();
  int rc = r.i4();
  if (rc != 0) return rc;
  int m = r.i4();
  if (m < 0 || m > n) lob_refuse();
  get_lob_poss(r, out, m);
  got = m;
  return 0;
}

int rfc_loblet_init_meta(uint16_t node, uint32_t store, uint64_t pos) {
  RfcCall c(node, RFC_LOBLET_INIT_META);
  put_head(c.args(), LobPageAt{store, static_cast<int64_t>(pos)});
  return c.call().i4();
}

int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t store, uint64_t pos, int i, int64_t& out) {
  RfcCall c(node, RFC_LOBLET_GET_LOB_META_IDX);
  put_head(c.args(), LobEntryAt{store, static_cast<int64_t>(pos), i});
  BodyReader& r = c.call();
  int rc = r.i4();
  out = static_cast<int64_t>(r.ui8());
  return rc;
}

int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int i, const uint64_t* in, int n) {
  RfcCall c(node, RFC_LOBLET_REG_LOB_IDX);
  put_head(c.args(), LobIdxAt{store, static_cast<int64_t>(pos), i, n});
  put_lob_poss(c.args(), in, n);
  return c.call().i4();
}

int rfc_loblet_get_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int i, uint64_t* out, int n) {
  if (n < 0 || n > POSS_MAX) lob_refuse();
  RfcCall c(node, RFC_LOBLET_GET_LOB_IDX);
  put_head(c.args(), LobIdxAt{store, static_cast<int64_t>(pos), i, n});
  BodyReader& r = c.call();
  int rc = r.i4();
  if (rc == 0) get_lob_poss(r, out, n);
  return rc;
}

// A tablet's pages may outnumber what one poss block holds: they go in runs,
// each freed on its own as the local operation would free them all (a page
// freed twice counts once, so a repeat after 1132 is harmless).
int rfc_loblet_free_blks(uint16_t node, uint32_t store, const uint64_t* pos, int n) {
  if (n < 0) lob_refuse();
  int done = 0;
  do {
    int k = std::min(n - done, POSS_MAX);
    RfcCall c(node, RFC_LOBLET_FREE_BLKS);
    put_head(c.args(), LobBlksAt{store, k});
    put_lob_poss(c.args(), pos + done, k);
    int rc = c.call().i4();
    if (rc != 0) return rc;
    done += k;
  } while (done < n);
  return 0;
}

int rpc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t* out, int n, int& got) {
  got = 0;
  pipe_serve::OpenPipe pipe(node, RPC_LOBLET_ALLOC_BLKS);
  RpcPipe* p = pipe.get();
  send_val(p, LobBlksAt{store, n});
  rpc_flush(p);
  auto rc = read_val<int32_t>(p);
  if (rc != 0) {
    pipe.stop();
    return rc;
  }
  auto m = read_val<int32_t>(p);
  if (m < 0 || m > n) lob_refuse();
  rpc_read(p, out, 8u * static_cast<size_t>(m));
  pipe.stop();
  got = m;
  return 0;
}

int rpc_loblet_write_data(uint16_t node, uint32_t store, const uint64_t* pos, int n, const char* bytes, int len,
                          int& written, int flags) {
  written = 0;
  if (n < 0 || len < 0) lob_refuse();
  pipe_serve::OpenPipe pipe(node, RPC_LOBLET_WRITE_DATA);
  RpcPipe* p = pipe.get();
  TransCtl* t = active_trans();
  put_rtrans_pipe(p, node, t);
  send_val(p, LobWriteAt{flags, store, n});
  rpc_send(p, pos, 8u * static_cast<size_t>(n));
  send_val<int32_t>(p, len);
  rpc_send(p, bytes, static_cast<size_t>(len));
  rpc_flush(p);
  auto rc = read_val<int32_t>(p);
  auto w = read_val<int32_t>(p);
  if (w < 0 || w > len) lob_refuse();
  if (rc != 0) {
    pipe.stop();
    return rc;
  }
  SyncNodes s = read_sync_nodes(p);
  pipe.stop();
  written = w;
  // The server writes page by page, each page's change asking for its own
  // answer: one awaited answer per page written.
  if (t)
    for (int k = written_pages(pos, n, w); k > 0; k--) apply_sync_nodes(t, s);
  return 0;
}

int rpc_loblet_read_data(uint16_t node, uint32_t store, const uint64_t* pos, int n, char* out, int len) {
  if (n < 0) lob_refuse();
  if (len < 0) len = 0;
  pipe_serve::OpenPipe pipe(node, RPC_LOBLET_READ_DATA);
  RpcPipe* p = pipe.get();
  put_rtrans_pipe(p, node, active_trans());
  send_val(p, LobReadAt{store, n});
  rpc_send(p, pos, 8u * static_cast<size_t>(n));
  send_val<int32_t>(p, len);
  rpc_flush(p);
  int total = 0;
  for (;;) {
    auto l = read_val<int16_t>(p);
    if (l == 0) break;
    if (l < 0 || l > lob_page_data() || l > len - total) lob_refuse();
    rpc_read(p, out + total, static_cast<size_t>(l));
    total += l;
  }
  pipe.stop();
  return total;
}

// ---- Servers

namespace {

// A run of k positions from a request, k at most `most`: a tablet's pages
// (the blocks it frees), an index page's entries (the entries it sets).
std::vector<uint64_t> read_poss(BodyReader& in, int32_t k, int most) {
  if (k < 0 || k > most) lob_refuse();
  std::vector<uint64_t> v(static_cast<size_t>(k));
  get_lob_poss(in, v.data(), k);
  return v;
}

void on_open_lob(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  RTransHead h = get_rtrans_head(in);
  auto a = get_head<LobOpenAt>(in);
  if (a.for_change > 1) lob_refuse();
  // An open for change is always some transaction's.
  if (h.trans_id != 0 || a.for_change) touch_rtrans_head(src, h);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  LobCtl ctl{};
  int rc = loblet_open_lob(s, a.id, ctl, a.for_change != 0);
  out.put_i4(rc);
  out.put_any(&ctl, LOB_CTL_SIZE);
}

void on_save_lob_ctl(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  auto a = get_head<LobSaveAt>(in);
  LobCtl ctl;
  if (!get_lob_ctl(in, ctl)) lob_refuse();
  int rc = loblet_save_lob_ctl(row_call_store(static_cast<int32_t>(a.store)), &ctl, a.flags);
  out.put_i4(rc);
  if (rc == 0) put_sync_nodes(out, sync_nodes_of_call());
}

// A tablet never gives more pages than it has; a larger count asks for all
// it can (and the answer's poss block bounds the single call's).
std::vector<uint64_t> alloc_room(int32_t count, int most) {
  if (count < 0) lob_refuse();
  return std::vector<uint64_t>(static_cast<size_t>(std::min({count, tablet_pages(), most})));
}

void on_alloc_blks(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobBlksAt>(in);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  std::vector<uint64_t> got = alloc_room(a.count, POSS_MAX);
  int m = 0;
  int rc = loblet_alloc_blks(s, got.data(), static_cast<int>(got.size()), m);
  out.put_i4(rc);
  if (rc != 0) return;
  out.put_i4(m);
  put_lob_poss(out, got.data(), m);
}

void on_init_meta(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobPageAt>(in);
  out.put_i4(loblet_init_meta(row_call_store(static_cast<int32_t>(a.store)), static_cast<uint64_t>(a.pos)));
}

void on_get_meta_idx(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobEntryAt>(in);
  int64_t entry = 0;
  int rc = loblet_get_lob_meta_idx(row_call_store(static_cast<int32_t>(a.store)), static_cast<uint64_t>(a.page),
                                   a.entry, entry);
  out.put_i4(rc);
  out.put_ui8(static_cast<uint64_t>(entry));
}

void on_reg_idx(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobIdxAt>(in);
  std::vector<uint64_t> v = read_poss(in, a.count, lob_idx_fanout());
  out.put_i4(loblet_reg_lob_idx(row_call_store(static_cast<int32_t>(a.store)), static_cast<uint64_t>(a.page), a.first,
                                v.data(), a.count));
}

void on_get_idx(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobIdxAt>(in);
  if (a.count < 0 || a.count > std::min(POSS_MAX, lob_idx_fanout())) lob_refuse();
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  std::vector<uint64_t> v(static_cast<size_t>(a.count));
  int rc = loblet_get_lob_idx(s, static_cast<uint64_t>(a.page), a.first, v.data(), a.count);
  out.put_i4(rc);
  if (rc == 0) put_lob_poss(out, v.data(), a.count);
}

void on_free_blks(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  auto a = get_head<LobBlksAt>(in);
  std::vector<uint64_t> v = read_poss(in, a.count, tablet_pages());
  out.put_i4(loblet_free_blks(row_call_store(static_cast<int32_t>(a.store)), v.data(), a.count));
}

// ---- Pipe servers


std::vector<uint64_t> read_pipe_poss(RpcPipe* p, int32_t k) {
  if (k < 0 || k > tablet_pages()) lob_refuse();
  std::vector<uint64_t> v(static_cast<size_t>(k));
  rpc_read(p, v.data(), 8u * static_cast<size_t>(k));
  return v;
}

// The data bytes a position carries of what is left: from its offset (the
// first position's only; later ones start their page) to the page's end.
int page_share(const std::vector<uint64_t>& pos, size_t i, int64_t left) {
  int off = lob_pos_off(pos[i]);
  if (i > 0 && off != 0) lob_refuse();
  int room = lob_page_data() - off;
  if (room <= 0) lob_refuse();
  return static_cast<int>(std::min<int64_t>(left, room));
}

// Bytes of a request that nothing takes, read and dropped so that the
// opener's stream, blocked on credit, reaches its answer.
void skip_bytes(RpcPipe* p, int64_t n, std::vector<char>& work) {
  while (n > 0) {
    auto k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(work.size())));
    rpc_read(p, work.data(), k);
    n -= static_cast<int64_t>(k);
  }
}

void svc_alloc_blks(RpcPipe* p) {
  OwnTransAgain again;
  auto a = read_val<LobBlksAt>(p);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  std::vector<uint64_t> got = alloc_room(a.count, tablet_pages());
  int m = 0;
  int rc = loblet_alloc_blks(s, got.data(), static_cast<int>(got.size()), m);
  send_val<int32_t>(p, rc);
  if (rc != 0) return;
  send_val<int32_t>(p, m);
  rpc_send(p, got.data(), 8u * static_cast<size_t>(m));
}

// The data goes into the tablet a page at a time as it arrives. A tablet
// that is no longer the major copy answers 1132 and 0 after the rest of the
// data is read: the opener is still sending it.
void svc_write_data(RpcPipe* p) {
  OwnTransAgain again;
  serve_pipe_trans(p);
  auto a = read_val<LobWriteAt>(p);
  std::vector<uint64_t> pos = read_pipe_poss(p, a.count);
  auto n = read_val<int32_t>(p);
  int64_t room = pos.empty() ? 0 : int64_t{a.count} * lob_page_data() - lob_pos_off(pos[0]);
  if (n < 0 || n > room) lob_refuse();
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  std::vector<char> page(static_cast<size_t>(lob_page_data()));
  int32_t done = 0;
  int rc = 0;
  for (size_t i = 0; i < pos.size() && done < n; i++) {
    int share = page_share(pos, i, n - done);
    rpc_read(p, page.data(), static_cast<size_t>(share));
    int w = 0;
    rc = loblet_write_data(s, &pos[i], 1, page.data(), share, w, a.flags);
    if (rc != 0) {
      skip_bytes(p, n - done - share, page);
      break;
    }
    done += w;
  }
  send_val<int32_t>(p, rc);
  send_val<int32_t>(p, rc == 0 ? done : 0);
  if (rc == 0) send_sync_nodes(p, sync_nodes_of_call());
}

// One chunk a page, read from the tablet as the caller's snapshot sees it;
// no latch is held while a chunk waits for credit.
void svc_read_data(RpcPipe* p) {
  OwnTransAgain again;
  serve_pipe_trans(p);
  auto a = read_val<LobReadAt>(p);
  std::vector<uint64_t> pos = read_pipe_poss(p, a.count);
  auto n = read_val<int32_t>(p);
  if (n < 0) lob_refuse();
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  std::vector<char> page(static_cast<size_t>(lob_page_data()));
  int32_t done = 0;
  for (size_t i = 0; i < pos.size() && done < n; i++) {
    int share = page_share(pos, i, n - done);
    int got = loblet_read_data(s, &pos[i], 1, page.data(), share);
    if (got <= 0) break;
    send_val<int16_t>(p, static_cast<int16_t>(got));
    rpc_send(p, page.data(), static_cast<size_t>(got));
    done += got;
  }
  send_val<int16_t>(p, 0);
}

}  // namespace

void register_lob_calls() {
  set_rfc_handler(RFC_LOBLET_OPEN_LOB, on_open_lob);
  set_rfc_handler(RFC_LOBLET_SAVE_LOB_CTL, on_save_lob_ctl);
  set_rfc_handler(RFC_LOBLET_ALLOC_BLKS, on_alloc_blks);
  set_rfc_handler(RFC_LOBLET_INIT_META, on_init_meta);
  set_rfc_handler(RFC_LOBLET_GET_LOB_META_IDX, on_get_meta_idx);
  set_rfc_handler(RFC_LOBLET_REG_LOB_IDX, on_reg_idx);
  set_rfc_handler(RFC_LOBLET_GET_LOB_IDX, on_get_idx);
  set_rfc_handler(RFC_LOBLET_FREE_BLKS, on_free_blks);
  set_rpc_service(RPC_LOBLET_ALLOC_BLKS, svc_alloc_blks);
  set_rpc_service(RPC_LOBLET_WRITE_DATA, svc_write_data);
  set_rpc_service(RPC_LOBLET_READ_DATA, svc_read_data);
}
