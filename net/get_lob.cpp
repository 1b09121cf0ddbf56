// The reply: "A" with one column ("LOBDATA" type 33 or "CLOBDATA" type 30,
// no modifier, no flags), then "R" and pieces, each the count of object bytes
// it covers, the count of bytes that follow and those bytes, ended by a 0.
// A character object is cut only between whole characters; each piece is
// converted into the client's set on its own.
#include "net/get_lob.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "net/wire_msg.h"
#include "parser/ddl_nodes.h"
#include "parser/obj_kinds.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore.h"
#include "storage/heap_table.h"
#include "storage/lob.h"
#include "storage/lob_tablet.h"
#include "storage/lock_mode.h"
#include "text/base64.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/auth_check.h"
#include "types/char_coll.h"
#include "types/type_ids.h"

namespace {

constexpr int kPiece = 65536;
constexpr int kLocatorLen = 13;  // kind letter and 12 Base64 characters

struct Locator {
  bool clob = false;
  int64_t lob_id = 0;
  uint32_t cset_id = 0;  // registry id of a CLOB's set; 0: the database's
};

Locator read_locator(const char* text) {
  if (!text || strlen(text) < kLocatorLen || (text[0] != 'B' && text[0] != 'C'))
    qv_raise(ERR_ERROR, err::INVALID_LOB);
  Locator loc;
  loc.clob = text[0] == 'C';
  char b64[kLocatorLen];
  memcpy(b64, text + 1, kLocatorLen - 1);
  b64[kLocatorLen - 1] = 0;
  if (loc.clob && b64[11] != '=') {
    loc.cset_id = static_cast<uint8_t>(b64[11]);
    b64[11] = '=';
  }
  uint8_t raw[12];
  if (base64_decode(b64, kLocatorLen - 1, raw) != 8) qv_raise(ERR_ERROR, err::INVALID_LOB);
  memcpy(&loc.lob_id, raw, 8);
  return loc;
}

// The object's rows belong to a table of the session's database that the
// session may read; for a temporary table, to the session's own instance.
void check_may_read(int64_t lob_id) {
  Thd* thd = curr_thd();
  uint32_t gsto = lob_pos_gsto(static_cast<uint64_t>(lob_id));
  GStore rec;
  if (gsto < 2 || !lock_cache_get_gstore(gsto, rec)) qv_raise(ERR_ERROR, err::INVALID_LOB);
  auto db = static_cast<int32_t>(rec.obj_key >> 32);
  auto table_id = static_cast<int32_t>(rec.obj_key & 0xFFFFFFFFu);
  if (db != thd->db_id) qv_raise(ERR_ERROR, err::NO_AUTH);
  Table* t = open_table(db, table_id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (is_tmp_gstore(gsto)) {
    bool own = false;
    for (int i = 0; i < t->lob_num && t->lob_stores && !own; i++) own = t->lob_stores[i].gsto_no == gsto;
    if (!own) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  if (t->owner_id != thd->user_id &&
      !sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_READ))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// A piece covering no byte is not sent: its first count would read as the 0
// that ends the value.
void send_piece(DBC* conn, int covered, const char* bytes, int n) {
  if (covered == 0) return;
  send_int32(conn, covered);
  send_int32(conn, n);
  if (n) conn->send(conn, bytes, n);
}

// Pieces of a binary object: both counts equal.
void send_binary(DBC* conn, LobCtl& ctl, uint32_t offset, int64_t wanted, char* buf) {
  while (wanted > 0) {
    int ask = wanted < kPiece ? static_cast<int>(wanted) : kPiece;
    int got = read_lob(ctl, offset, buf, ask);
    send_piece(conn, got, buf, got);
    if (got < ask) return;
    offset += static_cast<uint32_t>(got);
    wanted -= got;
  }
}

// Pieces of a character object: each ends at a whole character, the bytes of
// a cut one carried to the next. A malformed byte is sent as it is rather
// than carried for ever.
void send_text(DBC* conn, LobCtl& ctl, const CharSet* cs, uint32_t offset, int64_t wanted, char* buf) {
  const CharSet* to = charcoll::client_cset(conn);
  std::vector<char> conv(cs == to ? 0 : strconv_area(cs, to, kPiece));
  int carry = 0;
  while (wanted > 0) {
    int room = kPiece - carry;
    int ask = wanted < room ? static_cast<int>(wanted) : room;
    int got = read_lob(ctl, offset, buf + carry, ask);
    int n = carry + got;
    bool last = got < ask || got == wanted;
    int error = 0;
    int m = n;
    if (cs->cset) m = static_cast<int>(cs->cset->well_formed_len(cs, buf, buf + n, static_cast<size_t>(n), &error));
    if (n - m >= static_cast<int>(cs->max_bytes) || (m == 0 && n == kPiece)) m = n;
    if (cs == to || m == 0) {
      send_piece(conn, m, buf, m);
    } else {
      size_t k = strconv_into(cs, to, buf, static_cast<size_t>(m), conv.data(), conv.size());
      send_piece(conn, m, conv.data(), static_cast<int>(k));
    }
    carry = n - m;
    if (carry) memmove(buf, buf + m, static_cast<size_t>(carry));
    if (last) return;  // a cut character at the very end is not sent
    offset += static_cast<uint32_t>(got);
    wanted -= got;
  }
}

}  // namespace

void get_lob_data(Node* node) {
  auto* st = reinterpret_cast<GetLobStmt*>(node);
  DBC* conn = curr_thd()->dbc;
  Locator loc = read_locator(st->locator);
  if (st->offset < 0 || st->limit < 0) qv_raise(ERR_ERROR, err::INVALID_LOB);
  check_may_read(loc.lob_id);
  const CharSet* cs = nullptr;
  if (loc.clob) {
    cs = loc.cset_id ? charset_by_id(loc.cset_id) : nullptr;
    if (!cs) cs = charcoll::thd_cset();
  }
  LobCtl ctl{};
  if (st->limit > 0) open_lob(ctl, loc.lob_id, false);
  WireColumn col{loc.clob ? "CLOBDATA" : "LOBDATA", loc.clob ? TYPE_CHAR : TYPE_BINARY, -1, 0};
  send_desc(conn, &col, 1);
  send_row_tag(conn);
  if (st->limit > 0) {
    // A character piece may hold a carried character besides what it asks.
    std::vector<char> buf(loc.clob || st->limit > kPiece ? kPiece : static_cast<size_t>(st->limit));
    if (loc.clob) send_text(conn, ctl, cs, static_cast<uint32_t>(st->offset), st->limit, buf.data());
    else send_binary(conn, ctl, static_cast<uint32_t>(st->offset), st->limit, buf.data());
  }
  send_int32(conn, 0);
}
