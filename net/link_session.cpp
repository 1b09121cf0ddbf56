// The link session classes.
#include "net/link_session.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/cata_remote.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Gives the remote-table code a set of function pointers behind which a link to another database
// is opened, queried and closed. A login creates the session for the wanted kind and wraps it in a
// RemoteLink; a run sends SQL and keeps the result there; rows are then fetched one by one and
// handed out as Records. A link carries one result at a time, and the old one is read to its end
// before the next statement goes out. A row is good only until the next fetch, because both use
// the same row memory.
char* dup(const char* s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }
void free_text(char* s) {
  if (s) mc_free(s);
}

// The foreign driver's login: the address text is formed and the login fails.
int driver_login(Conn_O* conn, const Conn_Attr* attr) {
  char address[100];
  snprintf(address, sizeof address, "%s:%d/%s", attr->host ? attr->host : "", attr->port,
           attr->database ? attr->database : "");
  conn->connected = 0;
  return -1;
}

}  // namespace

// A session over a link for remote tables. Each row is read into `rows`,
// cleared before the next one, so a long answer holds one row at a time.
struct RemoteLink {
  // The link owns its session, its result and its row memory; remote_close releases all three.
  LinkSession* session;
  // Null before the first run and after drop_result.
  LinkResult* result;
  BinMem* rows;
  // Column count of the last run that gave rows, otherwise 0. It is stamped into each record
  // handed out.
  int32_t cols;
};

namespace {

// remote_next_row casts between the two types, so the cells must start at the same offset in both.
static_assert(offsetof(DlRow, cells) == offsetof(Record, cells), "a received row is read as a record");

DlRow* next_received(RemoteLink* l) {
  // Empties the row memory first, which ends the life of the row returned before. The scope below
  // makes this memory current, so that what the read allocates there goes with the next reset.
  l->rows->head.reset(&l->rows->head);
  CurrMemScope scope(&l->rows->head);
  return l->result->GetNextRecord();
}

void drop_result(RemoteLink* l) {
  if (!l->result) return;
  struct Free {
    RemoteLink* l;
    // Runs also when reading the rest of the rows raises. Clearing the pointer keeps remote_close
    // from deleting the result a second time.
    ~Free() {
      delete l->result;
      l->result = nullptr;
    }
  } free_it{l};
  // The connection answers the next request only after this one's end.
  while (next_received(l)) {
  }
}

RemoteLink* remote_login(int32_t kind, const char* host, int32_t port, const char* database, const char* user,
                         const char* password) {
  LinkSession* s;
  if (kind == LINK_KIND_SAME) s = new QovaSession();
  else if (kind == LINK_KIND_FOREIGN) s = new OracleSession();
  else return nullptr;
  // A thread without a character set, or with an unnamed one, logs in as UTF8.
  const CharSet* cs = curr_thd()->cset;
  bool ok = false;
  try {
    // The port is squeezed into 16 signed bits and QovaSession::Login casts it back to unsigned:
    // 50000 travels as -15536 and arrives as 50000.
    ok = s->Login(host, static_cast<int16_t>(port), database, user, password,
                  cs && cs->charset_name ? cs->charset_name : "UTF8");
  } catch (...) {
    delete s;
    throw;
  }
  if (!ok) {
    // A refused login is reported as null, not raised; only errors thrown on the way pass through
    // the handler above.
    delete s;
    return nullptr;
  }
  MemCtx* m = curr_mem();
  // Zeroed memory gives a null result, so the drop_result at the start of the first run finds
  // nothing to do.
  auto* l = static_cast<RemoteLink*>(mc_alloc0(m, sizeof(RemoteLink)));
  l->session = s;
  try {
    l->rows = create_bin_mem(m, 16384, false);
  } catch (...) {
    // Without row memory there is no link to return, so the session just logged in is closed again
    // here.
    delete s;
    mc_free(l);
    throw;
  }
  return l;
}

bool remote_run(RemoteLink* l, const char* sql) {
  // Must come before the new statement: rows still unread on the connection would stand in its
  // way.
  drop_result(l);
  l->cols = 0;
  l->result = l->session->DirectExcute(sql);
  // A statement that fails or yields no rows gives false, but its result stays in the link until
  // the next run or the close.
  if (!l->result || !l->result->ResultIsOk() || l->result->GetResultType() != DL_ROWS) return false;
  l->cols = l->result->GetFieldNumber();
  // The count comes from the remote side, so it is checked before remote_next_row stores it as
  // int16_t.
  return l->cols >= 0 && l->cols <= SROW_MAX_COLS;
}

Record* remote_next_row(RemoteLink* l) {
  if (!l->result) return nullptr;
  DlRow* r = next_received(l);
  if (!r) {
    // Null from the reader means either the end or a broken transfer; the result's state tells
    // them apart, and only the latter raises.
    if (!l->result->ResultIsOk()) qv_raise(ERR_ERROR, err::NET_RECV);
    return nullptr;
  }
  // The row is not copied: its head is overwritten in place with the record kind and the column
  // count, and the cells stay where they were received.
  auto* rec = reinterpret_cast<Record*>(r);
  rec->kind = TYPE_RECORD;
  rec->count = static_cast<int16_t>(l->cols);
  return rec;
}

void remote_close(RemoteLink* l) {
  // Closing the connection ends the answer and the remote transaction.
  delete l->result;
  // The result has gone before its session. Unlike drop_result, nothing is read to the end here.
  delete l->session;
  l->rows->head.clear(&l->rows->head);
  mc_free(l->rows);
  mc_free(l);
}

}  // namespace

