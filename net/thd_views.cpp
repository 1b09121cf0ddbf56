// Thread views. A worker's session is known by its pointer only: the
// sessions are copied first under net_mutex, then the threads are walked
// under thd_que_lock and matched against the copies, so no session record is
// read after the walk of the ring let it go, and the two mutexes are never
// held together.
#include "net/thd_views.h"

#include <cstring>
#include <vector>

#include "net/session.h"
#include "net/session_reg.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/row_image.h"
#include "storage/view_row.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"

namespace {

// Being int64_t, it makes the product with visit_s a 64-bit one: 1700000000 s becomes
// 1700000000000000 microseconds, far past what 32 bits hold.
constexpr int64_t THD_US_PER_S = 1000000;
// Keeps bits 0 to 59 of wait_obj; the four bits above them are read separately with a shift by 60.
constexpr uint64_t WAIT_OBJ_MASK = (uint64_t{1} << 60) - 1;

// A session's fields as they stood under net_mutex. dbc serves as a key to compare with Thd::dbc
// and must not be followed once that mutex is released.
struct SessCopy {
  const DBC* dbc;
  int32_t session_id;
  int32_t db_id;
  int64_t visit_s;
  const CharSet* cset;  // null: UTF-8
  char user[129];
};

SessCopy copy_of(const Session* c) {
  SessCopy s{};
  s.dbc = c;
  s.session_id = c->session_id;
  s.db_id = c->db_id;
  s.visit_s = active_time_of(c);
  s.cset = c->client_cset;
  // The whole array is copied, whatever its contents, so the last byte is then set to zero: a name
  // that fills the field ends after 128 bytes.
  memcpy(s.user, c->login_name, sizeof s.user);
  s.user[sizeof s.user - 1] = '\0';
  return s;
}

// The ring's sessions and the internal ones doing a user's work (jobs).
std::vector<SessCopy> copy_sessions() {
  std::vector<SessCopy> out;
  // One hold of net_mutex covers both the ring and the internal sessions. It ends on return,
  // before the callers take thd_que_lock.
  MutexGuard ring(&net_mutex);
  // dbc_list is the ring's head and holds no session, so the walk stops on coming back to it.
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) out.push_back(copy_of(tcp_of_link(l)));
  for (const Session* c : internal_dbcs_locked()) out.push_back(copy_of(c));
  return out;
}

// The result points into `all`, which must outlive it and must not grow meanwhile. A session
// registered after the copy was made is simply not found, and its thread counts as having none.
const SessCopy* session_of(const std::vector<SessCopy>& all, const DBC* dbc) {
  if (!dbc) return nullptr;
  for (const SessCopy& s : all)
    if (s.dbc == dbc) return &s;
  return nullptr;
}

int64_t curr_tid_of(const Thd* t) {
  // The pointer is fetched once, so the null test and the load of id use the same transaction.
  const TransCtl* tr = t->curr_trans;
  return tr ? static_cast<int64_t>(__atomic_load_n(&tr->id, __ATOMIC_RELAXED)) : 0;
}

// A worker's statement text in the caller's character set, copied under the
// worker's wait_mutex; null without one.
char* copy_cmd_text(MemCtx* ctx, Thd* t, const SessCopy& s, const CharSet* to) {
  char* copy = nullptr;
  {
    // The lock lasts only for the duplication; the character set conversion below works on the
    // private copy and does not hold up the worker.
    MutexGuard g(&t->wait_mutex);
    if (!t->cmd_text) return nullptr;
    copy = mc_strdup(ctx, t->cmd_text);
  }
  const CharSet* from = s.cset ? s.cset : qv_charset_utf8_general_ci;
  int n = static_cast<int>(strlen(copy));
  // Without a target set, with an empty text or with equal sets there is nothing to convert, and
  // the copy itself goes to the caller, who frees it.
  if (!to || n == 0 || from->cset == to->cset) return copy;
  char* conv = strconv(ctx, from, to, copy, n, nullptr);
  mc_free(copy);
  return conv;
}

