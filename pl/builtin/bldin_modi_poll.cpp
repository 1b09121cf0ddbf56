// Polling captured changes: BLDIN_POLL_MODIFY_DATA reads the items of one
// partition of the current database from the subscriber's stream position,
// filters them by their headers, and streams them to the client as rows of
// header fields, payload and SQL text; the position reached is saved on
// request. Items of tables the user may not read are passed over unless the
// user holds the replication right.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_security.h"
#include "net/wire_msg.h"
#include "parser/obj_kinds.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "pl/builtin/modi_catalog.h"
#include "pl/builtin/modi_filter.h"
#include "pl/builtin/modi_log_fmt.h"
#include "pl/builtin/modi_sql.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/redo_ctl.h"
#include "storage/remote_call.h"
#include "text/charset.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

using namespace bldin;

namespace {

constexpr size_t kPollNameMax = 127;
constexpr int kSaveEveryBytes = 104857600;
constexpr int kRowsPerCheck = 200;
constexpr int kMissEvery = 10000;
constexpr int kNextFileTries = 20;
constexpr int kPayloadTries = 601;
constexpr int kWaitCheckMs = 100;  // a waiting poll looks for the client's "." this often
constexpr int kLobOpenTries = 400;    // 5 ms apart
constexpr int kLobReadTries = 30000;  // 2 ms apart

#pragma pack(push, 1)
// A row item's reference to a large object stored out of band, among the
// last 16 x count bytes of its payload.
struct ModiLobRef {
  int32_t size;
  uint32_t file_no;
  int64_t file_off;
};
static_assert(sizeof(ModiLobRef) == 16);
#pragma pack(pop)

constexpr uint64_t kRenewAfterIds = 0x100000;

constexpr int32_t kReadAction = 0;  // the read (SELECT) action of a right

int open_data(int32_t db, uint32_t parti, uint32_t fno) {
  std::string os = modi_os_path(modi_data_path(db, parti, fno));
  return os.empty() ? -1 : open(os.c_str(), O_RDONLY | O_CLOEXEC);
}

[[noreturn]] void poll_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void poll_error(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  qv_raise(ERR_ERROR, err::MODI_POLL, text);
}

// What the client asked while the poll runs: true when it sent ".".
bool client_stops(DBC* conn) {
  if (!conn->test_in || conn->test_in(conn) <= 0) return false;
  char c = 0;
  if (conn->read(conn, &c, 1) != 1) return true;  // gone: nothing more to send
  return c == REQ_CANCEL;
}

// A poll waiting for new items must not hold one old transaction, with its
// snapshot and id, for ever: once the id counter is far ahead of it, the
// session's transaction is committed and a new one begun. Only the one the
// call itself began: a client's BEGIN ... transaction is its own to end.
void renew_old_trans() {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  if (!t || !t->active || !t->implicit || t->id == 0 ||
      static_cast<uint64_t>(get_trans_id_base()) <= t->id + kRenewAfterIds)
    return;
  commit_trans(t);
  begin_trans(false);
}

// Reads the items of one partition log in file order, across the ends of
// files, waiting for items still being written.
class ModiReader {
 public:
  ModiReader(int32_t db, uint32_t parti, uint32_t fno, int64_t off)
      : db_(db), parti_(parti), fno_(fno), off_(off), fd_(open_data(db, parti, fno)) {}
  ~ModiReader() {
    if (fd_ >= 0) close(fd_);
  }
  ModiReader(const ModiReader&) = delete;
  ModiReader& operator=(const ModiReader&) = delete;

  bool opened() const { return fd_ >= 0; }
  uint32_t file_no() const { return fno_; }
  int64_t offset() const { return off_; }
  int fd() const { return fd_; }

