// Change capture, sending side (see clu_modi_msg.h).
#include "cluster/clu_modi_msg.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_schema.h"
#include "cluster/clu_modi_srv.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "net/info_views.h"
#include "net/session.h"
#include "pl/builtin/modi_catalog.h"
#include "pl/builtin/modi_sql.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "stmt/qv_trigger.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/lob.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

// Turns row changes, DDL and large objects into messages for the log servers. A row change or DDL
// passes the capture checks, then under a shared hold of send_lock is built into a ModiChain,
// routed, charged against the room kept per server and posted through modi_post. Large objects go
// over rpc pipes instead, and send_modify_ctls passes transaction controls to the servers on the
// transaction's list. pause_modi_send takes send_lock exclusively and stops all of this until
// resume_modi_send or check_unlock_wlock lets go. init_modi_sender must run before the first send
// or pause; register_modi_sender hooks in the row, DDL and control senders.
static_assert(offsetof(MsgModiDat, action) == 24 && offsetof(MsgModiDat, db_id) == 28 &&
              offsetof(MsgModiDat, trans_id) == 40 && offsetof(MsgModiDat, cap_time) == 64 &&
              offsetof(MsgModiDat, lob_refs) == 72 && offsetof(MsgModiDat, fill) == 76);
// The size checks beside the structs would not notice two fields of equal width changing places;
// these offsets pin the layout that both ends of the wire read.
static_assert(offsetof(MsgModiCtl, code) == 40 && offsetof(MsgModiCtl, root_node) == 42 &&
              offsetof(MsgModiCtl, parti) == 44 && offsetof(MsgModiCtl, arg) == 48);

namespace {

constexpr uint32_t kHead = sizeof(MsgModiDat);

// The send lock: shared by every sender, exclusive while a joining log
// server has paused sending; a waiting writer blocks new readers.
pthread_rwlock_t send_lock;
// The node a pause is held for, 0 when there is none. It is written while send_lock is held
// exclusively, but read without that lock, hence atomic.
std::atomic<uint16_t> req_pause_nid{0};
std::atomic<bool> sender_ready{false};

// Buffers of a chain bound for this node when no transport is up: plain
// blocks, told apart by their missing owner.
MsgBuff* modi_alloc(uint32_t size) {
  // Falls back to the heap when clu_alloc_buff gives nothing. calloc leaves owner null, and
  // modi_free_chain goes by that to pick free over clu_free_buff, so owner must stay null on these
  // blocks.
  MsgBuff* b = clu_alloc_buff(size);
  if (b) return b;
  b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + size));
  if (!b) raise_mem_err(64);
  b->cap = size;
  return b;
}

// Hands the bytes of a stored large object to put(bytes, n) in chunks of at
// most MODI_BLOB_CHUNK; a short store raises.
template <typename Put>
void for_stored_lob(const Blob* h, Put put) {
  // Each read may return less than was asked for; the loop goes on from where it ended. Only a
  // read of nothing or an error raises, because the caller has already written the full length and
  // a missing tail would leave the message or pipe out of step. An empty object makes no call to
  // put.
  uint32_t n = h->len;
  std::vector<char> chunk(n < static_cast<uint32_t>(MODI_BLOB_CHUNK) ? n : MODI_BLOB_CHUNK);
  for (uint32_t off = 0; off < n;) {
    int want = static_cast<int>(n - off < chunk.size() ? n - off : chunk.size());
    int got = read_lob(h->u.lob_id, off, chunk.data(), want);
    if (got <= 0) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    put(chunk.data(), static_cast<size_t>(got));
    off += static_cast<uint32_t>(got);
  }
}

