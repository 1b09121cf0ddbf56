// SHOW reports of the server's state. Most are the rows of a system-state
// view sent with the report's column types: a cell of the view is read by its
// stored width and sent through the output function of the report's type;
// DATETIME columns go out as BIGINT milliseconds.
#include "net/info_reports.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_security.h"
#include "net/info_views.h"
#include "net/thd_views.h"
#include "net/session.h"
#include "net/wire_msg.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/qv_cursor.h"
#include "storage/ctl_file.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "trans/redo_log.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Negated so that send_cell's switch can tell it from TYPE_DATETIME itself; send_desc_of turns it
// back before the description goes out.
constexpr int32_t MS_TYPE = -TYPE_DATETIME;  // described DATETIME, sent as BIGINT ms
// All bits set marks a log position that was not set; send_ctl_info passes such a position on as
// an absent value.
constexpr uint64_t UNSET_POS = ~uint64_t{0};

// One column of a report. The order of a Col table is the order on the wire, so a report that
// writes its cells by hand must send them in the same order and with the same widths.
struct Col {
  const char* name;
  int32_t type;  // TYPE_CHAR, TYPE_BOOL, TYPE_INTEGER, TYPE_BIGINT or MS_TYPE
  // Read by send_cell alone; reports that write their own cells leave it 0.
  int src;       // column of the view's row
  // Sent as the column's modifier; -1 stands for none.
  int32_t prec = -1;
};

// Rows between two looks for a client's request to stop a long listing.
constexpr int STOP_CHECK_ROWS = 200;

// An empty text is sent as "": the converter measures a zero length itself.
void send_text(DBC* conn, const char* s, uint32_t n) {
  // With n at 0, s may point into a row where bytes of something else follow, and measuring from
  // there would send text that is not the cell's.
  charcoll::send_text(conn, qv_charset_utf8_general_ci, n ? s : "", n);
}

// An absent value skips var_set, so the output function gets the QVVar in its initial, unset
// state. `wide` must agree with the column: true for TYPE_BIGINT and MS_TYPE, false for
// TYPE_INTEGER, where x is cut to its low 32 bits.
void send_int(DBC* conn, int64_t x, bool present, bool wide) {
  QVVar v{};
  if (present) {
    if (wide) var_set<int64_t>(&v, x);
    else var_set<int32_t>(&v, static_cast<int32_t>(x));
  }
  (wide ? SysTypeI8 : SysTypeI4)->output(&v, conn);
}

