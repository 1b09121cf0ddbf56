// Index opening and valid flags on other nodes (see clu_index_open.h).
#include "cluster/clu_index_open.h"

#include <cstring>

#include "catalog/cata_index_open.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "cluster/clu_body.h"
#include "cluster/clu_member.h"
#include "cluster/listener_reg.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_space_calls.h"
#include "catalog/cata_notify.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "text/charset.h"

namespace {

// The serving thread's character set and database for one call.
class ThdScope {
 public:
  // Saves the thread's current values first, so that the destructor can put them back however the
  // call ends, including by an exception from the table opening.
  ThdScope(int32_t charset, int32_t db) : thd_(curr_thd()), cset_(thd_->cset), db_(thd_->db_id) {
    if (charset != 0) {
      CharSet* cs = charset_by_id(static_cast<uint32_t>(charset));
      // Raised before either field of the thread is changed: a constructor that throws gets no
      // destructor call, so nothing would be restored. Id 0 skips the lookup and keeps the serving
      // thread's own set.
      if (!cs) qv_raise(ERR_ERROR, ERR_RFC_ARG);
      thd_->cset = cs;
    }
    thd_->db_id = db;
  }
  ~ThdScope() {
    thd_->cset = cset_;
    thd_->db_id = db_;
  }
  // A copy would restore the saved values a second time, at the end of its own life.
  ThdScope(const ThdScope&) = delete;
  ThdScope& operator=(const ThdScope&) = delete;