// Holds the send lock shared for one sender and releases it exactly once.
class SendHold {
 public:
  // Polls every 10 ms without a limit, tracing the first failed try and then every 200th, about 2
  // s apart. A thread must not build a second SendHold while it has one: with a writer waiting,
  // the second try would keep failing while the first hold keeps the writer out.
  explicit SendHold(const char* what, int code = -1) {
    for (int tries = 0; pthread_rwlock_tryrdlock(&send_lock) != 0; tries++) {
      if (tries % 200 == 0) {
        if (code >= 0) reg_sys_trace("MODI", "%s %d relock", what, code);
        else reg_sys_trace("MODI", "%s relock", what);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SendHold() { pthread_rwlock_unlock(&send_lock); }
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;
};

bool alive_node(uint16_t n) { return n != 0 && node_alive(n); }

// The default for modi_post, which takes ownership of the chain. Messages for this node skip the
// transport and go straight to the local log server.
void default_post(uint16_t node, MsgBuff* chain) {
  if (node == my_node_id()) {
    deliver_modi_chain(chain);
    return;
  }
  if (!chain->owner) {  // no transport: nothing can reach another node
    modi_free_chain(chain);
    return;
  }
  clu_post_msg(node, chain);
}

// Copies the message bytes buffer by buffer, going by each header's length, so the source must
// already have been finished by ModiChain::take. Every copy is ended with a null link before it is
// hooked on, which lets the catch block free a half-built chain.
MsgBuff* copy_chain(const MsgBuff* b) {
  MsgBuff* first = nullptr;
  MsgBuff** at = &first;
  try {
    for (; b; b = b->next_frag) {
      uint32_t n = b->msg()->length;
      MsgBuff* c = modi_alloc(n);
      memcpy(c->bytes(), b->msg(), n);
      c->next_frag = nullptr;
      *at = c;
      at = &c->next_frag;
    }
  } catch (...) {
    modi_free_chain(first);
    throw;
  }
  return first;
}

// Null on a thread with no connection; capture_off then has no session flag to look at and goes on
// to the trigger check.
Session* curr_session() {
  Thd* thd = curr_thd();
  return thd && thd->dbc ? as_session(thd->dbc) : nullptr;
}

// Capture is off for this session's change: no servers, DISABLE_BINLOG, a
// trigger body with trigger_modify_log_level 0, or a thread of the log
// server itself.
bool capture_off() {
  // An empty server table is not tested here; the senders check their snapshot for that
  // themselves.
  if (modi_no_capture) return true;
  Session* s = curr_session();
  if (s && s->no_binlog) return true;
  return trigger_depth() > 0 && g_trigger_modify_log_level == 0;
}

// Needs a current transaction, since curr_trans is read without a test. The result is the header
// that ModiChain copies into every buffer; its length stays 0 until each buffer is closed.
MsgModiDat make_head(int action, int parti, int32_t db, int32_t obj) {
  MsgModiDat h{};
  h.h.type = MSG_MODI_DAT;
  h.h.src_node = my_node_id();
  h.action = static_cast<uint8_t>(action);
  h.parti = static_cast<uint8_t>(parti);
  h.db_id = db;
  h.obj_id = obj;
  TransCtl* ctl = curr_thd()->curr_trans;
  // Items are held under the root transaction: a proxy's carry the root's
  // node (reserved word 26) and id.
  h.trans_id = ctl->root_node == my_node_id() ? ctl->id : ctl->root_id;
  // Stays 0 when this node is the root, where the source node in the header already names it.
  if (ctl->root_node != my_node_id()) h.unused26 = ctl->root_node;
  h.sp_no = ctl->sp_num;
  h.cmd_no = static_cast<int32_t>(ctl->cmd_no);
  h.counter = ctl->modify_count;
  h.cap_time = sys_time_us;
  return h;
}

// Payload bytes per buffer: the transport's data size less the 80-byte header. A setting of 8192
// gives 8112; one of 144 or less leaves too little to be useful and gives 4096 instead.
uint32_t chain_room() {
  int32_t size = clu_cfg.msg_data_size;
  return size > static_cast<int32_t>(kHead) + 64 ? static_cast<uint32_t>(size) - kHead : 4096;
}

// Room at each log server, kept by this node for its next messages.
struct Room {
  std::timed_mutex mtx;  // one asker at a time
  int64_t bytes = 0;     // under mtx
};
// Indexed by node id. Slot 0 stays unused, as the room functions turn away node 0 and ids above
// MAX_NODE_ID.
Room rooms[MAX_NODE_ID + 1];
// The least that is asked for at once. What a message does not use stays in Room::bytes, so small
// messages after it can be paid for without another call.
constexpr int64_t kRoomAsk = int64_t{1} << 20;
constexpr int kRoomWaitMs = 30000;
constexpr int kRoomCallMs = 5000;

// Posts a built chain to the servers, adding them to the transaction's list
// and taking room at each first; frees it when nobody takes it.
void post_to(const std::vector<uint16_t>& to, MsgBuff* chain) {
  if (to.empty()) {
    modi_free_chain(chain);
    return;
  }
  TransCtl* ctl = curr_thd()->curr_trans;
  std::vector<MsgBuff*> copies(to.size(), nullptr);
  int64_t bytes = modi_chain_bytes(chain);
  size_t roomed = 0;
  try {
    // Copies start at 1; slot 0 is for the original and stays null until nothing more can raise,
    // so the catch block frees the original just once.
    for (size_t i = 1; i < to.size(); i++) copies[i] = copy_chain(chain);
    for (uint16_t n : to) add_modi_stub(ctl, n);
    // roomed counts the servers already charged. If the second of two raises, roomed is 1 and only
    // the first gets its bytes back.
    for (; roomed < to.size(); roomed++) modi_take_room(to[roomed], bytes);
  } catch (...) {
    for (size_t i = 0; i < roomed; i++) modi_return_room(to[i], bytes);
    for (MsgBuff* c : copies) modi_free_chain(c);
    modi_free_chain(chain);
    throw;
  }
  copies[0] = chain;
  for (size_t i = 0; i < to.size(); i++) modi_post(to[i], copies[i]);
}

// The common path of the three row senders. A change that lacks a row image it needs, or that
// finds no usable server, is counted in unsent_num and traced, and the statement goes on; an error
// while building or posting is traced and raised again to the caller.
void send_row(const char* what, int action, const Table* t, const ROWID& rid, const Record* old_row,
              const Record* new_row) {
  if (capture_off()) return;
  std::vector<ModiSrv> tab = modi_srv_snapshot();
  if (tab.empty()) return;
  if ((action != MODI_ACT_INSERT && !old_row) || (action != MODI_ACT_DELETE && !new_row)) {
    modi_monitor.unsent_num.fetch_add(1, std::memory_order_relaxed);
    reg_sys_trace("MODI", "%s without its row: change of table(%d,%d) not captured", what, t->db_id, t->obj_id);
    return;
  }
  // A delete has only the old row to hash. Insert and update use the new one, so an update that
  // alters a modify key goes by the partition of the new key.
  uint8_t parti = key_hash(t, rid, action == MODI_ACT_DELETE ? old_row : new_row);
  try {
    // Held from building through posting, so a pause that gets the lock finds no row message half
    // sent.
    SendHold hold(what);
    ModiChain c(make_head(action, parti, t->db_id, t->obj_id), chain_room(), modi_alloc);
    modi_put_row(c, action, t, rid, old_row, new_row);
    // With no target the function returns without calling take, and the destructor of c frees the
    // buffers.
    std::vector<uint16_t> to = modi_row_targets(tab, parti, alive_node);
    if (to.empty()) {
      modi_monitor.unsent_num.fetch_add(1, std::memory_order_relaxed);
      reg_sys_trace("MODI", "no log server takes change of table(%d,%d) partition %d", t->db_id, t->obj_id, parti);
      return;
    }
    post_to(to, c.take());
  } catch (QVEx&) {
    reg_sys_trace("MODI", "%s ex", what);
    throw;
  }
}

// The next word of text at i (letters, digits, '_'), upper-cased; i moves
// past it and the blanks in front.
std::string next_word(const std::string& text, size_t& i) {
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
  std::string w;
  while (i < text.size() && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    w += static_cast<char>(toupper(static_cast<unsigned char>(text[i++])));
  return w;
}

// The end of the literal or word starting at i.
size_t literal_end(const std::string& text, size_t i) {
  if (i >= text.size()) return i;
  char q = text[i];
  if (q == '\'' || q == '"') {
    size_t j = i + 1;
    while (j < text.size()) {
      if (text[j] == q) {
        if (j + 1 < text.size() && text[j + 1] == q) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      j++;
    }
    return j;
  }
  size_t j = i;
  while (j < text.size() && !isspace(static_cast<unsigned char>(text[j])) && text[j] != ';' && text[j] != ',' &&
         text[j] != ')')
    j++;
  return j;
}

}  // namespace

thread_local bool modi_no_capture = false;

void (*modi_post)(uint16_t node, MsgBuff* chain) = default_post;

// ---- Partition

void ModiHash::add(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) {
    h = h * a + p[i];
    a *= 378551u;
  }
}

// With more than 256 partitions the cast folds numbers together: h = 299 under 300 partitions
// comes out as 43.
uint8_t modi_parti_of(uint32_t h, int parti_num) {
  if (parti_num <= 0) return static_cast<uint8_t>(h);
  return static_cast<uint8_t>(h % static_cast<uint32_t>(parti_num));
}

// Values are hashed without a separator, so keys ("ab", "c") and ("a", "bc") get the same hash;
// this only puts them in the same partition. A row whose key values are all NULL or empty hashes
// to 0. The row is not looked at when the table has no modify key.
uint32_t modi_key_hash(const Table* t, const ROWID& rid, const Record* row) {
  ModiHash hs;
  if (t->mkey_num <= 0) {
    hs.add(&rid, sizeof rid);
    return hs.h;
  }
  for (int k = 0; k < t->mkey_num; k++) {
    int col = t->mkey_cols[k];
    // A record may hold fewer cells than the table has columns; a key column beyond its end adds
    // nothing to the hash.
    if (col < 0 || col >= row->count) continue;
    const QVVar* v = var_deref(&row->cells[col]);
    if (!var_present(v) || var_len(v) == 0) continue;
    if (v->len & VAR_OBJECT) continue;  // large objects are no key columns
    hs.add(var_bytes(v), var_len(v));
  }
  return hs.h;
}

uint8_t key_hash(const Table* t, const ROWID& rid, const Record* row) {
  return modi_parti_of(modi_key_hash(t, rid, row), g_modify_log_parti_num);
}

// ---- Building

ModiChain::ModiChain(const MsgModiDat& head, uint32_t room, Alloc alloc) : head_(head), room_(room), alloc_(alloc) {
  // put_fixed does not split a field, so even an empty buffer must have space for a whole one;
  // with less room its memcpy would run past the payload.
  QV_ASSERT(room_ >= 4);  // the widest fixed field
  first_ = cur_ = alloc_(kHead + room_);
  if (!first_) raise_mem_err(64);
  first_->next_frag = nullptr;
  memcpy(first_->bytes(), &head_, kHead);
}

ModiChain::~ModiChain() { modi_free_chain(first_); }

// Closes the current buffer with its own length and opens another with the same header. The new
// buffer is linked in only after it has been filled in, so if the allocation raises, the chain is
// still properly ended and the destructor can free it.
void ModiChain::next_buffer() {
  auto* h = reinterpret_cast<MsgModiDat*>(cur_->bytes());
  h->h.length = kHead + fill_;
  h->fill = 0;
  MsgBuff* b = alloc_(kHead + room_);
  if (!b) raise_mem_err(64);
  b->next_frag = nullptr;
  memcpy(b->bytes(), &head_, kHead);
  cur_->next_frag = b;
  cur_ = b;
  fill_ = 0;
}

// n may be at most room_. With room 10 and 8 bytes used, a 4-byte value closes the buffer at
// length 88 and starts the next one; the 2 spare bytes lie beyond the length and modi_join does
// not see them.
void ModiChain::put_fixed(const void* v, uint32_t n) {
  if (fill_ + n > room_) next_buffer();
  memcpy(cur_->bytes() + kHead + fill_, v, n);
  fill_ += n;
  payload_ += n;
  reinterpret_cast<MsgModiDat*>(cur_->bytes())->fill = static_cast<int32_t>(fill_);
}

// A buffer filled to its last byte is left as it is until more bytes come, so a payload that ends
// exactly there leaves no empty buffer behind it.
void ModiChain::put_bytes(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    if (fill_ == room_) next_buffer();
    size_t part = room_ - fill_ < n ? room_ - fill_ : n;
    memcpy(cur_->bytes() + kHead + fill_, p, part);
    fill_ += static_cast<uint32_t>(part);
    payload_ += part;
    p += part;
    n -= part;
  }
  reinterpret_cast<MsgModiDat*>(cur_->bytes())->fill = static_cast<int32_t>(fill_);
}

// Closes the last buffer and gives up ownership. cur_ is null afterwards, so nothing may be put
// and take may not be called again; the destructor then has nothing to free.
MsgBuff* ModiChain::take() {
  auto* h = reinterpret_cast<MsgModiDat*>(cur_->bytes());
  h->h.length = kHead + fill_;
  h->fill = 0;
  MsgBuff* b = first_;
  first_ = cur_ = nullptr;
  return b;
}

// Widened to 64 bits so that neither the sum nor the shift overflows. With a limit of 1 MB,
// 1048572 bytes are still sent, while 1048573 + 3 reaches 1048576 and becomes NULL.
bool modi_lob_as_null(uint64_t n) {
  return n + 3 >= (static_cast<uint64_t>(g_max_allow_lob_len) << 20);
}

// A leading 0 stands for NULL alone, which is why an empty value needs a form of its own. "ab"
// becomes 2 and two bytes. For a large object the leading 4 is the width of the length field
// behind it, not the size of the object.
void modi_put_value(ModiChain& c, const Field& f, const QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) {
    c.put_u16(0);
    return;
  }
  if (f.is_lob) {
    const Blob* h = lob_of(v);
    uint32_t n = h ? h->len : 0;
    int kind = h ? lob_kind(h) : LOB_INLINE;
    // A kind outside these four is sent as NULL too, since there is no way here to read its bytes.
    // This has to be settled before the length goes out, because a chain cannot take bytes back.
    if (modi_lob_as_null(n) || (h && kind != LOB_INLINE && kind != LOB_BY_PTR && kind != LOB_OWNED &&
                                kind != LOB_STORED)) {
      modi_monitor.lob_null_num.fetch_add(1, std::memory_order_relaxed);
      reg_sys_trace("MODI", "large object of %u bytes (column %s) captured as NULL", n, f.name ? f.name : "");
      c.put_u16(0);
      return;
    }
    c.put_u16(4);
    c.put_i32(static_cast<int32_t>(n));
    // A cell that is present but has no Blob goes out as a large object of length 0, not as NULL.
    if (!h || n == 0) return;
    if (kind != LOB_STORED) {
      c.put_bytes(lob_bytes(h), n);
      return;
    }
    // The object is copied chunk by chunk into the chain, so it is not held in memory a second
    // time as one piece.
    for_stored_lob(h, [&c](const char* bytes, size_t part) { c.put_bytes(bytes, part); });
    return;
  }
  uint32_t n = var_len(v);
  // Sent as the decimal text from numeric2str, so the length in front is that of the text and not
  // of the stored bytes.
  if (f.type && f.type->type_id == TYPE_NUMERIC && n > 0) {
    char text[80];
    int len = numeric2str(static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(n), text);
    c.put_u16(static_cast<uint16_t>(len));
    c.put_bytes(text, static_cast<size_t>(len));
    return;
  }
  if (n == 0) {
    c.put_u16(1);
    uint8_t zero = 0;
    c.put_fixed(&zero, 1);
    return;
  }
  // A value longer than the u16 length could name is no column value of
  // a row (long values are large objects).
  if (n > 0xFFFF) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  c.put_u16(static_cast<uint16_t>(n));
  c.put_bytes(var_bytes(v), n);
}

std::string modi_full_name(const Table* t) {
  // The returned name is the caller's to release with mc_free. Without a schema name the result
  // still begins with the dot, as in ".T".
  char* schema = schema_or_owner_name(t->db_id, t->schema_id);
  std::string out = schema ? schema : "";
  if (schema) mc_free(schema);
  out += '.';
  out += t->name ? t->name : "";
  return out;
}

// After the ROWID and the name, an insert has the column count and then type and value for each
// column. An update has the column count, the old row's keys, the number of changed columns, and
// index, type and value for each of those. A delete has the old row's keys only. A column holding
// "ab" takes 6 bytes in an insert: 2 for the type, 2 for the length and 2 for the text.
void modi_put_row(ModiChain& c, int action, const Table* t, const ROWID& rid, const Record* old_row,
                  const Record* new_row) {
  c.put_bytes(&rid, sizeof rid);
  std::string name = modi_full_name(t);
  c.put_u16(static_cast<uint16_t>(name.size()));
  c.put_bytes(name.data(), name.size());
  auto field = [t](int i) -> const Field& { return t->fields[i]; };
  int cols = t->field_num;
  auto put_keys = [&](const Record* r) {
    c.put_u16(static_cast<uint16_t>(t->mkey_num));
    for (int k = 0; k < t->mkey_num; k++) {
      int col = t->mkey_cols[k];
      c.put_u16(static_cast<uint16_t>(col));
      c.put_u16(static_cast<uint16_t>(field(col).type ? field(col).type->type_id : 0));
      modi_put_value(c, field(col), &r->cells[col]);
    }
  };
  if (action == MODI_ACT_INSERT) {
    // The smaller of the two counts, so that neither the record's cells nor the table's fields are
    // read past their end.
    int n = new_row->count < cols ? new_row->count : cols;
    c.put_u16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; i++) {
      c.put_u16(static_cast<uint16_t>(field(i).type ? field(i).type->type_id : 0));
      modi_put_value(c, field(i), &new_row->cells[i]);
    }
  } else if (action == MODI_ACT_UPDATE) {
    int n = new_row->count < cols ? new_row->count : cols;
    c.put_u16(static_cast<uint16_t>(n));
    // The keys come from the old row, which is how the changed row was known before this update,
    // even when the update alters a key column.
    put_keys(old_row);
    int changed = 0;
    // The number of changed columns stands in front of them, so they are counted first. This test
    // and the one in the loop below must agree, or a reader would lose its place.
    for (int i = 0; i < n; i++) changed += (new_row->cells[i].cap & CAP_MODIFIED) != 0;
    c.put_u16(static_cast<uint16_t>(changed));
    for (int i = 0; i < n; i++) {
      if (!(new_row->cells[i].cap & CAP_MODIFIED)) continue;
      c.put_u16(static_cast<uint16_t>(i));
      c.put_u16(static_cast<uint16_t>(field(i).type ? field(i).type->type_id : 0));
      modi_put_value(c, field(i), &new_row->cells[i]);
    }
  } else {
    put_keys(old_row);
  }
}