// The column hooks use l->result without a test, so they may be called only after a run that
// returned true.
void install_remote_link_hooks() {
  g_remote_link_hooks = RemoteLinkHooks{
      .login = remote_login,
      .run = remote_run,
      .col_count = [](RemoteLink* l) { return l->cols; },
      .col_name = [](RemoteLink* l, int c) { return l->result->GetColName(c); },
      .col_type_name = [](RemoteLink* l, int c) { return l->result->GetColTypeName(c); },
      .col_prec_scale = [](RemoteLink* l, int c) { return l->result->GetColPreciScale(c); },
      .next_row = remote_next_row,
      .close = remote_close,
  };
}

// Memory comes from whichever context is current at the time of new; delete needs only the
// pointer.
void* LinkResult::operator new(size_t size) { return mc_alloc(curr_mem(), size); }
void LinkResult::operator delete(void* p) { mc_free(p); }
void* LinkSession::operator new(size_t size) { return mc_alloc(curr_mem(), size); }
void LinkSession::operator delete(void* p) { mc_free(p); }

QovaResult::~QovaResult() {
  if (res_) mc_free(res_);
}
// A wrapper around a null result behaves as an empty one.
DlRow* QovaResult::GetNextRecord() { return res_ ? dl_next_record(res_) : nullptr; }
int32_t QovaResult::GetFieldNumber() { return res_ ? res_->col_count : 0; }
const char* QovaResult::GetColName(int col) { return dl_get_col_name(res_, col); }
const char* QovaResult::GetColTypeName(int col) { return dl_get_col_type_name(res_, col); }
// Needs a non-null result and a column below GetFieldNumber(); neither is tested.
int32_t QovaResult::GetColPreciScale(int col) { return res_->columns[col].prec_scale; }
int32_t QovaResult::GetEffectNum() {
  if (!res_) return 0;
  if (res_->kind == DL_UPDATE) return res_->update_count;
  if (res_->kind == DL_DELETE) return res_->delete_count;
  // Other kinds of result, rows included, count as 1.
  return 1;
}
int32_t QovaResult::GetResultType() { return res_ ? res_->kind : DL_NONE; }
bool QovaResult::ResultIsOk() { return res_ && res_->success; }

QovaSession::~QovaSession() {
  if (conn_) dl_close(&conn_->head);
}

bool QovaSession::Login(const char* host, int16_t port, const char* database, const char* user,
                        const char* password, const char* cset_name) {
  if (conn_) dl_close(&conn_->head);
  // Cleared before the new login, so that if it raises, the destructor does not close the old
  // connection again.
  conn_ = nullptr;
  conn_ = dl_login(host, static_cast<uint16_t>(port), database, user, password, cset_name, nullptr, nullptr, 0,
                   false, true);
  return conn_ != nullptr;
}

LinkResult* QovaSession::DirectExcute(const char* sql) {
  if (!conn_) return nullptr;
  // Wraps even a null answer, so callers have to ask ResultIsOk() and not only test the pointer.
  return new QovaResult(dl_direct_execute(conn_, sql));
}

OracleSession::OracleSession() {
  // Zeroed records leave the text pointers null, which lets Login and the destructor run before
  // any text is set.
  conn_ = static_cast<Conn_O*>(mc_alloc0(curr_mem(), sizeof(Conn_O)));
  attr_ = static_cast<Conn_Attr*>(mc_alloc0(curr_mem(), sizeof(Conn_Attr)));
}

OracleSession::~OracleSession() {
  // The password is wiped before its memory is freed; explicit_bzero is not optimised away as a
  // plain memset could be.
  if (attr_->password) explicit_bzero(attr_->password, strlen(attr_->password));
  free_text(attr_->database);
  free_text(attr_->password);
  free_text(attr_->user);
  free_text(attr_->host);
  mc_free(attr_);
  mc_free(conn_);
}

bool OracleSession::Login(const char* host, int16_t port, const char* database, const char* user,
                          const char* password, const char* /*cset_name*/) {
  if (attr_->password) explicit_bzero(attr_->password, strlen(attr_->password));
  // Each pointer is nulled once freed, so a copy that raises below leaves nothing to be freed
  // twice.
  for (char** t : {&attr_->database, &attr_->password, &attr_->user, &attr_->host}) {
    free_text(*t);
    *t = nullptr;
  }
  attr_->port = port;
  attr_->host = dup(host);
  attr_->database = dup(database);
  attr_->user = dup(user);
  attr_->password = dup(password);
  // driver_login returns -1 on its only path, so control goes on to the failure message.
  if (driver_login(conn_, attr_) == 0) {
    conn_->connected = 1;
    return true;
  }
  conn_->connected = 0;
  printf("Logined remote oracle database:%s failure!\r\n", database ? database : "");
  fflush(stdout);
  return false;
}

// Gives null whatever the text, which remote_run takes as a failed statement.
LinkResult* OracleSession::DirectExcute(const char* /*sql*/) {
  auto* results = static_cast<Results_O*>(mc_alloc0(curr_mem(), sizeof(Results_O)));
  mc_free(results);
  return nullptr;
}