// MS_TYPE is private to these reports, so the client is told TYPE_DATETIME here even though
// send_cell writes such a cell as a BIGINT.
void send_desc_of(DBC* conn, const Col* cols, int n) {
  std::vector<WireColumn> w(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    w[static_cast<size_t>(i)] =
        WireColumn{cols[i].name, cols[i].type == MS_TYPE ? TYPE_DATETIME : cols[i].type, cols[i].prec, 0};
  send_desc(conn, w.data(), n);
}

// Widens a cell by its stored length: one byte is taken as unsigned, four bytes keep their sign,
// eight are taken whole. A byte of 0xFF gives 255, four such bytes give -1. Callers test for null
// first.
int64_t cell_int(SRow* r, int col) {
  int len = 0;
  uint8_t* p = srow_col(r, col, len);
  if (len == 1) return *p;
  if (len == 4) {
    int32_t x;
    memcpy(&x, p, 4);
    return x;
  }
  // A cell of any other length copies nothing and reads as 0.
  int64_t x = 0;
  memcpy(&x, p, len == 8 ? 8 : 0);
  return x;
}

// Nulls depend on the type: a null text goes out as an empty one and a null boolean as "F", while
// the integer types and MS_TYPE are passed to send_int as absent.
void send_cell(DBC* conn, SRow* r, const Col& c) {
  bool null = srow_is_null(r, c.src);
  switch (c.type) {
    case TYPE_CHAR: {
      int len = 0;
      uint8_t* p = null ? nullptr : srow_col(r, c.src, len);
      send_text(conn, p ? reinterpret_cast<const char*>(p) : "", static_cast<uint32_t>(len));
      return;
    }
    case TYPE_BOOL:
      // A boolean is written without an output function: a length of 1, then the letter.
      send_int32(conn, 1);
      conn->send(conn, !null && cell_int(r, c.src) ? "T" : "F", 1);
      return;
    // The view holds microseconds and the report sends milliseconds, so 1234567 becomes 1234, the
    // rest being dropped.
    case MS_TYPE: return send_int(conn, null ? 0 : cell_int(r, c.src) / 1000, !null, true);
    // The report's type decides the width on the wire, not the cell's: a 4-byte cell under
    // TYPE_BIGINT is widened to 8 bytes.
    default: return send_int(conn, null ? 0 : cell_int(r, c.src), !null, c.type == TYPE_BIGINT);
  }
}

// The rows of a view's maker sent under the report's columns. A stoppable
// listing flushes every STOP_CHECK_ROWS rows and ends early when the client
// asked it to stop.
void send_view(Session* conn, void (*maker)(MemCtx*, XVector<SRow*>&), const Col* cols, int n,
               bool stoppable = false) {
  LinkMem mem;
  init_link_mem(&mem, false, nullptr);
  XVector<SRow*> rows;
  try {
    // The whole row set is built before anything is sent, so an error raised by the maker reaches
    // the client without a half-sent result before it.
    maker(&mem.head, rows);
  } catch (...) {
    rows.clear();
    mem.head.clear(&mem.head);
    throw;
  }
  send_desc_of(conn, cols, n);
  for (int i = 0; i < rows.count; i++) {
    send_row_tag(conn);
    for (int c = 0; c < n; c++) send_cell(conn, rows[i], cols[c]);
    // Counted from 1, so the first look comes after row 200 and the next after row 400; a listing
    // of 150 rows is sent without one.
    if (stoppable && (i + 1) % STOP_CHECK_ROWS == 0) {
      conn->flush(conn);
      // Leaving by break still passes through the clean-up below; the client has the description
      // and the rows sent so far.
      if (take_stop_mark(conn)) break;
    }
  }
  rows.clear();
  mem.head.clear(&mem.head);
}

}  // namespace

void send_server_info(Session* conn) {
  char host[256] = "";
  // One byte less than the array, which starts zeroed, so a name cut to fit still has its end
  // mark.
  if (gethostname(host, sizeof host - 1) != 0) qv_raise(ERR_ERROR, err::SERVER_INFO_FAILED);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo returns each address once per type, and every address would
  // appear in several rows.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Both failures are raised ahead of the description, so no partial result goes out.
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) qv_raise(ERR_ERROR, err::SERVER_INFO_FAILED);
  static const Col cols[] = {{"SERVER_NAME", TYPE_CHAR, 0}, {"SERVER_IP", TYPE_CHAR, 0}, {"SERVER_PORT", TYPE_INTEGER, 0}};
  send_desc_of(conn, cols, 3);
  // One row per IPv4 address of the host name, each with the same name and listening port.
  for (addrinfo* a = list; a; a = a->ai_next) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, ip, sizeof ip);
    send_row_tag(conn);
    send_text(conn, host, static_cast<uint32_t>(strlen(host)));
    send_text(conn, ip, static_cast<uint32_t>(strlen(ip)));
    send_int(conn, g_listen_port, true, false);
  }
  freeaddrinfo(list);
}

void send_db_info(Session* conn) {
  DBInfo db{};
  // A session bound to no database, or to one the cache cannot supply, is refused before anything
  // is sent.
  if (conn->db_id == 0 || !cache_get_dbinfo(conn->db_id, db)) qv_raise(ERR_ERROR, err::NO_DB_BOUND);
  // A negative owner id is not looked up; it and an id without a name are both shown as "SYS".
  const char* owner = db.owner_id >= 0 ? get_user_name(db.db_id, db.owner_id) : nullptr;
  if (!owner) owner = "SYS";
  static const Col cols[] = {{"DB_NAME", TYPE_CHAR, 0},    {"DB_ID", TYPE_INTEGER, 0}, {"DB_OWNER", TYPE_CHAR, 0},
                             {"DB_CHARSET", TYPE_CHAR, 0}, {"DB_TIMEZ", TYPE_CHAR, 0}};
  send_desc_of(conn, cols, 5);
  send_row_tag(conn);
  // The three texts taken from the record are measured within their arrays, so one that fills its
  // array needs no end mark.
  send_text(conn, db.name, static_cast<uint32_t>(strnlen(db.name, sizeof db.name)));
  send_int(conn, conn->db_id, true, false);
  send_text(conn, owner, static_cast<uint32_t>(strlen(owner)));
  send_text(conn, db.charset_name, static_cast<uint32_t>(strnlen(db.charset_name, sizeof db.charset_name)));
  send_text(conn, db.time_zone, static_cast<uint32_t>(strnlen(db.time_zone, sizeof db.time_zone)));
}