// The object block is put together in blk first because its length goes in front of it. Without a
// table it is 8 bytes. Table "T" with the single column "ID" makes 23: 8 for the ids, 4 for the
// object id, 3 for the name, 2 for the count, 2 for the index and 4 for the column name.
void modi_put_ddl(ModiChain& c, int32_t db, int32_t schema, const std::string& text, const Table* t) {
  c.put_i32(static_cast<int32_t>(text.size()));
  c.put_bytes(text.data(), text.size());
  std::vector<uint8_t> blk;
  auto put = [&blk](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    blk.insert(blk.end(), b, b + n);
  };
  auto put_name = [&](const char* s) {
    // Cut at 0x7FFF bytes so that the length fits its signed 16-bit field; a null name is written
    // as length 0.
    auto n = static_cast<int16_t>(s ? strnlen(s, 0x7FFF) : 0);
    put(&n, 2);
    put(s, static_cast<size_t>(n));
  };
  put(&db, 4);
  put(&schema, 4);
  if (t) {
    put(&t->obj_id, 4);
    put_name(t->name);
    auto count = static_cast<int16_t>(t->field_num);
    put(&count, 2);
    for (int16_t i = 0; i < count; i++) {
      put(&i, 2);
      put_name(t->fields[i].name);
    }
  }
  // The block's length is a u16: a table too wide for it is a fault of the
  // caller's table, not a value to cut.
  if (blk.size() > 0xFFFF) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  c.put_u16(static_cast<uint16_t>(blk.size()));
  c.put_bytes(blk.data(), blk.size());
}

