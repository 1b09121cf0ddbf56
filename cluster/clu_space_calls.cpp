// Directory, tablespace and connect-policy statements on other nodes (see
// clu_space_calls.h).
#include "cluster/clu_space_calls.h"

#include <cstring>

#include "catalog/cata_dir.h"
#include "cluster/clu_index_open.h"
#include "cluster/clu_member.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "net/trust.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "storage/buff_flush.h"
#include "storage/remote_call.h"
#include "storage/space_mgr.h"

// Turns directory, tablespace, datafile, connect-policy and buffer-flush requests into byte
// bodies, sends them to the chosen nodes, and decodes and runs them on the receiving side. An rmc_
// stub builds its body with the matching _body writer and passes it to strict_call, which picks
// the targets and checks the size; an on_ handler parses it with the matching get_ reader, runs
// the local routine and raises on failure. Nothing in the bytes names the fields, so writer and
// reader must keep the same order and widths. Decoded texts point into the received body and last
// only as long as it does.
void put_text16(std::vector<uint8_t>& out, const char* s) {
  size_t n = s ? strlen(s) + 1 : 0;
  if (n > BODY_DATA_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  put_fixed(out, static_cast<uint16_t>(n));
  if (n) out.insert(out.end(), s, s + n);
}

// The limit is the same as in the u16 form although the length field is an i32. The cast to
// int32_t sets the width on the wire, since put_fixed appends sizeof its argument.
void put_text32(std::vector<uint8_t>& out, const char* s) {
  size_t n = s ? strlen(s) + 1 : 0;
  if (n > BODY_DATA_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  put_fixed(out, static_cast<int32_t>(n));
  if (n) out.insert(out.end(), s, s + n);
}

const char* text_of(BodyReader& r, size_t n) {
  if (n == 0) return nullptr;
  const auto* p = reinterpret_cast<const char*>(r.take(n));
  // The first zero byte must be the last of the n. "ab" with its zero (n = 3) has it at p + 2 and
  // passes; "a", zero, "b", zero (n = 4) has it at p + 1 and is refused, as is a block with no
  // zero. An empty text has n = 1 and so stays distinct from none, n = 0.
  if (memchr(p, 0, n) != p + n - 1) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return p;
}

const char* get_text16(BodyReader& r) { return text_of(r, r.ui2()); }

const char* get_text32(BodyReader& r) {
  int32_t n = r.i4();
  // The sign is tested before the cast, because a negative i32 would become a huge size_t.
  if (n < 0 || static_cast<size_t>(n) > r.left()) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return text_of(r, static_cast<size_t>(n));
}

namespace {

// For texts a call cannot do without: length 0 decodes to null and is refused here. File paths and
// the user and database of a policy are read without this check and may be null.
const char* need_text(const char* s) {
  if (!s) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return s;
}

// Called after the last field is read, so a body longer than its form is refused before the
// handler changes anything.
void body_done(const BodyReader& r) {
  if (r.left() != 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
}

// The node list of a stub: every live node for 0, else node alone (1125
// before anything is sent when it is not a live node of the table).
std::vector<uint16_t> targets_of(uint16_t node) {
  if (node == 0) return alive_node_ids();
  // The range test comes first, so node_alive is not asked about an id above clu_node_num.
  if (node > clu_node_num || !node_alive(node)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return {node};
}

void strict_call(int16_t code, uint16_t node, const std::vector<uint8_t>& body) {
  std::vector<uint16_t> to = targets_of(node);
  // With no live node there is nothing to send, and the call ends without an error.
  if (to.empty()) return;
  // The body must fit one datagram beside the MsgRmc header: with the default msg_data_size of
  // 32568 it may take 32568 - sizeof(MsgRmc) bytes. This also caps how many files one CREATE
  // TABLESPACE can carry.
  if (body.size() > static_cast<size_t>(clu_cfg.msg_data_size) - sizeof(MsgRmc)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  rmc_call(code, to.data(), static_cast<int>(to.size()), RMC_ALL_ALIVE, body.data(), static_cast<int>(body.size()),
           nullptr, 0, 0);
}

int on_cre_dir(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  const char* path = get_cre_dir(r);
  // As the statement here: a path the mount map does not take is 336, any
  // folder not made an error.
  if (int e = create_db_dir(path)) qv_raise(ERR_ERROR, e);
  return 0;
}

int on_cre_space(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  CreSpaceCall c = get_cre_space(r);
  if (!create_tablespace(c.name, c.files.data(), static_cast<int>(c.files.size()), c.kind))
    qv_raise(ERR_ERROR, err::CRE_SPACE);
  return 0;
}

// The error of a failed file operation: the one it raised into the thread,
// else fallback.
[[noreturn]] void space_file_failed(int fallback) {
  Thd* thd = curr_thd();
  // An error already on the thread at ERR_USEREX or above is raised again under its own number, so
  // the requester sees the specific cause; a lower level or number 0 gives fallback.
  if (thd && thd->err_level >= ERR_USEREX && thd->err_no) qv_raise(ERR_ERROR, thd->err_no);
  qv_raise(ERR_ERROR, fallback);
}

int on_add_space_file(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  TFile f{};
  const char* name = get_space_file_call(r, &f);
  if (!add_space_file(name, &f)) space_file_failed(err::ADD_SPACE_FILE);
  return 0;
}

int on_chg_space_file(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  TFile f{};
  const char* name = get_space_file_call(r, &f);
  if (!chg_space_file_attr(name, &f)) space_file_failed(err::CHG_SPACE_FILE);
  return 0;
}

int on_conn_policy(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  BodyReader r(body, static_cast<size_t>(len));
  ConnPolicyCall c = get_conn_policy(r);
  // Duplicates and misses only trace, as the statement does here.
  alter_conn_policy(c.first, c.last, c.user, c.database, c.action, c.list, c.every);
  return 0;
}

int on_flush_buffs(uint16_t, const unsigned char*, int len, unsigned char*, int) {
  if (len != 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  // The clock is read when the call runs on this node, not when the requester sent it, so each
  // node works to its own point in time.
  if (!flush_buffs(sys_clock.load())) qv_raise(ERR_ERROR, err::CKPT_FAILED);
  return 0;
}

}  // namespace

void put_space_file(std::vector<uint8_t>& out, const TFile& f) {
  put_text16(out, f.path);
  put_fixed(out, static_cast<int64_t>(f.init_size));
  put_fixed(out, static_cast<int64_t>(f.max_size));
  put_fixed(out, static_cast<int64_t>(f.step));
}

TFile get_space_file(BodyReader& r) {
  TFile f{};
  // The cast is there because TFile.path is not const; the bytes belong to the body, so the path
  // must be neither freed nor written through.
  f.path = const_cast<char*>(get_text16(r));
  f.init_size = static_cast<int64_t>(r.ui8());
  f.max_size = static_cast<int64_t>(r.ui8());
  f.step = static_cast<int64_t>(r.ui8());
  return f;
}

std::vector<uint8_t> cre_dir_body(const char* path) {
  std::vector<uint8_t> out;
  put_text16(out, path);
  return out;
}

std::vector<uint8_t> cre_space_body(const char* name, const TFile* files, int n, int kind) {
  std::vector<uint8_t> out;
  put_text16(out, name);
  put_fixed(out, static_cast<int32_t>(n));
  // files must hold n entries; the count written above tells the reader where the list ends and
  // the kind begins.
  for (int i = 0; i < n; i++) put_space_file(out, files[i]);
  put_fixed(out, static_cast<int32_t>(kind));
  return out;
}

std::vector<uint8_t> space_file_body(const char* name, const TFile& f) {
  std::vector<uint8_t> out;
  put_text16(out, name);
  put_space_file(out, f);
  return out;
}

std::vector<uint8_t> conn_policy_body(const ConnPolicyCall& c) {
  std::vector<uint8_t> out;
  put_fixed(out, c.first);
  put_fixed(out, c.last);
  put_text32(out, c.user);
  put_text32(out, c.database);
  put_fixed(out, c.action);
  put_fixed(out, c.list);
  put_fixed(out, static_cast<uint8_t>(c.every ? 1 : 0));
  return out;
}

const char* get_cre_dir(BodyReader& r) {
  const char* path = need_text(get_text16(r));
  body_done(r);
  return path;
}

CreSpaceCall get_cre_space(BodyReader& r) {
  CreSpaceCall c;
  c.name = need_text(get_text16(r));
  int32_t n = r.i4();
  // A file takes at least its empty path block and three i64.
  constexpr size_t kMinFile = 2 + 3 * 8;
  // Bounds the count before reserve, so a corrupt one cannot ask for a huge allocation: with 60
  // bytes left, 60 / 26 allows at most 2 files. It is only a ceiling; the reads below must still
  // find their bytes.
  if (n < 0 || static_cast<size_t>(n) > r.left() / kMinFile) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  c.files.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) c.files.push_back(get_space_file(r));
  c.kind = r.i4();
  body_done(r);
  return c;
}

const char* get_space_file_call(BodyReader& r, TFile* f) {
  const char* name = need_text(get_text16(r));
  *f = get_space_file(r);
  body_done(r);
  return name;
}

ConnPolicyCall get_conn_policy(BodyReader& r) {
  ConnPolicyCall c;
  c.first = r.ui4();
  c.last = r.ui4();
  c.user = get_text32(r);
  c.database = get_text32(r);
  c.action = r.i4();
  c.list = r.i4();
  // Any non-zero byte counts as true, though conn_policy_body writes just 0 or 1.
  c.every = r.ui1() != 0;
  body_done(r);
  return c;
}

void rmc_cre_dir(uint16_t node, const char* path) { strict_call(RMC_CRE_DIR, node, cre_dir_body(path)); }

void rmc_cre_space(uint16_t node, const char* name, const TFile* files, int n, int kind) {
  strict_call(RMC_CRE_SPACE, node, cre_space_body(name, files, n, kind));
}

void rmc_add_space_file(uint16_t node, const char* name, const TFile& f) {
  strict_call(RMC_ADD_SPACE_FILE, node, space_file_body(name, f));
}

void rmc_chg_space_file(uint16_t node, const char* name, const TFile& f) {
  strict_call(RMC_CHG_SPACE_FILE, node, space_file_body(name, f));
}

void rmc_alter_conn_policy(uint32_t first, uint32_t last, const char* user, const char* database, int32_t action,
                           int32_t list, bool every, uint16_t node) {
  // Filled by position: first and last, or action and list, could be swapped here without a
  // compile error.
  ConnPolicyCall c{first, last, user, database, action, list, every};
  strict_call(RMC_ALTER_CONN_POLICY, node, conn_policy_body(c));
}

// Node 0 addresses every live node; the body must stay empty, as on_flush_buffs refuses any bytes.
void rmc_flush_buffs() { strict_call(RMC_FLUSH_BUFFS, 0, {}); }

void register_space_calls() {
  set_rmc_handler(RMC_FLUSH_BUFFS, on_flush_buffs);
  set_rmc_handler(RMC_CRE_DIR, on_cre_dir);
  set_rmc_handler(RMC_CRE_SPACE, on_cre_space);
  set_rmc_handler(RMC_ADD_SPACE_FILE, on_add_space_file);
  set_rmc_handler(RMC_CHG_SPACE_FILE, on_chg_space_file);
  set_rmc_handler(RMC_ALTER_CONN_POLICY, on_conn_policy);
  // The hooks are filled by position, so this order must follow the fields of NodeDdlHooks.
  g_node_ddl = NodeDdlHooks{rmc_cre_dir,          rmc_cre_space,         rmc_add_space_file,
                            rmc_chg_space_file,   rmc_alter_conn_policy, notify_extend_parti};
}