void send_variable_info(Session* conn) {
  static const Col cols[] = {
      {"VAR_NAME", TYPE_CHAR, 0}, {"IS_GLOBAL", TYPE_BOOL, 1}, {"ACCESS", TYPE_CHAR, 2}, {"DESCRI", TYPE_CHAR, 3}};
  send_view(conn, sys_vars_rows_maker, cols, 4);
}

void send_charsets_info(Session* conn) {
  static const Col cols[] = {{"CHARSET_NAME", TYPE_CHAR, 0},
                             {"COLLATE_NAME", TYPE_CHAR, 1},
                             {"MAX_BYTES", TYPE_INTEGER, 2},
                             {"MIN_BYTES", TYPE_INTEGER, 3},
                             {"COMMENT", TYPE_CHAR, 4}};
  send_view(conn, sys_charsets_rows_maker, cols, 5);
}

// Source columns start at 2: the view's columns 0 and 1 are not part of this report.
void send_mem_state(Session* conn) {
  static const Col cols[] = {{"BUFF_SIZE", TYPE_INTEGER, 2},     {"TOTAL_BUFF_NUM", TYPE_INTEGER, 3},
                             {"FREE_BUFF_NUM", TYPE_INTEGER, 4}, {"DIRTY_BUFF_NUM", TYPE_INTEGER, 5},
                             {"LRU_BUFF_NUM", TYPE_INTEGER, 6},  {"SGA_BLK_SIZE", TYPE_INTEGER, 7},
                             {"TOTAL_SGA_MEM", TYPE_INTEGER, 8}, {"FREE_SGA_MEM", TYPE_INTEGER, 9},
                             {"PEAK_SGA_MEM", TYPE_INTEGER, 10}};
  send_view(conn, sys_mem_status_maker, cols, 9);
}

void send_run_info(Session* conn) {
  static const Col cols[] = {
      {"CURR_T", MS_TYPE, 1},          {"REQ_N", TYPE_BIGINT, 2},          {"BUFF_R_N", TYPE_BIGINT, 3},
      {"DISK_R_N", TYPE_BIGINT, 4},    {"DISK_R_BYTES", TYPE_BIGINT, 5},   {"DISK_W_N", TYPE_BIGINT, 6},
      {"DISK_W_BYTES", TYPE_BIGINT, 7}, {"NET_R_BYTES", TYPE_BIGINT, 8},   {"NET_W_BYTES", TYPE_BIGINT, 9},
      {"LOCK_REQ_N", TYPE_BIGINT, 10}, {"DEAD_LOCK_N", TYPE_BIGINT, 11},   {"S_LOCK_N", TYPE_INTEGER, 12},
      {"X_LOCK_N", TYPE_INTEGER, 13},  {"IS_LOCK_N", TYPE_INTEGER, 14},    {"IX_LOCK_N", TYPE_INTEGER, 15},
      {"SIX_LOCK_N", TYPE_INTEGER, 16}, {"LOCK_WAIT_N", TYPE_INTEGER, 17}, {"ACT_TRANS_NUM", TYPE_INTEGER, 18},
      {"MIN_TRANS_ID", TYPE_BIGINT, 19}, {"MAX_TRANS_ID", TYPE_BIGINT, 20}, {"XLOG_WPOS", TYPE_BIGINT, 21},
      {"XLOG_CKPT", TYPE_BIGINT, 22},  {"SEND_MSG_N", TYPE_BIGINT, 23},    {"RECV_MSG_N", TYPE_BIGINT, 24},
      {"DELAY_STO_N", TYPE_BIGINT, 25}, {"DROPED_STO_N", TYPE_BIGINT, 26}, {"FREE_STO_N", TYPE_BIGINT, 27}};
  // Ties the table to the count passed below; with a smaller count the last columns would silently
  // be left out.
  static_assert(std::size(cols) == 27);
  send_view(conn, sys_run_info_maker, cols, 27);
}