std::string modi_ddl_prefix(int action, const char* user, const char* schema) {
  // The user form wins: with MODI_DDL_AS_USER a schema name passed along is ignored.
  if (action == MODI_DDL_AS_USER) return "SET SESSION AUTHORIZATION " + modi_printed_name(user) + ";";
  if (schema && *schema) return "SET SCHEMA TO " + modi_printed_name(schema) + ";";
  return "";
}

// Only CREATE or ALTER of a USER or a LINK is scanned, with OR and the word after it, PUBLIC and
// DATABASE allowed in between; other text comes back unchanged. ALTER USER u PASSWORD 'x' becomes
// ALTER USER u PASSWORD '******'. The rest is copied as it was written, since next_word
// upper-cases only its own copy.
std::string modi_mask_secrets(const std::string& text) {
  size_t i = 0;
  std::string w1 = next_word(text, i);
  if (w1 != "CREATE" && w1 != "ALTER") return text;
  std::string w = next_word(text, i);
  if (w == "OR") {
    next_word(text, i);
    w = next_word(text, i);
  }
  if (w == "PUBLIC") w = next_word(text, i);
  if (w == "DATABASE") w = next_word(text, i);
  if (w != "USER" && w != "LINK") return text;
  std::string out;
  size_t from = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (ch == '\'' || ch == '"') {
      // Quoted parts are skipped whole, so the word PASSWORD inside a literal or a delimited name
      // does not count as the keyword.
      i = literal_end(text, i);
      continue;
    }
    if (!(isalpha(static_cast<unsigned char>(ch)) || ch == '_')) {
      i++;
      continue;
    }
    std::string word = next_word(text, i);
    // A separate position for looking ahead. When what follows does not fit, the loop goes on from
    // i, right behind the keyword, and the words looked at are scanned again.
    size_t at = i;
    if (word == "IDENTIFIED") {
      if (next_word(text, at) != "BY") continue;
    } else if (word == "PASSWORD") {
      while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) at++;
      if (at < text.size() && text[at] == '=') at++;
      size_t peek = at;
      // PASSWORD EXPIRE has no literal after it; without this test the word EXPIRE would be
      // masked.
      if (next_word(text, peek) == "EXPIRE") continue;
    } else {
      continue;
    }
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) at++;
    size_t end = literal_end(text, at);
    // Nothing stands after the keyword but the end of the text or a delimiter, so there is nothing
    // to replace.
    if (end == at) continue;
    out.append(text, from, at - from);
    out += "'******'";
    // from marks the start of the text not yet copied; moving it past the literal is what drops
    // the literal from the result.
    from = i = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// The reverse of ModiChain: it keeps the first header and appends each buffer's share. Lengths are
