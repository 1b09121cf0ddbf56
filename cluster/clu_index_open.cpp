// Index opening and valid flags on other nodes (see clu_index_open.h).
#include "cluster/clu_index_open.h"

#include <cstring>

#include "catalog/cata_index_open.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "cluster/clu_body.h"
#include "cluster/clu_rmc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "text/charset.h"

namespace {

// The serving thread's character set and database for one call.
class ThdScope {
 public:
  ThdScope(int32_t charset, int32_t db) : thd_(curr_thd()), cset_(thd_->cset), db_(thd_->db_id) {
    if (charset != 0) {
      CharSet* cs = charset_by_id(static_cast<uint32_t>(charset));
      if (!cs) qv_raise(ERR_ERROR, ERR_RFC_ARG);
      thd_->cset = cs;
    }
    thd_->db_id = db;
  }
  ~ThdScope() {
    thd_->cset = cset_;
    thd_->db_id = db_;
  }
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
    open_table_index(t, b.index);
    x = get_index(t, b.index);
  }
  return x;
}

int on_nlock_open(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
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
  if (Index* x = open_index(b)) x->valid = valid != 0;
  return 0;
}

void strict(int16_t code, const uint16_t* nodes, int n, const std::vector<uint8_t>& body) {
  rmc_call(code, nodes, n, RMC_ALL_ALIVE, body.data(), static_cast<int>(body.size()), nullptr, 0, 0);
}

int32_t caller_charset() {
  Thd* thd = curr_thd();
  return thd && thd->cset ? static_cast<int32_t>(thd->cset->registry_id) : 0;
}

}  // namespace

std::vector<uint8_t> idx_open_body(const IdxOpenBody& b, int valid) {
  std::vector<uint8_t> out(sizeof b);
  memcpy(out.data(), &b, sizeof b);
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

void register_index_open_calls() {
  set_rmc_handler(RMC_NLOCK_OPEN_TABLE, on_nlock_open);
  set_rmc_handler(RMC_SET_INDEX_VALID, on_set_valid);
}