void send_ctl_info(Session* conn) {
  const CtlVar& c = g_ctl_var;
  static const Col cols[] = {{"TRANS_ID", TYPE_BIGINT, 0},        {"CHKPT_XPOS", TYPE_BIGINT, 0},
                             {"RESTORE_XPOS", TYPE_BIGINT, 0},    {"REPAIR_XPOS", TYPE_BIGINT, 0},
                             {"LAST_XFN", TYPE_INTEGER, 0},       {"MIN_RESTORE_XFN", TYPE_INTEGER, 0},
                             {"MIN_REPAIR_XFN", TYPE_INTEGER, 0}, {"FIRST_T", MS_TYPE, 0},
                             {"LAST_T", MS_TYPE, 0}};
  send_desc_of(conn, cols, 9);
  send_row_tag(conn);
  auto pos = [&](uint64_t p) { send_int(conn, static_cast<int64_t>(p), p != UNSET_POS, true); };
  // The number of the log file a position falls in: with files of 1000 bytes, position 2500 is in
  // file 2. A file size of 0 gives 0 instead of a division by zero, and an unset position is sent
  // as absent whatever the quotient.
  auto file_no = [&](uint64_t p) {
    send_int(conn, x_file_size ? static_cast<int64_t>(p / x_file_size) : 0, p != UNSET_POS, false);
  };
  send_int(conn, static_cast<int64_t>(c.trans_id), true, true);
  pos(c.chkpt_xpos);
  pos(c.restore_xpos);
  pos(c.repair_xpos);
  send_int(conn, c.last_xfn, true, false);
  file_no(c.restore_xpos);
  file_no(c.repair_xpos);
  // The header's times come from the server clock, zone offset included.
  send_int(conn, c.first_t * 1000, true, true);
  // Multiplied where send_cell divides: the control header counts in seconds, so 5 goes out as
  // 5000 milliseconds.
  send_int(conn, c.last_t * 1000, true, true);
}

void send_cluster_info(Session* conn) {
  static const Col cols[] = {{"NODE_ID", TYPE_INTEGER, 0},   {"RACK_NO", TYPE_INTEGER, 0},    {"NODE_IP", TYPE_CHAR, 0},
                             {"NODE_TYPE", TYPE_INTEGER, 0}, {"NODE_STATE", TYPE_INTEGER, 0}, {"LPU_NUM", TYPE_INTEGER, 0},
                             {"STORE_WEIGHT", TYPE_INTEGER, 0}, {"STORE_NUM", TYPE_INTEGER, 0},
                             {"MAJOR_NUM", TYPE_INTEGER, 0}, {"CPU_LOAD", TYPE_INTEGER, 0}};
  send_desc_of(conn, cols, 10);
  // Node ids start at 1 and index clu_nodes directly; the second bound keeps the index within
  // MAX_NODE_ID whatever the node count says.
  for (int32_t id = 1; id <= clu_node_num && id <= MAX_NODE_ID; id++) {
    const CluNode& n = clu_nodes[id];
    // An id of 0 marks a slot that holds no node.
    if (n.node_id == 0) continue;
    char gates[96] = "";
    size_t len = 0;
    for (int g = 0; g < MAX_NODE_GATES && len < sizeof gates; g++) {
      // The first gate is listed even with port 0; after it, the first gate without a port ends
      // the list.
      if (g > 0 && n.gates[g].port == 0) break;
      char ip[INET_ADDRSTRLEN] = "";
      in_addr a{};
      // Address and port are kept in network byte order: the address is copied as it is, the port
      // needs ntohs to be printed.
      a.s_addr = static_cast<in_addr_t>(n.gates[g].addr);
      inet_ntop(AF_INET, &a, ip, sizeof ip);
      int k = snprintf(gates + len, sizeof gates - len, "%s%s:%u", g ? "," : "", ip, ntohs(n.gates[g].port));
      if (k < 0) break;
      // snprintf returns the length it wanted, not what it wrote. With len at 90 and a gate of 20
      // characters, len becomes 110 and the loop ends, while the array holds 95 characters and the
      // end mark; hence the new measurement below.
      len += static_cast<size_t>(k);
    }
    len = strnlen(gates, sizeof gates);
    send_row_tag(conn);
    send_int(conn, n.node_id, true, false);
    send_int(conn, n.rack, true, false);
    send_text(conn, gates, static_cast<uint32_t>(len));
    send_int(conn, n.flags, true, false);
    send_int(conn, n.state, true, false);
    send_int(conn, n.lpu, true, false);
    send_int(conn, n.weight, true, false);
    // Fills STORE_NUM, MAJOR_NUM and CPU_LOAD, in that order, from the figures the node record
    // holds now; nothing here asks the nodes for fresh ones.
    for (int i = 0; i < 3; i++) send_int(conn, n.load[i], true, false);
  }
}