// checked against the header size and the buffer's capacity before any bytes are read, and a
// single bad buffer empties the whole result. Shares of 4000 and 100 bytes join to 80 + 4100 =
// 4180.
std::vector<uint8_t> modi_join(const MsgBuff* head) {
  std::vector<uint8_t> out;
  int pieces = 0;
  for (const MsgBuff* p = head; p; p = p->next_frag) {
    uint32_t n = p->msg()->length;
    if (n < kHead || n > p->cap || p->msg()->type != MSG_MODI_DAT || ++pieces > MSG_FRAGS_MAX) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(p->msg());
    if (out.empty()) out.assign(bytes, bytes + kHead);
    out.insert(out.end(), bytes + kHead, bytes + n);
  }
  if (!out.empty()) reinterpret_cast<MsgModiDat*>(out.data())->h.length = static_cast<uint32_t>(out.size());
  return out;
}

// Accepts null. The link is read before the buffer is released, and cleared so that the buffer
// goes back on its own.
void modi_free_chain(MsgBuff* b) {
  while (b) {
    MsgBuff* next = b->next_frag;
    b->next_frag = nullptr;
    if (b->owner) clu_free_buff(b);
    else free(b);
    b = next;
  }
}

// ---- Routing

std::vector<uint16_t> modi_row_targets(const std::vector<ModiSrv>& tab, int parti, bool (*alive)(uint16_t)) {
  // The major is entry parti mod n and the mirror is the next one round the table: with 3 servers,
  // partition 5 goes to entries 2 and 0. When only one of them is usable it takes the message
  // alone, and no third entry is tried. With one server, or two entries on the same node, there is
  // a single target. parti must not be negative.
  std::vector<uint16_t> to;
  if (tab.empty()) return to;
  size_t n = tab.size(), i = static_cast<size_t>(parti) % n, j = (i + 1) % n;
  auto usable = [&](const ModiSrv& e) { return e.alive && e.node != 0 && alive(e.node); };
  if (i != j && tab[i].node != tab[j].node && usable(tab[i]) && usable(tab[j])) return {tab[i].node, tab[j].node};
  if (usable(tab[i])) to.push_back(tab[i].node);
  else if (usable(tab[j])) to.push_back(tab[j].node);
  return to;
}

