// The listener registry and the notices sent through it (see
// listener_reg.h). Registrations live on both masters of a key's group;
// notices are served from the acting one, so that the registry asked is the
// one that holds the key. Bodies are the layout structs below, written and
// read by one function each.
#include "cluster/listener_reg.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "catalog/cata_index_ddl.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/btree_page.h"
#include "storage/ft_index.h"
#include "storage/ftlet_page.h"
#include "storage/rtlet.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/remote_call.h"
#include "types/qvvar.h"

// ---- The table

ListenerTab::ListenerTab(int size) : buckets(static_cast<size_t>(size > 0 ? size : LISTEN_TAB_SIZE)) {
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // The default kind of glibc prefers readers, so a steady run of notices could keep a
  // registration waiting. With this kind a waiting writer goes first; in return no thread may take
  // the read lock twice, because the second request would queue behind a writer that itself waits
  // for the first to be released.
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock, &a);
  pthread_rwlockattr_destroy(&a);
}

ListenerTab::~ListenerTab() { pthread_rwlock_destroy(&lock); }

namespace {

// Holds the read lock for one scope and releases it on an exception too. Copying is ruled out
// because a second object would unlock the same lock again.
class ReadLock {
 public:
  explicit ReadLock(pthread_rwlock_t& l) : l_(l) { pthread_rwlock_rdlock(&l_); }
  ~ReadLock() { pthread_rwlock_unlock(&l_); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  pthread_rwlock_t& l_;
};

class WriteLock {
 public:
  explicit WriteLock(pthread_rwlock_t& l) : l_(l) { pthread_rwlock_wrlock(&l_); }
  ~WriteLock() { pthread_rwlock_unlock(&l_); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  pthread_rwlock_t& l_;
};

// The caller must hold the table's lock as long as it uses the reference. The place depends on the
// number of buckets, which is never 0 because the constructor and init_listener_mgr replace a size
// of 0 or less by the default.
std::vector<ListenEntry>& bucket_of(ListenerTab& t, int32_t db, int32_t obj) {
  return t.buckets[listen_key(db, obj) % t.buckets.size()];
}

bool same(const ListenEntry& e, uint16_t node, int32_t db, int32_t obj) {
  return e.node == node && e.db == db && e.obj == obj;
}

}  // namespace

// Lives as long as the process: task threads may still register while the
// exiting main thread runs the static destructors.
ListenerTab* g_listen_tab = new ListenerTab(LISTEN_TAB_SIZE);

bool listen_add(ListenerTab& t, uint16_t node, int32_t db, int32_t obj) {
  // Search and insertion share one write lock, so two threads registering the same triple leave
  // one entry. Registrations are not counted: after any number of them a single listen_remove ends
  // the listening. False tells that the entry was already there.
  WriteLock g(t.lock);
  auto& b = bucket_of(t, db, obj);
  for (const ListenEntry& e : b)
    if (same(e, node, db, obj)) return false;
  b.push_back(ListenEntry{db, obj, node});
  return true;
}

bool listen_remove(ListenerTab& t, uint16_t node, int32_t db, int32_t obj) {
  WriteLock g(t.lock);
  auto& b = bucket_of(t, db, obj);
  auto it = std::find_if(b.begin(), b.end(), [&](const ListenEntry& e) { return same(e, node, db, obj); });
  if (it == b.end()) return false;
  b.erase(it);
  return true;
}

int listen_remove_node(ListenerTab& t, uint16_t node) {
  // Entries are placed by database and object, not by node, so those of one node may lie in any
  // bucket and the whole table is walked under the lock.
  WriteLock g(t.lock);
  int n = 0;
  for (auto& b : t.buckets)
    n += static_cast<int>(std::erase_if(b, [node](const ListenEntry& e) { return e.node == node; }));
  return n;
}

void listen_nodes(ListenerTab& t, uint16_t except, int32_t db, int32_t obj, std::vector<uint16_t>& out) {
  ReadLock g(t.lock);
  const auto& b = bucket_of(t, db, obj);
  // Different keys can share a bucket, hence the comparison of both parts. Walking backwards puts
  // the latest registration first. The ids are appended: what out already holds stays.
  for (auto it = b.rbegin(); it != b.rend(); ++it)
    if (it->db == db && it->obj == obj && it->node != except) out.push_back(it->node);
}

std::vector<ListenEntry> listen_entries(ListenerTab& t) {
  // Returns a copy, so that the caller can go through the entries without holding the lock; they
  // may be out of date by then.
  ReadLock g(t.lock);
  std::vector<ListenEntry> out;
  for (const auto& b : t.buckets) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void init_listener_mgr(int size) {
  if (size <= 0) size = LISTEN_TAB_SIZE;
  ListenerTab& t = *g_listen_tab;
  WriteLock g(t.lock);
  // The size is compared after the default was put in, so asking for 0 on a table of default size
  // changes nothing.
  if (t.buckets.size() == static_cast<size_t>(size)) return;
  // Entries made before this step (none in a normal start) keep their place.
  std::vector<ListenEntry> all;
  for (const auto& b : t.buckets) all.insert(all.end(), b.begin(), b.end());
  // The assignment drops every entry, which is why they were copied out first. They cannot go back
  // by position, since the bucket follows from the size: a key value of 100 lies in bucket 2 of 7
  // but in bucket 1 of 11.
  t.buckets.assign(static_cast<size_t>(size), {});
  for (const ListenEntry& e : all) bucket_of(t, e.db, e.obj).push_back(e);
}

// The count is raised to at least 1, so that a node without master groups still gets a valid group
// number.
int listen_group(uint64_t key) { return gsto_obj_group(key, std::max(master_grp_num, 1)); }

// ---- Registration

namespace {

// The acting master of a key's group and the other member of its pair (0
// when there is none).
struct GroupMasters {
  uint16_t acting, other;
};
GroupMasters group_masters(uint64_t key) {
  int g = listen_group(key);
  uint16_t p = serving_master(g);
  // Without master groups (a bare single node) this node is the registry.
  if (p == 0) return GroupMasters{my_node_id(), 0};
  // Groups count from 1 and the array from 0.
  const MasterPair& m = masters[g - 1];
  // Takes whichever member is not serving: for the pair 3 and 5 with 5 serving, acting is 5 and
  // other is 3. A pair that names one node twice gives other 0, so that reg_both does not register
  // there a second time.
  uint16_t s = m.first == p ? m.second : m.first;
  return GroupMasters{p, s == p ? uint16_t{0} : s};
}

void reg_on(uint16_t master, int16_t code, int32_t db, int32_t obj) {
  // On the local path master is this node, hence also the listener to enter. A remote master takes
  // the listener from the sender of the call, which is why only database and object are sent.
  if (master == my_node_id()) {
    if (code == RFC_REG_LISTENER) sys_reg_listener(master, db, obj);
    else sys_unreg_listener(master, db, obj);
    return;
  }
  RfcCall c(master, code);
  c.args().put_i4(db);
  c.args().put_i4(obj);
  c.call();
}

void reg_both(int16_t code, int32_t db, int32_t obj) {
  GroupMasters m = group_masters(listen_key(db, obj));
  // The acting master is asked first and its errors reach the caller, because notices are served
  // from its table: without an entry there this node would not be told of changes.
  reg_on(m.acting, code, db, obj);
  // A dead other master loses its table; it copies the acting master's when
  // it joins again, so it is not asked now, and one that dies or fails
  // while asked (level 3 or below) does not fail the registration.
  if (m.other && (m.other == my_node_id() || node_alive(m.other)))
    rfc_quietly([&] { reg_on(m.other, code, db, obj); });
}

}  // namespace

// The sys_ forms change only the table of the node they run on, for whichever listener is named;
// the two below them register this node, at the masters of the key's group.
void sys_reg_listener(uint16_t node, int32_t db, int32_t obj) { listen_add(*g_listen_tab, node, db, obj); }
void sys_unreg_listener(uint16_t node, int32_t db, int32_t obj) { listen_remove(*g_listen_tab, node, db, obj); }
void reg_listener(int32_t db, int32_t obj) { reg_both(RFC_REG_LISTENER, db, obj); }
void unreg_listener(int32_t db, int32_t obj) { reg_both(RFC_UNREG_LISTENER, db, obj); }

void get_listen_tab(uint16_t except, int32_t db, int32_t obj, std::vector<uint16_t>& out) {
  listen_nodes(*g_listen_tab, except, db, obj, out);
}

// A node that comes back has no entries left here and must register again to be told of changes.
void rnt_on_node_dead(uint16_t node) { listen_remove_node(*g_listen_tab, node); }

// ---- The copy over pipe service 2: u16 node, i32 db, i32 object per entry,
// u16 0, then the opener's u16 acknowledgement.

namespace {

#pragma pack(push, 1)
// Packed to 2 + 4 + 4 = 10 bytes. With normal alignment two bytes of padding would follow the node
// id, and sync_all_listener, which reads field by field, would take them for part of the database
// id.
struct CopyRec {
  uint16_t node;
  int32_t db;
  int32_t obj;
};
#pragma pack(pop)
static_assert(sizeof(CopyRec) == 10);
// The serving side only waits for these two bytes and does not compare their value.
constexpr uint16_t COPY_ACK = 99;
// No registry holds more: a longer stream is refused.
constexpr size_t COPY_MAX = size_t{1} << 24;

// The read lock stays held until the opener acknowledged, so no entry made
// meanwhile is lost between the copy and the registrations that follow it.
void svc_load_listeners(RpcPipe* p) {
  ListenerTab& t = *g_listen_tab;
  ReadLock g(t.lock);
  for (const auto& b : t.buckets)
    for (const ListenEntry& e : b) {
      CopyRec r{e.node, e.db, e.obj};
      rpc_send(p, &r, sizeof r);
    }
  // Node ids start at 1, so a 0 where an id is expected cannot be taken for an entry.
  uint16_t end = 0;
  rpc_send(p, &end, sizeof end);
  // The flush has to come before the read: with entries or the end mark still buffered here, the
  // opener would wait for them while this side waits for the acknowledgement.
  rpc_flush(p);
  uint16_t ack;
  rpc_read(p, &ack, sizeof ack);
}

// The range is tested before the id is used as an index, since it may come straight from a pipe.
bool known_node(uint16_t n) { return n >= 1 && n <= MAX_NODE_ID && clu_nodes[n].node_id == n; }

}  // namespace

void sync_all_listener(uint16_t node) {
  RpcOpen pipe(node, RPC_LOAD_LISTENERS);
  rpc_flush(pipe.get());
  for (size_t n = 0;; n++) {
    uint16_t id;
    // The id is read alone because the end mark is just these two bytes; asking for a whole
    // 10-byte record would wait for eight more that do not follow it.
    rpc_read(pipe.get(), &id, sizeof id);
    if (id == 0) break;
    CopyRec r;
    r.node = id;
    rpc_read(pipe.get(), &r.db, sizeof r.db);
    rpc_read(pipe.get(), &r.obj, sizeof r.obj);
    // n counts from 0, so COPY_MAX entries are accepted and the next one is refused. Entries added
    // before the refusal stay in the table.
    if (!known_node(id) || n >= COPY_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    // Merges into the table rather than replacing it: an entry that is already there is left as it
    // is, and none is removed.
    listen_add(*g_listen_tab, r.node, r.db, r.obj);
  }
  uint16_t ack = COPY_ACK;
  // Sent only after the last entry is in the table, because it makes the other side release its
  // read lock and lets the registrations waiting there go on.
  rpc_send(pipe.get(), &ack, sizeof ack);
  pipe.stop();
}

// ---- Catalog-change notices

int ddl_notify_limit_ms = 60000;

namespace {

// Copied to and from the body as it lies in memory; five 4-byte fields leave no padding, and the
// assertion below guards that size.
struct DdlNoticeHead {
  int32_t db, obj, action, arg;
  int32_t has_value;  // 1: the value form follows
};
static_assert(sizeof(DdlNoticeHead) == 20);

// The security notice's value: an AuthNot record, then nothing or a text of
// at most AUTH_NOT_TEXT_MAX bytes closed by its only zero byte.
bool auth_value_ok(const void* value, uint32_t len) {
  if (!value || len < sizeof(AuthNot) || len > sizeof(AuthNot) + AUTH_NOT_TEXT_MAX + 1) return false;
  if (len == sizeof(AuthNot)) return true;
  const auto* text = static_cast<const char*>(value) + sizeof(AuthNot);
  size_t n = len - sizeof(AuthNot);
  // memchr finds the first zero byte, which must also be the last byte. Three bytes 'a', 'b', 0
  // pass, with the zero at index 2; 'a', 0, 'b', 0 fails, as the first zero is at index 1 and not
  // 3; a text without a zero yields null and fails too. A single zero byte passes as an empty
  // text.
  return memchr(text, 0, n) == text + n - 1;
}

std::vector<unsigned char> ddl_notice_body(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value,
                                           uint32_t len) {
  // Checked on the sending side as well, so that a malformed security value fails in the caller
  // and not at the listeners, whose errors notice_call swallows.
  if (action == DDL_AUTH && !auth_value_ok(value, len)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  DdlNoticeHead h{db, obj, action, arg, value ? 1 : 0};
  std::vector<unsigned char> out(sizeof h);
  memcpy(out.data(), &h, sizeof h);
  if (value) {
    QVVar v{};
    var_set_view(&v, value, len);
    append_var_form(out, &v);
  }
  // The multi-node call carries one message.
  if (out.size() > static_cast<size_t>(clu_cfg.msg_data_size) - sizeof(MsgRmc)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return out;
}

// A notice read back; the value's buffer goes with it.
struct DdlNotice {
  DdlNoticeHead h{};
  QVVar value{};
  DdlNotice() = default;
  // Copying is ruled out because both objects would release the same value buffer.
  DdlNotice(const DdlNotice&) = delete;
  DdlNotice& operator=(const DdlNotice&) = delete;
  ~DdlNotice() { var_release(&value); }
  // Null stands both for a notice without a value and for one whose value is marked absent, so a
  // master passing the notice on sends either without a value.
  const void* bytes() const { return h.has_value && var_present(&value) ? var_bytes(&value) : nullptr; }
};

void read_ddl_notice(BodyReader& r, DdlNotice& n) {
  r.get_any(&n.h, sizeof n.h);
  if (n.h.has_value) r.get_var(&n.value);
  // Bytes left over mean that the two ends disagree about the layout, so the notice is refused as
  // a whole. For a security notice without a value the check below gets a null pointer and refuses
  // it before looking at the length.
  if (r.left() != 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  if (n.h.action == DDL_AUTH && !auth_value_ok(n.bytes(), var_len(&n.value))) qv_raise(ERR_ERROR, ERR_RFC_ARG);
}

// Errors of listeners (up to level 3: a dead or failing listener) end a
// notice quietly; the others pass.
void notice_call(int16_t code, const std::vector<uint16_t>& to, const std::vector<unsigned char>& body) {
  if (to.empty()) return;
  try {
    rmc_call(code, to.data(), static_cast<int>(to.size()), RMC_ALIVE_ONLY, body.data(), static_cast<int>(body.size()),
             nullptr, 0, 0);
  } catch (const QVEx1&) {
  }
}

}  // namespace

int sys_ddl_notify(uint16_t src, int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value,
                   uint32_t value_len) {
  std::vector<uint16_t> to;
  // The node that sent the change is left out of its own notice. The result counts the nodes
  // addressed, not those that took the notice: a listener that failed is still included.
  listen_nodes(*g_listen_tab, src, db, obj, to);
  if (to.empty()) return 0;
  notice_call(RMC_DDL_NOTIFY, to, ddl_notice_body(action, db, obj, arg, value, value_len));
  return static_cast<int>(to.size());
}

void send_ddl_notify(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value, uint32_t value_len) {
  // Built before the loop, so that bad arguments raise at once, also when this node is the master
  // and does not send the body itself. The same bytes then serve every round.
  std::vector<unsigned char> body = ddl_notice_body(action, db, obj, arg, value, value_len);
  uint64_t key = listen_key(db, obj);
  auto start = std::chrono::steady_clock::now();
  int pause_ms = 10;
  for (;;) {
    // Chosen anew each round: the other master takes over a dead one.
    uint16_t master = group_masters(key).acting;
    try {
      if (master == my_node_id()) {
        // Passing the own id as the source leaves this node out, just as the remote handler leaves
        // out the node that called it.
        sys_ddl_notify(master, action, db, obj, arg, value, value_len);
      } else {
        RfcCall c(master, RFC_DDL_NOTIFY);
        c.args().put_any(body.data(), body.size());
        c.call();
      }
      return;
    } catch (const QVEx1& e) {
      // Only an unreachable master is worth another round.
      auto spent = std::chrono::steady_clock::now() - start;
      // Any other error, a process that is ending or a used-up time limit passes the error to the
      // caller. The limit is tested only after a failed round, so the last call can run past it. A
      // master that died halfway may already have told some listeners, so a new round can tell
      // them again.
      if (e.err_no != err::NODE_FAILED || exit_signal || spent >= std::chrono::milliseconds(ddl_notify_limit_ms))
        throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // The pause doubles from 10 ms up to a second: 10, 20, 40, 80, 160, 320, 640, then 1000 each
    // time.
    pause_ms = std::min(pause_ms * 2, 1000);
  }
}

// ---- Split and global-store notices

namespace {

// Alive listeners of a key other than this node.
std::vector<uint16_t> alive_listeners(uint64_t key) {
  std::vector<uint16_t> all, to;
  // Splits the key back into its halves: 0x0000000500000007 gives database 5 and object 7. Only
  // this node's own table is searched, so the notices below reach the listeners when they start on
  // a node that holds the registrations, a master of the key's group.
  listen_nodes(*g_listen_tab, my_node_id(), static_cast<int32_t>(key >> 32), static_cast<int32_t>(key & 0xFFFFFFFFu),
               all);
  for (uint16_t n : all)
    if (node_alive(n)) to.push_back(n);
  return to;
}

// The notice codes of each tablet kind; 0: the kind has no such notice.
struct LetCodes {
  int16_t split, append;
};
// Rows stand in the order of the LetKind values, because codes_of uses the kind as an index. A new
// kind needs its row at the matching place.
constexpr LetCodes LET_CODES[] = {
    {RMC_SPLIT_BTLET, RMC_APPEND_BTLET},
    {RMC_SPLIT_BMPLET, RMC_APPEND_BMPLET},
    {RMC_SPLIT_FTLET, RMC_APPEND_FTLET},
    {0, RMC_APPEND_RTLET},
};
const LetCodes& codes_of(LetKind k) { return LET_CODES[static_cast<int>(k)]; }

#pragma pack(push, 1)
// Packed so that the size is the plain sum the assertion states: three numbers of 4 bytes, slot
// and g make 20, the length field 2, and the two records come on top.
struct SplitNotice {
  uint32_t db, table, index;
  int32_t slot;
  uint32_t g;
  GStore first, second;
  uint16_t desc_len;  // the descriptor's bytes follow
};
struct AppendNotice {
  uint32_t db, table, index;
  int32_t slot;
  uint16_t desc_len;  // the descriptor's bytes follow
};
#pragma pack(pop)
static_assert(sizeof(SplitNotice) == 22 + 2 * sizeof(GStore));
static_assert(sizeof(AppendNotice) == 18);

// A notice head and the descriptor after it.
template <class Head>
std::vector<unsigned char> let_body(Head h, LetKind kind, const void* desc) {
  // The sender does not know how much memory lies behind desc, so it passes the largest length a
  // descriptor may have and lets the descriptor's own fields give the real one. The callers leave
  // desc_len at 0; it is filled in here.
  int len = let_desc_len(kind, desc, MAX_IROW_LEN + BTLET_FORM.offs_at);
  QV_ASSERT(len > 0);
  h.desc_len = static_cast<uint16_t>(len);
  std::vector<unsigned char> out(sizeof h + static_cast<size_t>(len));
  memcpy(out.data(), &h, sizeof h);
  memcpy(out.data() + sizeof h, desc, static_cast<size_t>(len));
  return out;
}

// The descriptor is copied out of the body into aligned words (an R-tree
// descriptor holds doubles); its length is checked against the body and
// against the descriptor's own length fields.
template <class Head>
const void* read_let(LetKind kind, const unsigned char* body, int len, Head& h, std::vector<uint64_t>& desc) {
  if (len < static_cast<int>(sizeof h)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  memcpy(&h, body, sizeof h);
  const unsigned char* d = body + sizeof h;
  int avail = len - static_cast<int>(sizeof h);
  // Three lengths have to agree. In an append notice of 58 bytes the head takes 18 and leaves 40,
  // so desc_len must be 40 and the descriptor's own fields must give 40 as well; a shorter or
  // longer one is refused.
  if (h.desc_len != avail || let_desc_len(kind, d, avail) != avail) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  // Rounds up to whole 8-byte words: 40 bytes take 5 words, 41 take 6. The pointer returned leads
  // into this vector, so the caller has to keep desc alive and unchanged while using it.
  desc.assign((static_cast<size_t>(avail) + 7) / 8, 0);
  memcpy(desc.data(), d, static_cast<size_t>(avail));
  return desc.data();
}

// Counterpart of read_fixed. The object's memory is the message, so T must be trivially copyable
// and laid out alike on both nodes.
template <typename T>
std::vector<unsigned char> bytes_of(const T& v) {
  std::vector<unsigned char> out(sizeof v);
  memcpy(out.data(), &v, sizeof v);
  return out;
}

template <typename T>
T read_fixed(const unsigned char* body, int len) {
  T v;
  // Only the exact size is taken, so that neither a short body is read past its end nor surplus
  // bytes go unnoticed.
  if (len != static_cast<int>(sizeof v)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  memcpy(&v, body, sizeof v);
  return v;
}

struct GStore3 {
  GStore head, tail, rec;
};

// The head's object key picks the listeners; when it is 0 the key of rec is used instead.
uint64_t key_of(const GStore& head, const GStore& rec) { return head.obj_key ? head.obj_key : rec.obj_key; }

// ---- What a receiver does with a notice

// The open index of a notice, of the kind's index type.
Index* open_index_of(LetKind kind, uint32_t db, uint32_t table, uint32_t index) {
  // A node can listen for a table without having this index open. There is then nothing to update,
  // and the callers return without an error.
  Index* x = find_open_btidx(db, table, index);
  if (!x) return nullptr;
  // Every type other than the three named counts as a B-tree. Comparing it with the notice's kind
  // is what justifies the descriptor casts in apply_split and apply_append.
  LetKind has = x->index_type == IDX_RTREE      ? LetKind::rtree
                : x->index_type == IDX_FULLTEXT ? LetKind::fulltext
                : x->index_type == IDX_BITMAP   ? LetKind::bitmap
                                                : LetKind::btree;
  return has == kind ? x : nullptr;
}

void apply_split(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* d,
                 const GStore& first, const GStore& second) {
  Index* x = open_index_of(kind, db, table, index);
  if (!x) return;
  switch (kind) {
    case LetKind::btree: add_new_split_btlet(x, slot, g, static_cast<const Btlet*>(d), first, second); break;
    case LetKind::bitmap: add_new_split_bmplet(x, slot, g, static_cast<const Bmplet*>(d), first, second); break;
    case LetKind::fulltext: add_new_split_ftlet(x, slot, g, static_cast<const Ftlet*>(d), first, second); break;
    // There is no split code for R-trees and notify_split asserts one, so no notice leads here.
    case LetKind::rtree: break;
  }
}
void apply_append(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, const void* d) {
  Index* x = open_index_of(kind, db, table, index);
  if (!x) return;
  switch (kind) {
    case LetKind::btree: append_new_btlet(x, slot, static_cast<const Btlet*>(d)); break;
    case LetKind::bitmap: append_new_bmplet(x, slot, static_cast<const Bmplet*>(d)); break;
    case LetKind::fulltext: append_new_ftlet(x, slot, static_cast<const Ftlet*>(d)); break;
    case LetKind::rtree: append_new_rtlet(x, slot, static_cast<const Rtlet*>(d)); break;
  }
}
// Cached records move forward only: a late notice leaves a newer record.
void apply_append_gstore(const GStore& head, const GStore& tail, const GStore& rec) {
  cache_renew_gstore(head);
  cache_renew_gstore(tail);
  cache_renew_gstore(rec);
}
void apply_alter_gstore(const GStore& rec) { cache_renew_gstore(rec); }

// ---- Handlers

void on_rfc_reg_listener(uint16_t src, BodyReader& in, BodyWriter&) {
  // Two declarators are evaluated from left to right, so the database is read first. Written as
  // arguments of one call the two reads could happen in either order.
  int32_t db = in.i4(), obj = in.i4();
  sys_reg_listener(src, db, obj);
}
void on_rfc_unreg_listener(uint16_t src, BodyReader& in, BodyWriter&) {
  int32_t db = in.i4(), obj = in.i4();
  sys_unreg_listener(src, db, obj);
}
// Answered once every listener was told.
void on_rfc_ddl_notify(uint16_t src, BodyReader& in, BodyWriter&) {
  DdlNotice n;
  read_ddl_notice(in, n);
  sys_ddl_notify(src, n.h.action, n.h.db, n.h.obj, n.h.arg, n.bytes(), var_len(&n.value));
}
// i32 db, i32 object, u16 excepted node; answers u16 n and n node ids.
void on_rfc_get_listen_tab(uint16_t, BodyReader& in, BodyWriter& out) {
  int32_t db = in.i4(), obj = in.i4();
  uint16_t except = in.ui2();
  std::vector<uint16_t> nodes;
  get_listen_tab(except, db, obj, nodes);
  out.put_ui2(static_cast<uint16_t>(nodes.size()));
  for (uint16_t n : nodes) out.put_ui2(n);
}

int on_rmc_ddl_notify(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  DdlNotice n;
  read_ddl_notice(r, n);
  // The value belongs to n and is released when this handler returns, so the receiver may use the
  // pointer only during the call.
  g_notice_apply.ddl(n.h.db, n.h.obj, n.h.action, n.h.arg, n.h.has_value ? &n.value : nullptr);
  return 0;
}
// One handler per code; the kind comes from the code.
template <LetKind K>
int on_rmc_split(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  SplitNotice h;
  std::vector<uint64_t> desc;
  const void* d = read_let(K, body, len, h, desc);
  g_notice_apply.split(K, h.db, h.table, h.index, h.slot, h.g, d, h.first, h.second);
  return 0;
}
template <LetKind K>
int on_rmc_append(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  AppendNotice h;
  std::vector<uint64_t> desc;
  const void* d = read_let(K, body, len, h, desc);
  g_notice_apply.append(K, h.db, h.table, h.index, h.slot, d);
  return 0;
}
// The first and second master of the group of the global store named first
// keep the records themselves: a notice changes nothing there.
bool keeps_records(uint32_t n) { return n != 0 && serves_group(gsto_group(n, gsto_grp_num())); }

int on_rmc_append_gstore(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  auto r = read_fixed<GStore3>(body, len);
  // The head's number decides for all three records: they are applied together or not at all.
  if (!keeps_records(r.head.gsto_no)) g_notice_apply.append_gstore(r.head, r.tail, r.rec);
  return 0;
}
int on_rmc_alter_gstore(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  GStore r = read_fixed<GStore>(body, len);
  if (!keeps_records(r.gsto_no)) g_notice_apply.alter_gstore(r);
  return 0;
}
int on_rmc_drop_gstore(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  // The body is the bare 4-byte number, as notify_drop_gstore sends it.
  uint32_t n = read_fixed<uint32_t>(body, len);
  if (!keeps_records(n)) g_notice_apply.drop_gstore(n);
  return 0;
}
int on_rmc_clr_gstores(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  uint32_t head = read_fixed<uint32_t>(body, len);
  if (!keeps_records(head)) g_notice_apply.clr_gstores(head);
  return 0;
}

}  // namespace

// Both the receiving handlers and the local half of notify_split and notify_append go through this
// table, so replacing a member changes what happens on either path.
NoticeApply g_notice_apply{.ddl = on_ddl_notify,
                           .split = apply_split,
                           .append = apply_append,
                           .append_gstore = apply_append_gstore,
                           .alter_gstore = apply_alter_gstore,
                           .drop_gstore = cache_clear_gstore,
                           .clr_gstores = cache_clear_gstores};

// Gives the length a descriptor states for itself, or -1 when that is out of range or more than
// avail. avail is the number of bytes that may be read, so each case makes sure the fields it
// needs lie within it before reading them.
int let_desc_len(LetKind kind, const void* desc, int avail) {
  const auto* d = static_cast<const uint8_t*>(desc);
  int len = -1;
  switch (kind) {
    case LetKind::btree:
    case LetKind::bitmap:
      if (avail < BTLET_FORM.offs_at) return -1;
      // The sign of the row length is dropped, as only the size counts here. The lower bound then
      // refuses a row shorter than the smallest B-tree descriptor.
      len = std::abs(row_len(d, BTLET_FORM));
      if (len < BTLET_MINUS_INF_LEN || len > MAX_IROW_LEN + BTLET_FORM.offs_at) return -1;
      break;
    case LetKind::fulltext: {
      if (avail < static_cast<int>(sizeof(Ftlet))) return -1;
      uint16_t wl;
      // Copied out bytewise, because a descriptor inside a message need not be aligned.
      memcpy(&wl, d + offsetof(Ftlet, len), sizeof wl);
      if (wl > MAX_IROW_LEN) return -1;
      len = static_cast<int>(sizeof(Ftlet)) + wl;
      break;
    }
    case LetKind::rtree: len = static_cast<int>(sizeof(Rtlet)); break;
  }
  // The common last test: a full-text descriptor with 12 bytes after its fixed part needs
  // sizeof(Ftlet) + 12, and gives -1 when only sizeof(Ftlet) + 10 are there.
  return len <= avail ? len : -1;
}

void notify_split(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* desc,
                  const GStore& first, const GStore& second) {
  // A kind without a split code stops here, before anything is sent or applied.
  QV_ASSERT(codes_of(kind).split != 0);
  std::vector<uint16_t> to = alive_listeners(listen_key(static_cast<int32_t>(db), static_cast<int32_t>(table)));
  if (!to.empty())
    notice_call(codes_of(kind).split, to,
                let_body(SplitNotice{db, table, index, slot, g, first, second, 0}, kind, desc));
  // This node is left out of the listener list and applies the change itself, whether or not there
  // were listeners. It comes after the notices, and an unreachable listener does not prevent it
  // because notice_call swallows that error.
  g_notice_apply.split(kind, db, table, index, slot, g, desc, first, second);
}

void notify_append(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, const void* desc) {
  std::vector<uint16_t> to = alive_listeners(listen_key(static_cast<int32_t>(db), static_cast<int32_t>(table)));
  if (!to.empty())
    notice_call(codes_of(kind).append, to, let_body(AppendNotice{db, table, index, slot, 0}, kind, desc));
  g_notice_apply.append(kind, db, table, index, slot, desc);
}

// The typed forms from here to notify_append_rtlet only fix the kind. The untyped pointer must
// lead to a descriptor of just that kind, since its length is worked out from that kind's layout.
void notify_split_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* btlet,
                        const GStore& first, const GStore& second) {
  notify_split(LetKind::btree, db, table, index, slot, g, btlet, first, second);
}
void notify_split_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* bmplet,
                         const GStore& first, const GStore& second) {
  notify_split(LetKind::bitmap, db, table, index, slot, g, bmplet, first, second);
}
void notify_split_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* ftlet,
                        const GStore& first, const GStore& second) {
  notify_split(LetKind::fulltext, db, table, index, slot, g, ftlet, first, second);
}
void notify_append_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* btlet) {
  notify_append(LetKind::btree, db, table, index, slot, btlet);
}
void notify_append_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* bmplet) {
  notify_append(LetKind::bitmap, db, table, index, slot, bmplet);
}
void notify_append_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* ftlet) {
  notify_append(LetKind::fulltext, db, table, index, slot, ftlet);
}
void notify_append_rtlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* rtlet) {
  notify_append(LetKind::rtree, db, table, index, slot, rtlet);
}

void notify_append_gstore(const GStore& head, const GStore& tail, const GStore& rec) {
  // Unlike notify_append, this and the three notices after it only tell the listeners; nothing is
  // applied on this node. With no listener alive, notice_call returns without sending.
  notice_call(RMC_APPEND_GSTORE, alive_listeners(key_of(head, rec)), bytes_of(GStore3{head, tail, rec}));
}

void notify_alter_gstore(const GStore& rec) {
  notice_call(RMC_ALTER_GSTORE, alive_listeners(rec.obj_key), bytes_of(rec));
}

void notify_drop_gstore(uint32_t n, uint64_t obj_key) {
  notice_call(RMC_DROP_GSTORE, alive_listeners(obj_key), bytes_of(n));
}

void notify_clr_gstores(uint32_t head, uint64_t obj_key) {
  notice_call(RMC_CLR_GSTORES, alive_listeners(obj_key), bytes_of(head));
}

// Adds one call per alive listener to c and leaves this node out; without listeners c stays as it
// was.
void rbc_call_listens(RbcCtl& c, uint64_t key, RbcID id, const void* arg, int len) {
  for (uint16_t n : alive_listeners(key)) rbc_add_call(c, n, id, arg, len);
}

void rnt_invalid_copy(uint32_t gsto_no, uint16_t node, uint32_t store_no) {
  uint16_t master = serving_master(gsto_group(gsto_no, std::max(master_grp_num, 1)));
  // Only a remote master is tested for being alive. A group without a serving master fails in the
  // same way as an unreachable one, so callers have one error to handle.
  if (!master || (master != my_node_id() && !node_alive(master))) qv_raise(ERR_ERROR, err::NODE_FAILED);
  MsgBuff* b = clu_alloc_buff(sizeof(MsgGStoNot));
  if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
  MsgGStoNot m{};
  m.h.type = MSG_GSTO_NOT;
  m.h.frag_num = 1;
  m.h.length = sizeof m;
  m.kind = GSTO_NOT_INVALID_COPY;
  m.gsto_no = gsto_no;
  m.node = node;
  m.store_no = store_no;
  // The whole message, header included, is built on the stack and copied over the buffer; the
  // braces above zeroed every member not set here.
  memcpy(b->bytes(), &m, sizeof m);
  // The message is posted and no answer is awaited, so a return does not mean that the master has
  // marked the copy.
  clu_post_msg(master, b);
}

void on_msg_gsto_not(MsgBuff* b) {
  const Msg* h = b->msg();
  // Only messages of a single piece are taken. Holding the length against the buffer's capacity
  // lets the later size tests rely on length alone; a message that fails is dropped without an
  // answer.
  if (b->next_frag || h->length < MSG_HEAD_SIZE + 8 || h->length > b->cap) return;
  const unsigned char* p = b->bytes();
  int32_t kind;
  memcpy(&kind, p + MSG_HEAD_SIZE, sizeof kind);
  // Each pair goes on alone: one that fails leaves the others to be marked.
  auto mark = [](uint32_t gsto, uint16_t node) {
    try {
      return sys_invalid_copy(gsto, node);
    } catch (const QVEx& e) {
      // Graver errors pass on to the caller. The others count as not marked, so the loop over the
      // pairs goes on with the next one.
      if (e.level > ERR_ERROR) throw;
      if (Thd* thd = curr_thd()) FreeAllRs(thd);
      return false;
    }
  };
  // A record of a group this node serves is its own to keep.
  auto foreign = [](const GStore& r) {
    return r.gsto_no != 0 && !is_tmp_gstore(r.gsto_no) && !serves_group(gsto_group(r.gsto_no, gsto_grp_num()));
  };
  auto rec_at = [&](int i) {
    GStore r;
    // Copied out because the records follow one another in the message and need not be aligned for
    // a GStore.
    memcpy(&r, p + GSTO_NOT_RECS_AT + sizeof(GStore) * i, sizeof r);
    return r;
  };
  int recs = kind == GSTO_NOT_APPEND ? 3 : 1;
  bool rec_kind = kind == GSTO_NOT_APPEND || kind == GSTO_NOT_RENEW || kind == GSTO_NOT_CLEAR ||
                  kind == GSTO_NOT_CLEAR_LIST;
  if (rec_kind) {
    // All records must be present before the first is applied, so a message that is too short
    // changes nothing.
    if (h->length < GSTO_NOT_RECS_AT + sizeof(GStore) * recs) return;
    for (int i = 0; i < recs; i++) {
      GStore r = rec_at(i);
      // Tested for each record on its own: of the three in an append message, some may be applied
      // and others skipped.
      if (!foreign(r)) continue;
      // The two clearing kinds need only the store number. Append and renew both end in the
      // renewal, and only for a record that is in use.
      if (kind == GSTO_NOT_CLEAR) cache_clear_gstore(r.gsto_no);
      else if (kind == GSTO_NOT_CLEAR_LIST) cache_clear_gstores(r.gsto_no);
      else if (gsto_in_use(r)) cache_renew_gstore(r);
    }
  } else if (kind == GSTO_NOT_INVALID_COPY) {
    if (h->length < sizeof(MsgGStoNot)) return;
    MsgGStoNot m;
    memcpy(&m, p, sizeof m);
    // The range is checked before the cast to 16 bits, which could otherwise turn a number that is
    // too large into a valid node id.
    if (m.node == 0 || m.node > MAX_NODE_ID) return;
    mark(m.gsto_no, static_cast<uint16_t>(m.node));
  } else if (kind == GSTO_NOT_SPACE_ERROR) {
    // The division drops an incomplete pair at the end: 20 bytes give two pairs.
    int pairs = static_cast<int>((h->length - GSTO_NOT_PAIRS_AT) / 8);
    int marked = 0;
    for (int i = 0; i < pairs; i++) {
      uint32_t gsto;
      // A pair takes 8 bytes, of which only the first four, the global store, are read; the node
      // to mark is the sender of the message.
      memcpy(&gsto, p + GSTO_NOT_PAIRS_AT + 8 * i, sizeof gsto);
      if (mark(gsto, h->src_node)) marked++;
    }
    // Counts down once per message, however many pairs it held or could be marked. The result is
    // kept so that the trace shows the value this message left.
    int left = --space_error_msg_num;
    reg_sys_trace("GSTO_NOTI", "space media error store notify end(nid:%d,batch:%d,notify:%d),%d", h->src_node, pairs,
                  marked, left);
  }
}

void register_listener_calls() {
  set_msg_handler(MSG_GSTO_NOT, on_msg_gsto_not, false);
  set_rfc_handler(RFC_REG_LISTENER, on_rfc_reg_listener);
  set_rfc_handler(RFC_UNREG_LISTENER, on_rfc_unreg_listener);
  set_rfc_handler(RFC_DDL_NOTIFY, on_rfc_ddl_notify);
  set_rfc_handler(RFC_GET_LISTEN_TAB, on_rfc_get_listen_tab);
  set_rmc_handler(RMC_DDL_NOTIFY, on_rmc_ddl_notify);
  // Code and template argument must name the same kind, because the body carries none: a mismatch
  // would have the descriptor read in another kind's layout. R-trees get only an append handler,
  // in line with the 0 in LET_CODES.
  set_rmc_handler(RMC_SPLIT_BTLET, on_rmc_split<LetKind::btree>);
  set_rmc_handler(RMC_SPLIT_BMPLET, on_rmc_split<LetKind::bitmap>);
  set_rmc_handler(RMC_SPLIT_FTLET, on_rmc_split<LetKind::fulltext>);
  set_rmc_handler(RMC_APPEND_BTLET, on_rmc_append<LetKind::btree>);
  set_rmc_handler(RMC_APPEND_BMPLET, on_rmc_append<LetKind::bitmap>);
  set_rmc_handler(RMC_APPEND_FTLET, on_rmc_append<LetKind::fulltext>);
  set_rmc_handler(RMC_APPEND_RTLET, on_rmc_append<LetKind::rtree>);
  set_rmc_handler(RMC_APPEND_GSTORE, on_rmc_append_gstore);
  set_rmc_handler(RMC_ALTER_GSTORE, on_rmc_alter_gstore);
  set_rmc_handler(RMC_DROP_GSTORE, on_rmc_drop_gstore);
  set_rmc_handler(RMC_CLR_GSTORES, on_rmc_clr_gstores);
  set_rpc_service(RPC_LOAD_LISTENERS, svc_load_listeners);
}