  // The next data item into head and payload; false at the end of the data
  // when not waiting, or when the client stopped a wait.
  bool read_item(bool wait, DBC* conn, ModiItemHead* head, std::vector<uint8_t>* payload) {
    bool flushed = false;
    auto last_check = std::chrono::steady_clock::now();
    for (;;) {
      ssize_t got = pread(fd_, head, sizeof *head, off_);
      if (got <= 0 && !wait) return false;
      if (got < static_cast<ssize_t>(sizeof *head)) {
        // Nothing yet, or a header still being written.
        if (!flushed && conn) {
          conn->flush(conn);
          flushed = true;
        }
        renew_old_trans();
        auto now = std::chrono::steady_clock::now();
        if (conn && now - last_check >= std::chrono::milliseconds(kWaitCheckMs)) {
          last_check = now;
          if (client_stops(conn)) {
            stopped_ = true;
            return false;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (head->action == MODI_ACT_LOB) {
        off_ += static_cast<int64_t>(sizeof *head) + head->length;
        continue;
      }
      if (head->action == MODI_ACT_EOF) {
        next_file();
        continue;
      }
      if (head->file_off != off_ || head->length < 0 || head->length > modi_max_payload())
        poll_error("poll error data at pno:%u,fno:%u,fpos:%lld,rlen:%d", parti_, fno_, static_cast<long long>(off_),
                   static_cast<int>(got));
      payload->resize(static_cast<size_t>(head->length));
      for (int tries = 0;; tries++) {
        ssize_t n = head->length == 0 ? 0
                                      : pread(fd_, payload->data(), payload->size(), off_ + static_cast<int64_t>(sizeof *head));
        if (n == head->length) break;
        if (tries >= kPayloadTries)
          poll_error("poll incomplete data at pno:%u,fno:%u,fpos:%lld, after retry 60s", parti_, fno_,
                     static_cast<long long>(off_));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      off_ += static_cast<int64_t>(sizeof *head) + head->length;
      return true;
    }
  }
  bool stopped() const { return stopped_; }

  // The out-of-band large-object item at (fno, off) whose data is at least
  // size bytes: its header and the first size bytes of its data.
  void read_lob(uint32_t fno, int64_t off, int32_t size, ModiItemHead* head, std::vector<uint8_t>* data) {
    int fd = fd_;
    bool own = fno != fno_ || fd_ < 0;
    if (own) {
      fd = -1;
      for (int i = 0; i < kLobOpenTries && fd < 0; i++) {
        fd = open_data(db_, parti_, fno);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (fd < 0) qv_raise(ERR_ERROR, err::OPEN_FILE, modi_data_path(db_, parti_, fno).c_str());
    }
    struct Closer {
      int fd;
      bool own;
      ~Closer() {
        if (own) close(fd);
      }
    } closer{fd, own};
    std::vector<uint8_t> block(sizeof *head + static_cast<size_t>(size));
    ssize_t got = 0;
    for (int tries = 0;; tries++) {
      got = pread(fd, block.data(), block.size(), off);
      if (got == static_cast<ssize_t>(block.size())) break;
      if (tries >= kLobReadTries)
        poll_error("poll incomplete data at pno:%u,fno:%u,fpos:%lld, after retry 60s", parti_, fno,
                   static_cast<long long>(off));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    memcpy(head, block.data(), sizeof *head);
    if (head->action != MODI_ACT_LOB || head->file_off != off || head->length < size)
      poll_error("poll error data at pno:%u,fno:%u,fpos:%lld,rlen:%d", parti_, fno, static_cast<long long>(off),
                 static_cast<int>(got));
    data->assign(block.begin() + static_cast<ptrdiff_t>(sizeof *head), block.end());
  }

 private:
  void next_file() {
    close(fd_);
    fd_ = -1;
    fno_++;
    off_ = 0;
    for (int i = 0; i < kNextFileTries && fd_ < 0; i++) {
      fd_ = open_data(db_, parti_, fno_);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd_ < 0) qv_raise(ERR_ERROR, err::OPEN_FILE, modi_data_path(db_, parti_, fno_).c_str());
  }

  int32_t db_;
  uint32_t parti_;
  uint32_t fno_;
  int64_t off_;
  int fd_;
  bool stopped_ = false;
};

void send_poll_int(DBC* conn, int type, int64_t v) {
  QVVar c{};
  if (type == TYPE_BIGINT) var_write(&c, &v, 8);
  else {
    auto i = static_cast<int32_t>(v);
    var_write(&c, &i, 4);
  }
  sys_dtypes[type]->output(&c, conn);
}

const WireColumn kPollCols[] = {
    {"TRAN_ID", TYPE_BIGINT, -1, 0},      {"ACTION", TYPE_INTEGER, -1, 0},   {"PARTI_NO", TYPE_INTEGER, -1, 0},
    {"SRC_NID", TYPE_INTEGER, -1, 0},     {"DB_ID", TYPE_INTEGER, -1, 0},    {"OBJ_ID", TYPE_INTEGER, -1, 0},
    {"DILIVER_TIME", TYPE_DATETIME, -1, 0}, {"COMMIT_TIME", TYPE_DATETIME, -1, 0}, {"FNO", TYPE_INTEGER, -1, 0},
    {"FPOS", TYPE_BIGINT, -1, 0},         {"LOB_NUM", TYPE_INTEGER, -1, 0},  {"DAT_LEN", TYPE_INTEGER, -1, 0},
    {"DATA", TYPE_BINARY, -1, 0},         {"SQL", TYPE_CHAR, -1, 0},
};

// "R" and columns 1 to 12 of an item (the times in milliseconds).
void send_header(DBC* conn, const ModiItemHead& h, uint32_t fno, int64_t cap_ms, int64_t commit_ms, int lob_num) {
  send_row_tag(conn);
  send_poll_int(conn, TYPE_BIGINT, static_cast<int64_t>(h.trans_id));
  send_poll_int(conn, TYPE_INTEGER, static_cast<int8_t>(h.action));
  send_poll_int(conn, TYPE_INTEGER, h.parti);
  send_poll_int(conn, TYPE_INTEGER, h.src_node);
  send_poll_int(conn, TYPE_INTEGER, h.db_id);
  send_poll_int(conn, TYPE_INTEGER, h.obj_id);
  send_poll_int(conn, TYPE_BIGINT, cap_ms);
  send_poll_int(conn, TYPE_BIGINT, commit_ms);
  send_poll_int(conn, TYPE_INTEGER, static_cast<int32_t>(fno));
  send_poll_int(conn, TYPE_BIGINT, h.file_off);
  send_poll_int(conn, TYPE_INTEGER, lob_num);
  send_poll_int(conn, TYPE_INTEGER, h.length);
}

// One more row per large-object reference of the item: the referenced
// item's header fields, the clock for both times, the reference's file,
// the parent's count and the object's bytes.
void send_lob_rows(DBC* conn, ModiReader& reader, const ModiItemHead& h, const std::vector<uint8_t>& payload) {
  size_t count = static_cast<size_t>(h.lob_refs);
  if (count * sizeof(ModiLobRef) > payload.size())
    poll_error("poll error data at pno:%u,fno:%u,fpos:%lld,rlen:%d", h.parti, reader.file_no(),
               static_cast<long long>(h.file_off), h.length);
  const uint8_t* refs = payload.data() + payload.size() - count * sizeof(ModiLobRef);
  ModiItemHead lh{};
  std::vector<uint8_t> data;
  for (size_t i = 0; i < count; i++) {
    ModiLobRef r;
    memcpy(&r, refs + i * sizeof r, sizeof r);
    if (r.size < 0 || r.size > modi_max_payload() || r.file_off < 0)
      poll_error("poll error data at pno:%u,fno:%u,fpos:%lld,rlen:%d", h.parti, reader.file_no(),
                 static_cast<long long>(h.file_off), h.length);
    reader.read_lob(r.file_no, r.file_off, r.size, &lh, &data);
    int64_t now_ms = sys_time_us / 1000;
    send_header(conn, lh, r.file_no, now_ms, now_ms, h.lob_refs);
    send_value(conn, data.data(), static_cast<int32_t>(data.size()), false);
    send_value(conn, nullptr, 0, false);
  }
}

// Whether the session user may see the items of a table: the replication
// right, the database-wide read right or the read right on the table.
class Rights {
 public:
  explicit Rights(int32_t db) : db_(db), user_(session_user()) {
    all_ = sys_check_auth(db, user_, 0, 0, 0, OBJ_REPLICATION, AUTH_CREATE) ||
           sys_check_auth(db, user_, 0, 0, 0, OBJ_TABLE, kReadAction);
  }
  // Row items and DDL items by their object; a file switch carries nothing.
  bool may_read(int kind, int32_t tab_id) {
    if (all_ || kind == MODI_ACT_SWITCH) return true;
    auto it = seen_.find(tab_id);
    if (it != seen_.end()) return it->second;
    ObjInfo o{};
    bool ok = tab_id > 0 && cache_get_obj_info(db_, tab_id, o) && o.obj_type == OBJ_TABLE &&
              sys_check_auth(db_, user_, tab_id, o.schema_id, o.owner_id, OBJ_TABLE, kReadAction);
    if (seen_.size() < 4096) seen_[tab_id] = ok;
    return ok;
  }

 private:
  int32_t db_;
  int32_t user_;
  bool all_;
  std::unordered_map<int32_t, bool> seen_;
};

}  // namespace

void bldin_poll_modify_data(QVVar* args, QVVar*) {
  Thd* thd = curr_thd();
  DBC* conn = thd->dbc;
  int32_t db = thd->db_id;
  char* name = text_arg(args, 0, true);
  std::string subs = name ? std::string(name).substr(0, kPollNameMax) : "";
  int32_t parti = i4_arg(args, 1, 0);
  char* cond = text_arg(args, 2, true);
  int64_t limit = 0;
  if (!int_arg(args, 3, &limit)) limit = 0;
  bool save = i4_arg(args, 4, 0) == 1;
  int32_t start_fno = i4_arg(args, 5, -1);
  int64_t start_off = 0;
  if (!int_arg(args, 6, &start_off)) start_off = 0;
  int32_t mode = i4_arg(args, 7, 0);

  if (max_node_num > 1 && !(clu_nodes[my_node_id()].flags & NODE_MODI))
    qv_raise(ERR_ERROR, err::ROLE_NO_EXIST, "GATHER");
  int32_t subs_id = get_subscriber_id(subs.c_str());
  if (subs_id < 1) qv_raise(ERR_ERROR, err::SUBS_NO_EXIST, subs.c_str());
  if (parti < 0 || parti >= 256) qv_raise(ERR_ERROR, err::NTH_ARG, 2);
  auto p = static_cast<uint32_t>(parti);

  int64_t off = start_off;
  int32_t fno = start_fno;
  if (fno < 0) {
    fno = get_stream_pos(subs_id, parti, &off);
    if (fno < 0) {
      fno = get_modify_log_min_fn(db, parti);
      off = 0;
      set_stream_pos(subs_id, parti, fno, 0);
    }
  }

  send_desc(conn, kPollCols, 14);
  std::unique_ptr<ModiFilter> filter;
  if (cond && *cond) filter = std::make_unique<ModiFilter>(cond);

  ModiReader reader(db, p, static_cast<uint32_t>(fno), off);
  if (!reader.opened()) {
    char where[96];
    snprintf(where, sizeof where, ",%llx", static_cast<unsigned long long>(off));
    qv_raise(ERR_ERROR, err::OPEN_FILE, (modi_data_path(db, p, static_cast<uint32_t>(fno)) + where).c_str());
  }
  if (start_fno >= 0) {
    ModiItemHead h{};
    bool at_item = start_off >= 0 && start_off < (static_cast<int64_t>(g_modify_log_pice_len) << 20) &&
                   pread(reader.fd(), &h, sizeof h, start_off) == static_cast<ssize_t>(sizeof h) &&
                   h.file_off == start_off;
    if (!at_item) qv_raise(ERR_ERROR, err::NTH_ARG, 7);
  }

  Rights rights(db);
  const char* user = conn->login_name;
  // DDL texts are kept in UTF-8, row values in the database's set.
  const CharSet* row_cset = thd->cset ? thd->cset : qv_charset_utf8_general_ci;
  int64_t consumed = 0, saved_at = 0;
  int64_t rows = 0, misses = 0;
  ModiItemHead h{};
  std::vector<uint8_t> payload;
  for (;;) {
    if (limit != 0 && limit <= consumed) break;
    if (!reader.read_item(limit == 0, conn, &h, &payload)) break;
    consumed += h.length + static_cast<int64_t>(sizeof h);
    if (save && consumed - saved_at > kSaveEveryBytes) {
      set_stream_pos(subs_id, parti, static_cast<int32_t>(reader.file_no()), reader.offset());
      saved_at = consumed;
    }
    if (filter && !filter->pass(h)) continue;
    if (!rights.may_read(h.action, h.obj_id)) continue;
    const ModiTable* t = h.action < 7 ? cache_get_ddl_modi_log(h) : nullptr;
    bool no_meta = h.action < 7 && !t && mode != 2;
    if (no_meta) {
      char text[160];
      snprintf(text, sizeof text, "table meta info not found,tabid=%d pos(pno:%d,fno:%u,fpos:%lld)", h.obj_id,
               h.parti, h.file_no, static_cast<long long>(h.file_off));
      if (g_ignore_when_meta_err == 0) qv_raise(ERR_ERROR, err::MODI_POLL, text);
      if (misses % kMissEvery == 0) {
        reg_sys_trace("MODI", "%s", text);
        send_line(conn, text, static_cast<int>(strlen(text)), nullptr);
        conn->flush(conn);
      }
      misses++;
      if (g_ignore_when_meta_err != 1) continue;
    }
    send_header(conn, h, reader.file_no(), h.cap_time / 1000, h.commit_time / 1000, h.lob_refs);
    if (mode == 1) send_value(conn, nullptr, 0, false);
    else send_value(conn, payload.data(), static_cast<int32_t>(payload.size()), false);
    if (mode == 2 || no_meta) {
      send_value(conn, nullptr, 0, false);
    } else {
      std::string sql = modi_item_sql(t, h.action, payload.data(), payload.size(), user);
      send_text_value(conn, modi_ddl_action(h.action) ? qv_charset_utf8_general_ci : row_cset,
                      sql.data(), static_cast<int32_t>(sql.size()));
    }
    if (h.lob_refs > 0) send_lob_rows(conn, reader, h, payload);
    if (++rows % kRowsPerCheck == 0) {
      conn->flush(conn);
      if (client_stops(conn)) break;
    }
  }
  conn->flush(conn);
  if (save) set_stream_pos(subs_id, parti, static_cast<int32_t>(reader.file_no()), reader.offset());
}