// DDL belongs to no partition, so each entry that is ready and whose node is alive gets it, not
// just a major and a mirror.
std::vector<uint16_t> modi_ddl_targets(const std::vector<ModiSrv>& tab, bool (*alive)(uint16_t)) {
  std::vector<uint16_t> to;
  auto usable = [&](const ModiSrv& e) { return e.alive && e.node != 0 && alive(e.node); };
  for (size_t i = 1; i < tab.size(); i++)
    if (usable(tab[i])) to.push_back(tab[i].node);
  if (!tab.empty() && usable(tab[0])) to.insert(to.begin(), tab[0].node);
  return to;
}

// Counts the header once however many buffers there are, which makes it the size modi_join would
// produce. post_to takes and returns room by this same figure.
int64_t modi_chain_bytes(const MsgBuff* chain) {
  int64_t n = kHead;
  for (const MsgBuff* b = chain; b; b = b->next_frag) n += static_cast<int64_t>(b->msg()->length) - kHead;
  return n;
}

// Pays from the bytes kept for the node and asks the server for more when they fall short. The
// mutex is held while asking and sleeping, so there is one asker per server and the others queue
// behind it; the 30 s limit covers the wait for the mutex as well.
void modi_take_room(uint16_t node, int64_t bytes) {
  if (node == 0 || node > MAX_NODE_ID) return;
  Room& r = rooms[node];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
  std::unique_lock<std::timed_mutex> g(r.mtx, std::defer_lock);
  if (!g.try_lock_until(deadline)) qv_raise(ERR_ERROR, err::MODI_SEND);
  int sleep_ms = 1;
  for (int tries = 0;; tries++) {
    if (r.bytes >= bytes) {
      r.bytes -= bytes;
      return;
    }
    if (node != my_node_id() && !node_alive(node)) {
      r.bytes = 0;
      return;  // nothing reaches it; the commit passes over it
    }
    // Asks for the shortfall but names a larger amount it would like. With 100 bytes kept and a
    // message of 300, need is 200 and ask is 1048576.
    int64_t need = bytes - r.bytes, ask = need > kRoomAsk ? need : kRoomAsk;
    int64_t got = 0;
    // The local log server is asked directly; an rpc to this very node is not needed.
    if (node == my_node_id()) {
      got = modi_grant_room(node, need, ask);
    } else {
      try {
        RfcCall c(node, RFC_MODI_ROOM);
        c.args().put_ui8(static_cast<uint64_t>(need));
        c.args().put_ui8(static_cast<uint64_t>(ask));
        got = static_cast<int64_t>(c.call(kRoomCallMs).ui8());
      } catch (QVEx& e) {
        // Anything worse than ERR_ERROR must reach the session. A plain failure counts as no room,
        // and the next turn checks again whether the node is still alive.
        if (e.level > ERR_ERROR) throw;
        got = 0;  // dead or slow: looked at again below
      }
    }
    if (got > 0) {
      r.bytes += got;
      // The grant may still be less than needed, so the balance is tested again; no sleep, since
      // the server is giving room.
      continue;
    }
    // Tested after asking, so a caller that got the mutex late still asks at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      reg_sys_trace("MODI", "no room at log server %d for a change of %lld bytes", node,
                    static_cast<long long>(bytes));
      qv_raise(ERR_ERROR, err::MODI_SEND);
    }
    if (tries % 500 == 0) reg_sys_trace("MODI", "log server %d full: change sending waits", node);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    // Waits of 1, 2, 4 and so on up to 64 ms, which then stays.
    if (sleep_ms < 50) sleep_ms *= 2;
  }
}

void modi_return_room(uint16_t node, int64_t bytes) {
  if (node == 0 || node > MAX_NODE_ID) return;
  std::lock_guard<std::timed_mutex> g(rooms[node].mtx);
  rooms[node].bytes += bytes;
}

void modi_forget_room(uint16_t node) {
  if (node == 0 || node > MAX_NODE_ID) return;
  std::unique_lock<std::timed_mutex> g(rooms[node].mtx, std::defer_lock);
  // An asker holding the mutex sees the death itself.
  if (g.try_lock_for(std::chrono::milliseconds(100))) rooms[node].bytes = 0;
}

// The mutex is held for the copy only, so senders can wait or post without blocking changes to the
// table.
std::vector<ModiSrv> modi_srv_snapshot() {
  std::lock_guard<std::mutex> g(modi_srv_mtx);
  return modi_srv_tab;
}

// ---- Senders

void init_modi_sender() {
  if (sender_ready.exchange(true)) return;
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // With glibc this is the kind that really gives way to a waiting writer. Under the default kind
  // a steady flow of senders could keep pause_modi_send waiting without end.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&send_lock, &attr);
  pthread_rwlockattr_destroy(&attr);
}

void modi_send_insert(const Table* t, ROWID rid, const Record* row) {
  send_row("modi_send_insert", MODI_ACT_INSERT, t, rid, nullptr, row);
}

// Needs both images: the keys are read from the old row, the changed cells from the new one.
void modi_send_update(const Table* t, ROWID rid, const Record* old_row, const Record* new_row) {
  send_row("modi_send_update", MODI_ACT_UPDATE, t, rid, old_row, new_row);
}

void modi_send_delete(const Table* t, ROWID rid, const Record* old_row) {
  send_row("modi_send_delete", MODI_ACT_DELETE, t, rid, old_row, nullptr);
}