void thd_session_rows(MemCtx* ctx, XVector<SRow*>& rows, bool but_self) {
  // Asked before any mutex is taken: the check reads the security caches.
  bool admin = session_admin_right();
  // Without a current Thd both own and to stay null: no session counts as the caller's own, and
  // texts are left in their session's character set.
  Thd* self = curr_thd();
  const DBC* own = self ? self->dbc : nullptr;
  const CharSet* to = self ? self->cset : nullptr;
  // This must come before thd_que_lock is taken, since copy_sessions locks net_mutex and the two
  // are not to be nested.
  std::vector<SessCopy> sessions = copy_sessions();
  RowBuf<SYS_THD_SESSION_COLS> b;
  MutexGuard threads(&thd_que_lock);
  for (ThdLink* l = thd_list.prev; l != &thd_list; l = l->prev) {
    // The links sit inside Thd, so taking the member's offset off the link address gives the
    // thread.
    Thd* t = reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, thd_link));
    if (t->thd_type != THD_TASK || (but_self && t == self)) continue;
    const SessCopy* s = session_of(sessions, t->dbc);
    if (!s) continue;
    char* sql = copy_cmd_text(ctx, t, *s, to);
    if (!sql) continue;
    QVVar* v = b.clear();
    var_set<int32_t>(&v[0], g_my_node_id);
    var_set<int32_t>(&v[1], t->os_tid);
    var_set<int32_t>(&v[2], t->thd_state);
    var_set<int64_t>(&v[3], curr_tid_of(t));
    var_set<int32_t>(&v[4], s->session_id);
    var_set<int32_t>(&v[5], s->db_id);
    var_set_text(&v[6], s->user);
    var_set<int64_t>(&v[7], s->visit_s * THD_US_PER_S);
    // For anyone else's statement the cell stays as b.clear() left it, which is the NULL the view
    // shows.
    if (admin || s->dbc == own) var_set_text(&v[8], sql);
    rows.add(make_srow(ctx, b.rec()));
    mc_free(sql);
  }
}

void thd_status_rows(MemCtx* ctx, XVector<SRow*>& rows, const char* no_user) {
  std::vector<SessCopy> sessions = copy_sessions();
  RowBuf<SYS_THD_STATUS_COLS> b;
  MutexGuard threads(&thd_que_lock);
  for (ThdLink* l = thd_list.prev; l != &thd_list; l = l->prev) {
    const Thd* t = reinterpret_cast<const Thd*>(reinterpret_cast<const char*>(l) - offsetof(Thd, thd_link));
    // One load feeds both WAIT_TYPE and WAIT_OBJ, so they belong to the same wait. A value of
    // 0x3000000000000A10 gives type 3 and object 0xA10, or 2576.
    uint64_t wait_obj = __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED);
    // Threads of other types are not looked up and get no_user, as does a task worker without a
    // copied session.
    const SessCopy* s = t->thd_type == THD_TASK ? session_of(sessions, t->dbc) : nullptr;
    QVVar* v = b.clear();
    var_set<int32_t>(&v[0], g_my_node_id);
    var_set<int32_t>(&v[1], t->os_tid);
    var_set<int32_t>(&v[2], t->thd_type);
    var_set<int32_t>(&v[3], t->thd_state);
    var_set<int64_t>(&v[4], curr_tid_of(t));
    var_set<int32_t>(&v[5], static_cast<int32_t>(wait_obj >> 60));
    var_set<int64_t>(&v[6], static_cast<int64_t>(wait_obj & WAIT_OBJ_MASK));
    // The database is the thread's own field here, not the session's as in the session view, so
    // threads without a session have a value too.
    var_set<int32_t>(&v[7], t->db_id);
    var_set_text(&v[8], s ? s->user : no_user);
    var_set<int64_t>(&v[9], static_cast<int64_t>(__atomic_load_n(&t->loop_num, __ATOMIC_RELAXED)));
    var_set<int64_t>(&v[10], static_cast<int64_t>(bin_mem_drawn(&t->thd_mem)));
    rows.add(make_srow(ctx, b.rec()));
  }
}

}  // namespace

void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { thd_status_rows(ctx, rows, " "); }

void thd_status_rows_for_report(MemCtx* ctx, XVector<SRow*>& rows) { thd_status_rows(ctx, rows, ""); }

void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { thd_session_rows(ctx, rows, false); }

void thd_session_rows_but_self(MemCtx* ctx, XVector<SRow*>& rows) { thd_session_rows(ctx, rows, true); }