 private:
  Thd* thd_;
  CharSet* cset_;
  int32_t db_;
};

// The index of the body's table, loaded when the table has it not; null
// when the node does not find it.
Index* open_index(const IdxOpenBody& b) {
  Table* t = open_table(b.db, b.table, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST);
  Index* x = get_index(t, b.index);
  if (!x) {
    // The opening works on the table's descriptor and its result is not taken here, so a second
    // lookup tells whether the index is there now.
    open_table_index(t, b.index);
    x = get_index(t, b.index);
  }
  return x;
}

int on_nlock_open(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  // Only a place for the parser to write to, as it stores through the pointer for either form of
  // body.
  int valid = -1;
  IdxOpenBody b = get_idx_open(body, len, false, &valid);
  ThdScope scope(b.charset, b.db);
  open_index(b);
  return 0;
}

int on_set_valid(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  int valid = -1;
  IdxOpenBody b = get_idx_open(body, len, true, &valid);
  ThdScope scope(b.charset, b.db);
  // Any nonzero byte counts as true. With no index found the flag is skipped and the call still
  // answers 0.
  if (Index* x = open_index(b)) x->valid = valid != 0;
  return 0;
}

// The whole body is parsed, and so checked, although only the database and table are passed on.
int on_extend_parti_call(uint16_t origin, const unsigned char* body, int len, unsigned char*, int) {
  ExtendPartiCall c = get_extend_parti(body, len);
  on_extend_parti(origin, c.db, c.table);
  return 0;
}

// A list: i32 count, then that many values of T; the count checked against
// the bytes left before anything is allocated.
template <typename T>
std::vector<T> get_list(BodyReader& r) {
  int32_t n = r.i4();
  // Dividing the bytes left, rather than multiplying n, cannot overflow. With 10 bytes left and
  // 4-byte values, a count of 2 passes and 3 is refused.
  if (n < 0 || static_cast<size_t>(n) > r.left() / sizeof(T)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  std::vector<T> out(static_cast<size_t>(n));
  if (n) r.get_any(out.data(), out.size() * sizeof(T));
  return out;
}

template <typename T>
void put_list(std::vector<uint8_t>& out, const std::vector<T>& v) {
  // Keeps both the count and the byte length of the values within an int32: for 4-byte values the
  // limit is 536870911.
  if (v.size() > static_cast<size_t>(INT32_MAX / sizeof(T))) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  put_fixed(out, static_cast<int32_t>(v.size()));
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  out.insert(out.end(), p, p + v.size() * sizeof(T));
}

void strict(int16_t code, const uint16_t* nodes, int n, const std::vector<uint8_t>& body) {
  rmc_call(code, nodes, n, RMC_ALL_ALIVE, body.data(), static_cast<int>(body.size()), nullptr, 0, 0);
}

int32_t caller_charset() {
  Thd* thd = curr_thd();
  // 0 stands for no character set, which ThdScope on the receiving node takes as leaving its own
  // in place.
  return thd && thd->cset ? static_cast<int32_t>(thd->cset->registry_id) : 0;
}

}  // namespace

std::vector<uint8_t> idx_open_body(const IdxOpenBody& b, int valid) {
  std::vector<uint8_t> out(sizeof b);
  memcpy(out.data(), &b, sizeof b);
  // The flag adds a 17th byte to the 16 of the fixed part; the receiver tells the two forms apart
  // by exact length.
  if (valid >= 0) out.push_back(valid ? 1 : 0);
  return out;
}

IdxOpenBody get_idx_open(const unsigned char* body, int len, bool with_valid, int* valid) {
  IdxOpenBody b{};
  size_t want = sizeof b + (with_valid ? 1 : 0);
  if (len < 0 || static_cast<size_t>(len) != want) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  memcpy(&b, body, sizeof b);
  *valid = with_valid ? body[sizeof b] : -1;
  return b;
}

void rmc_nlock_open_table(const uint16_t* nodes, int n, int32_t db, int32_t table, int32_t index) {
  strict(RMC_NLOCK_OPEN_TABLE, nodes, n, idx_open_body(IdxOpenBody{caller_charset(), db, table, index}, -1));
}

void rmc_set_index_valid(const uint16_t* nodes, int n, int32_t db, int32_t table, int32_t index, bool valid) {
  strict(RMC_SET_INDEX_VALID, nodes, n, idx_open_body(IdxOpenBody{caller_charset(), db, table, index}, valid ? 1 : 0));
}

std::vector<uint8_t> extend_parti_body(const ExtendPartiCall& c) {
  std::vector<uint8_t> out;
  put_fixed(out, c.db);
  put_fixed(out, c.table);
  put_fixed(out, c.position);
  put_fixed(out, c.count);
  put_text16(out, c.name);
  put_text16(out, c.name2);
  put_list(out, c.values);
  put_list(out, c.gstores);
  return out;
}

// Reads the fields in the order extend_parti_body writes them, so a change to one needs the same
// change in the other.
ExtendPartiCall get_extend_parti(const unsigned char* body, int len) {
  if (len < 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  BodyReader r(body, static_cast<size_t>(len));
  ExtendPartiCall c;
  c.db = r.i4();
  c.table = r.i4();
  c.position = r.i4();
  c.count = r.i4();
  c.name = get_text16(r);
  c.name2 = get_text16(r);
  c.values = get_list<int32_t>(r);
  c.gstores = get_list<uint32_t>(r);
  // Bytes left over mean that the sender's layout differs from this one.
  if (r.left() != 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return c;
}

void rmc_extend_parti(const uint16_t* nodes, int n, const ExtendPartiCall& c) {
  std::vector<uint16_t> to;
  for (int i = 0; i < n; i++)
    if (nodes[i] != my_node_id() && node_alive(nodes[i])) to.push_back(nodes[i]);
  // With no live listener but this node, no body is built and no call is made.
  if (to.empty()) return;
  std::vector<uint8_t> body = extend_parti_body(c);
  try {
    rmc_call(RMC_EXTEND_PARTI, to.data(), static_cast<int>(to.size()), RMC_ALIVE_ONLY, body.data(),
             static_cast<int>(body.size()), nullptr, 0, 0);
  } catch (const QVEx1&) {
    // A listener that died or failed is skipped.
  }
}

void notify_extend_parti(int32_t db, int32_t table, int32_t position, int32_t count) {
  std::vector<uint16_t> to;
  try {
    get_listen_tab(my_node_id(), db, table, to);
  } catch (const QVEx1&) {
    // Without the list of listeners the notice is dropped, and the caller sees no error.
    return;
  }
  // Names and lists stay empty: the receiving handler uses only the database and table.
  ExtendPartiCall c;
  c.db = db, c.table = table, c.position = position, c.count = count;
  rmc_extend_parti(to.data(), static_cast<int>(to.size()), c);
}

void register_index_open_calls() {
  // Each code must keep its own handler: 48 and 49 differ by one byte in length, so swapping them
  // would have every body refused.
  set_rmc_handler(RMC_NLOCK_OPEN_TABLE, on_nlock_open);
  set_rmc_handler(RMC_SET_INDEX_VALID, on_set_valid);
  set_rmc_handler(RMC_EXTEND_PARTI, on_extend_parti_call);
}