// Sent when force is set or when the database or the schema is registered for change capture;
// otherwise it returns without a trace. A thread needs a current transaction here, as make_head
// reads it.
void modi_send_ddl(int32_t action, int32_t db, int32_t schema, int32_t /*obj_kind*/, int32_t obj_id, const char* text,
                   const Table* table, bool force) {
  std::vector<ModiSrv> tab = modi_srv_snapshot();
  if (tab.empty()) return;
  std::string stmt = text ? text : "";
  if (capture_off()) {
    // With capture off, a DDL that brings a table is still sent, so the servers get its table
    // block; the statement itself is replaced by a fixed text.
    if (!table) return;
    stmt = "load meta";
  }
  if (!force && !cache_get_db_reg_modify(db) && !(schema > 0 && cache_get_schema_reg_modify(db, schema))) return;
  try {
    Thd* thd = curr_thd();
    char* schema_name = schema > 0 ? schema_or_owner_name(db, schema) : nullptr;
    std::string prefix = modi_ddl_prefix(action, thd->dbc ? thd->dbc->user_name : "", schema_name);
    if (schema_name) mc_free(schema_name);
    // Masked before anything else is done with the text, so the secret is neither converted nor
    // placed in a message buffer.
    std::string body = modi_mask_secrets(stmt);
    const CharSet* from = thd->dbc ? thd->dbc->client_cset : nullptr;
    const CharSet* utf8 = find_charset("utf8_general_ci");
    // Converted only when the client's character set is known and is not already UTF-8; the
    // converted string is copied into body and then released.
    if (from && utf8 && from != utf8 && !body.empty()) {
      int out_len = 0;
      char* conv = strconv(curr_mem(), from, utf8, body.data(), static_cast<int>(body.size()), &out_len);
      body.assign(conv, static_cast<size_t>(out_len));
      mc_free(conv);
    }
    SendHold hold("modi_send_ddl");
    ModiChain c(make_head(action, 0, db, obj_id), chain_room(), modi_alloc);
    modi_put_ddl(c, db, schema, prefix + body, table);
    std::vector<uint16_t> to = modi_ddl_targets(tab, alive_node);
    if (to.empty()) {
      modi_monitor.unsent_num.fetch_add(1, std::memory_order_relaxed);
      reg_sys_trace("MODI", "no log server takes DDL of object(%d,%d)", db, obj_id);
      return;
    }
    post_to(to, c.take());
  } catch (QVEx&) {
    reg_sys_trace("MODI", "modi_send_ddl ex");
    throw;
  }
}

namespace {

// One server's pipe of modi_send_blob and the fields of the answer it fills.
struct BlobEnd {
  uint16_t node;
  RpcPipe* pipe;
  int32_t* sent;
  int32_t* fno;
  int64_t* off;
};

// Resets the answer fields as well, so bytes counted before the failure do not look like a stored
// object. The null pipe makes on_blob_ends pass over this end from then on.
void blob_end_failed(BlobEnd& e, const QVEx& ex) {
  reg_sys_trace("MODI", "modi_send_blob to node %d failed: error %d", e.node, ex.err_no);
  rpc_abort_quietly(e.pipe);
  e.pipe = nullptr;
  *e.sent = 0;
  *e.fno = -1;
  *e.off = -1;
}

// Runs f on every end still open; an end whose f fails is aborted.
template <typename F>
void on_blob_ends(std::vector<BlobEnd>& ends, F f) {
  for (BlobEnd& e : ends) {
    if (!e.pipe) continue;
    try {
      f(e);
    } catch (QVEx& ex) {
      if (ex.level > ERR_ERROR) throw;
      blob_end_failed(e, ex);
    }
  }
}

}  // namespace

// Reads the object once and feeds each chunk to both servers, then collects where each of them put
// it. Unlike the row and DDL path it takes no room and adds no server to the transaction's list.
void modi_send_blob(int32_t parti, int32_t action, int32_t db, int32_t tab_id, Lob_Info_Tag* info, const Blob* blob) {
  *info = Lob_Info_Tag{0, 0, -1, -1, -1, -1};
  std::vector<ModiSrv> tab = modi_srv_snapshot();
  if (tab.empty()) return;
  std::vector<BlobEnd> ends;
  try {
    SendHold hold("modi_send_blob");
    // The same choice of major and mirror as modi_row_targets, kept apart here because the caller
    // must know which of the two each answer belongs to. A negative parti is routed like 0.
    size_t n = tab.size(), i = static_cast<size_t>(parti < 0 ? 0 : parti) % n, j = (i + 1) % n;
    auto usable = [](const ModiSrv& e) { return e.alive && alive_node(e.node); };
    if (usable(tab[i])) ends.push_back({tab[i].node, nullptr, &info->major_sent, &info->major_fno, &info->major_off});
    if (j != i && tab[j].node != tab[i].node && usable(tab[j]))
      ends.push_back({tab[j].node, nullptr, &info->mirror_sent, &info->mirror_fno, &info->mirror_off});
    if (ends.empty()) return;
    int kind = blob ? lob_kind(blob) : LOB_INLINE;
    uint32_t len = blob ? blob->len : 0;
    if (kind != LOB_INLINE && kind != LOB_BY_PTR && kind != LOB_OWNED && kind != LOB_STORED)
      qv_raise(ERR_ERROR, err::DATA_FORMAT);
    // The length travels as a signed 32-bit number, so 2 GiB or more cannot be named.
    if (len > 0x7FFFFFFF) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    ModiBlobReq q{};
    q.parti = parti;
    // Without a transaction the ids stay 0. With one, the id is the root's, as in make_head.
    if (TransCtl* ctl = curr_thd()->curr_trans) {
      q.trans_id = ctl->root_node == my_node_id() ? ctl->id : ctl->root_id;
      q.sp_no = ctl->sp_num;
      q.cmd_no = static_cast<int32_t>(ctl->cmd_no);
    }
    q.action = action;
    q.db_id = db;
    q.obj_id = tab_id;
    q.length = static_cast<int32_t>(len);
    // Counts pipes that opened, to tell the two failures apart: if none opened, the function
    // returns normally with -1 left in *info; if some opened and none came through, it raises.
    size_t opened = 0;
    for (BlobEnd& e : ends) {
      try {
        e.pipe = rpc_begin(e.node, RPC_MODI_BLOB);
        opened++;
      } catch (QVEx& ex) {
        if (ex.level > ERR_ERROR) throw;
        blob_end_failed(e, ex);
      }
    }
    on_blob_ends(ends, [&](BlobEnd& e) { rpc_send(e.pipe, &q, sizeof q); });
    auto send_part = [&](const char* bytes, size_t part) {
      on_blob_ends(ends, [&](BlobEnd& e) {
        rpc_send(e.pipe, bytes, part);
        *e.sent += static_cast<int32_t>(part);
      });
    };
    if (len > 0 && kind != LOB_STORED) {
      const char* bytes = lob_bytes(blob);
      if (!bytes) qv_raise(ERR_ERROR, err::DATA_FORMAT);
      send_part(bytes, len);
    } else if (len > 0) {
      for_stored_lob(blob, send_part);
    }
    on_blob_ends(ends, [&](BlobEnd& e) {
      rpc_flush(e.pipe);
      ModiBlobAns a{};
      rpc_read(e.pipe, &a, sizeof a);
      RpcPipe* p = e.pipe;
      // Cleared before rpc_stop, so that if the stop raises, the failure handling does not abort a
      // pipe that is already being stopped.
      e.pipe = nullptr;
      rpc_stop(p);
      *e.fno = a.file_no;
      *e.off = a.file_off;
    });
    bool any = false;
    for (const BlobEnd& e : ends) any |= *e.fno >= 0;
    if (opened > 0 && !any) qv_raise(ERR_ERROR, err::MODI_SEND);
  } catch (QVEx&) {
    // BlobEnd has no destructor, so pipes still open at this point must be given up by hand.
    for (BlobEnd& e : ends) rpc_abort_quietly(e.pipe);
    reg_sys_trace("MODI", "modi_send_blob ex");
    throw;
  }
}