void send_exclude_errno(Session* conn) {
  static const Col cols[] = {{"ERR_NO", TYPE_INTEGER, 0}};
  send_desc_of(conn, cols, 1);
  // The table is a bitmap with the lowest bit first: bit 5 of byte 30 stands for error 30 * 8 + 5
  // = 245. Rows come out in ascending order, and an empty bitmap gives a result without rows.
  for (size_t byte = 0; byte < sizeof g_ex_errno_tab; byte++)
    for (int bit = 0; bit < 8; bit++)
      if (g_ex_errno_tab[byte] & (1u << bit)) {
        send_row_tag(conn);
        send_int(conn, static_cast<int64_t>(byte * 8 + static_cast<size_t>(bit)), true, false);
      }
}

void send_thds_state(Session* conn) {
  static const Col cols[] = {{"ID", TYPE_INTEGER, 1},       {"TYPE", TYPE_INTEGER, 2},
                             {"STATE", TYPE_INTEGER, 3},    {"CURR_TID", TYPE_BIGINT, 4},
                             {"WAIT_OBJ_TYPE", TYPE_INTEGER, 5}, {"WAIT_OBJ_ID", TYPE_BIGINT, 6},
                             {"DB_ID", TYPE_BIGINT, 7},     {"USER", TYPE_CHAR, 8, 64},
                             {"LOOP_NUM", TYPE_BIGINT, 9},  {"MEM_SIZE", TYPE_BIGINT, 10}};
  static_assert(std::size(cols) == 10);
  send_view(conn, thd_status_rows_for_report, cols, 10, true);
}

void send_conn_sql_cmd(Session* conn) {
  // Columns 0 and 5 of the view are left out, so the source numbers are not consecutive.
  static const Col cols[] = {{"THD_ID", TYPE_INTEGER, 1}, {"STATE", TYPE_INTEGER, 2}, {"TRAN_ID", TYPE_BIGINT, 3},
                             {"CONN_ID", TYPE_INTEGER, 4}, {"USER", TYPE_CHAR, 6, 64}, {"VISIT_T", MS_TYPE, 7},
                             {"SQL", TYPE_CHAR, 8}};
  send_view(conn, thd_session_rows_but_self, cols, 7, true);
}

void send_cursors_info(Session* conn) {
  static const Col cols[] = {{"CURSOR_NAME", TYPE_CHAR, 0, 128},
                             {"CURSOR_TYPE", TYPE_INTEGER, 0},
                             {"FOR_UPDATE", TYPE_BOOL, 0},
                             {"IS_OPENED", TYPE_BOOL, 0}};
  send_desc_of(conn, cols, 4);
  // Walks the session's own list instead of a view; with no cursors the client gets the
  // description alone.
  for (List* l = conn->cursors; l; l = lnext(l)) {
    const auto* cur = static_cast<const Cursor*>(lfirst(l));
    const char* name = cur->name ? cur->name : "";
    send_row_tag(conn);
    send_text(conn, name, static_cast<uint32_t>(strlen(name)));
    send_int(conn, cur->node_tag, true, false);
    // The same form send_cell gives a TYPE_BOOL: length 1, then the letter.
    send_int32(conn, 1);
    conn->send(conn, cur->updatable ? "T" : "F", 1);
    send_int32(conn, 1);
    conn->send(conn, cur->is_open ? "T" : "F", 1);
  }
}