void send_modify_ctls(TransCtl* ctl, int code, int arg) {
  // Read once, so every server gets the same time for this control.
  int64_t now = sys_time_us;
  try {
    SendHold hold("send_modify_ctls", code);
    std::vector<uint16_t> to;
    {
      MutexGuard op(trans_op_lock_of(ctl));
      // The counts and the stub states are set in full under the transaction's lock before the
      // first control is posted. An acknowledgement that comes back at once then meets the final
      // count, not one still growing.
      ctl->modi_sent = ctl->modi_acked = 0;
      for (TransStub* s = ctl->modi_stubs; s; s = s->next) {
        s->state = 0;
        // A dead server is left out of modi_sent too; a commit counting it would wait for an
        // answer that cannot come.
        if (!alive_node(s->node)) continue;
        if (code == MODI_CTL_COMMIT) {
          s->state = 1;
          ctl->modi_sent++;
        }
        to.push_back(s->node);
      }
    }
    for (uint16_t n : to) {
      MsgModiCtl m{};
      m.h.type = MSG_MODI_CTL;
      m.h.src_node = my_node_id();
      m.h.length = sizeof m;
      // A proxy's controls name its root, under which its changes are held.
      bool root = ctl->root_node == my_node_id();
      m.trans_id = root ? ctl->id : ctl->root_id;
      m.time_us = now;
      m.code = static_cast<uint8_t>(code);
      m.root_node = root ? my_node_id() : ctl->root_node;
      m.arg = arg;
      modi_post_ctl(n, m);
    }
  } catch (QVEx&) {
    reg_sys_trace("MODI", "send_modify_ctls ex");
    throw;
  }
}

// ---- Pause and resume

void pause_modi_send(uint16_t node) {
  pthread_rwlock_wrlock(&send_lock);
  req_pause_nid = node;
  reg_sys_trace("MODI", "node %d request wlock of modify send success", node);
}

void resume_modi_send(uint16_t node) {
  // Done for any node, even when no pause is held for it; only the release of the lock depends on
  // the match.
  set_modi_srv_ready(node, true);
  uint16_t held = req_pause_nid.load();
  if (held != 0 && held == node) {
    // Runs while senders are still shut out, before the lock is given up.
    add_modi_srv_stub(node);
    // Cleared before the unlock: once the lock is free another pause may store its own node, and
    // clearing late would wipe that out.
    req_pause_nid = 0;
    pthread_rwlock_unlock(&send_lock);
    reg_sys_trace("MODI", "free node %d  wlock of modify send success", node);
    return;
  }
  reg_sys_trace("MODI", "ignore free wlock, free node %d not match request node %d", node, held);
}

// Ends a pause whose node died before it could be resumed; without this the senders would go on
// polling for the lock.
void check_unlock_wlock() {
  uint16_t held = req_pause_nid.load();
  if (held == 0 || node_alive(held)) return;
  req_pause_nid = 0;
  pthread_rwlock_unlock(&send_lock);
  reg_sys_trace("MODI", "node %d exception,free wlock of modify send", held);
}

// An entry whose node is up but which is not yet marked ready counts as joining;
// set_modi_srv_ready is what resume_modi_send calls to end that state.
bool have_gnode_be_joining() {
  for (const ModiSrv& e : modi_srv_snapshot())
    if (!e.alive && e.node != 0 && node_alive(e.node)) return true;
  return false;
}

uint16_t modi_pause_node() { return req_pause_nid.load(); }

void register_modi_sender() {
  g_modi_row_hooks = ModiRowHooks{.insert = modi_send_insert, .update = modi_send_update, .remove = modi_send_delete};
  g_modi_send_ddl = modi_send_ddl;
  g_modi_server_count = [] { return static_cast<int32_t>(modi_srv_snapshot().size()); };
  g_modi_ctl_net.send_ctls = send_modify_ctls;
}
