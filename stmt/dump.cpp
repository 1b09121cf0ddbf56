// BACKUP TABLE / DATABASE and RESTORE TABLE / DATABASE over the dump layout
// of dump.h. Rows are read through a planned SELECT of the dumped columns
// (so the reader's SELECT right and the statement's snapshot apply) and
// restored through the row layer in one transaction, so that a failure
// leaves no row of the statement behind.
#include "stmt/dump.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_ddl_text.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "query/qv_label_scope.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/kill_point.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/backup_file.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "stmt/dml_record.h"
#include "stmt/imp_line.h"
#include "stmt/qv_table.h"
#include "stmt/run_tree.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"
#include "types/lob.h"
#include "types/lob_store.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr const char* kHeadEntry = DUMP_HEAD_ENTRY;
constexpr const char* kVersion = "Qova Dump 11.0.0";
constexpr const char* kSysTablesEntry = "$SYS_TABLES";
constexpr const char* kUserTablesEntry = "$USER_TABLES";
// Beside the entry of a table under a label policy: the policy and the
// label column its rows carry.
constexpr const char* kLabelEntryPrefix = "$LABEL ";
// Database actions of the rights check.
constexpr int ACT_BACKUP = 41;
constexpr int ACT_RESTORE = 42;
constexpr uint32_t SHORT_LEN_MAX = 32767;
constexpr int32_t DUMP_LOB_PIECE = 65536;
// Strings of the dump: a character-set name, a version, a definition.
constexpr int32_t NAME_STR_MAX = 256;
constexpr int32_t DEF_STR_MAX = 16 << 20;

[[noreturn]] void bad_data() { qv_raise(ERR_ERROR, err::BAK_DATA); }

std::string dump_quoted(const char* name) {
  std::string out;
  append_quoted_name(out, name);
  return out;
}

void check_db_right(int action) {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, thd->db_id, 0, 0, OBJ_DATABASE, action))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// The character set the stored text of this session's database is in.
const CharSet* data_charset() {
  Thd* thd = curr_thd();
  if (thd->dbc && thd->dbc->db_cset) return thd->dbc->db_cset;
  return thd->cset ? thd->cset : qv_charset_utf8_general_ci;
}

// The columns a dump holds: every column not dropped, in order (label
// columns included, on both sides).
std::vector<int> dumped_columns(const Table* t) {
  std::vector<int> cols;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) cols.push_back(i);
  return cols;
}

// ---- Writing

void put_string(BackupFile* f, const char* s, size_t n) {
  char head[5] = {'S'};
  auto n32 = static_cast<int32_t>(n);
  memcpy(head + 1, &n32, 4);
  f->write_file(head, 5);
  f->write_file(s, static_cast<int32_t>(n));
}

void write_header(BackupFile* f) {
  f->entry_begin(kHeadEntry);
  put_string(f, kVersion, strlen(kVersion));
  f->entry_end();
}

// One dumped value: plain bytes, or a large object read from its store.
struct Value {
  bool present = false;
  const char* bytes = nullptr;
  uint32_t len = 0;
  bool stored = false;
  LobCtl lob{};
};

Value value_of(QVVar* cell, bool is_lob) {
  Value v;
  cell = var_deref(cell);
  if (!var_present(cell)) return v;
  v.present = true;
  if (!is_lob) {
    v.bytes = static_cast<const char*>(var_bytes(cell));
    v.len = var_len(cell);
    return v;
  }
  const Blob* h = lob_of(cell);
  if (!h) return v;  // a LOB without a handle: present and empty
  if (lob_kind(h) == LOB_STORED) {
    open_lob(v.lob, h->u.lob_id, false);
    v.stored = true;
    v.len = v.lob.length;
  } else {
    v.bytes = lob_bytes(h);
    v.len = v.bytes ? h->len : 0;
  }
  return v;
}

void write_row(BackupFile* f, std::vector<Value>& vals) {
  size_t n = vals.size();
  std::vector<uint8_t> map((n + 3) / 4, 0);
  int64_t r = static_cast<int64_t>(map.size());
  for (size_t j = 0; j < n; j++) {
    const Value& v = vals[j];
    if (!v.present) {
      map[j / 4] |= static_cast<uint8_t>(1u << (2 * (j % 4)));
      continue;
    }
    if (v.len > INT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
    if (v.len > SHORT_LEN_MAX) map[j / 4] |= static_cast<uint8_t>(2u << (2 * (j % 4)));
    r += (v.len > SHORT_LEN_MAX ? 4 : 2) + static_cast<int64_t>(v.len);
  }
  f->write_file(&r, 8);
  f->write_file(map.data(), static_cast<int32_t>(map.size()));
  std::vector<char> piece;
  for (Value& v : vals) {
    if (!v.present) continue;
    if (v.len > SHORT_LEN_MAX) {
      auto l = static_cast<int32_t>(v.len);
      f->write_file(&l, 4);
    } else {
      auto l = static_cast<uint16_t>(v.len);
      f->write_file(&l, 2);
    }
    if (!v.stored) {
      if (v.len) f->write_file(v.bytes, static_cast<int32_t>(v.len));
      continue;
    }
    piece.resize(DUMP_LOB_PIECE);
    for (uint32_t off = 0; off < v.len;) {
      int got = read_lob(v.lob, off, piece.data(), static_cast<int>(std::min<uint32_t>(DUMP_LOB_PIECE, v.len - off)));
      if (got <= 0) qv_raise(ERR_ERROR, err::INVALID_LOB);
      f->write_file(piece.data(), got);
      off += static_cast<uint32_t>(got);
    }
  }
}

// The label column of a table under a policy, -1 for none.
int label_column_of(const Table* t) {
  return t->xls_pid && t->xls_col_no >= 0 && t->xls_col_no < t->field_num ? t->xls_col_no : -1;
}

std::string label_entry_name(const std::string& entry) { return kLabelEntryPrefix + entry; }

// The label entry of a table under a policy: the policy's name, the label
// column's name (strings) and its hide option (int32).
void write_label_entry(BackupFile* f, const Table* t, const std::string& entry) {
  int c = label_column_of(t);
  std::string policy;
  if (!get_policy_name(t->db_id, t->xls_pid, &policy)) qv_raise(ERR_ERROR, err::POLICY_NOT_EXIST, "");
  f->entry_begin(label_entry_name(entry).c_str());
  put_string(f, policy.data(), policy.size());
  put_string(f, t->fields[c].name, strlen(t->fields[c].name));
  int32_t hide = t->xls_col_opt;
  f->write_file(&hide, 4);
  f->entry_end();
}

// Appends the table's entry: character set, definition, rows, int64 0. A
// table under a label policy gives every row with its label, whatever the
// session's label, and its label entry: RESTORE puts the policy back on
// the rows.
void export_table(BackupFile* f, Table* t) {
  Thd* thd = curr_thd();
  char* schema = get_schema_name(t->db_id, t->schema_id);
  if (!schema) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, t->name);
  std::string entry = std::string(schema) + "." + t->name;
  std::vector<int> cols = dumped_columns(t);
  std::string def = std::string(table2sql(t, true)) + table_index_sql(t, true);
  f->entry_begin(entry.c_str());
  const CharSet* cs = data_charset();
  put_string(f, cs->charset_name, strlen(cs->charset_name));
  put_string(f, def.data(), def.size());
  int64_t rows = 0;
  // A table without a column has no row a dump could tell from the end.
  if (!cols.empty()) {
    std::string sel = "SELECT ";
    for (size_t i = 0; i < cols.size(); i++) {
      if (i) sel += ',';
      sel += dump_quoted(t->fields[cols[i]].name);
    }
    sel += " FROM " + dump_quoted(schema) + "." + dump_quoted(t->name);
    List* stmts = parse_str(sel.c_str(), false, DIALECT_PSQL);
    auto* st = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!st || st->tag != T_SelectStmt) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    Query* q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(st), QMODE_DIRECT, nullptr);
    DMLNode* p;
    {
      std::optional<AllLabelsRead> all;
      if (label_column_of(t) >= 0) all.emplace();
      p = plan(curr_mem(), q);
    }
    if (!p || p->tag != T_SelectNode || !p->top || p->target_num != static_cast<int32_t>(cols.size()))
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    std::vector<char> ws(static_cast<size_t>(p->workspace_size) + 8);
    std::vector<QVVar> cells(cols.size());
    std::vector<Value> vals(cols.size());
    TransCtl* ctl = thd->curr_trans;
    ++ctl->cmd_no;
    begin_command(true);
    try {
      run_tree_rows(p->top, ws.data(), [&] {
        for (size_t i = 0; i < cols.size(); i++) {
          compute_expr(p->targets[i].eval, &cells[i], ws.data());
          vals[i] = value_of(&cells[i], t->fields[cols[i]].is_lob);
        }
        write_row(f, vals);
        rows++;
        return true;
      });
    } catch (...) {
      for (QVVar& c : cells) var_release(&c);
      throw;
    }
    for (QVVar& c : cells) var_release(&c);
    end_command();
  }
  int64_t end = 0;
  f->write_file(&end, 8);
  f->entry_end();
  if (label_column_of(t) >= 0) write_label_entry(f, t, entry);
  reg_sys_trace("BACKUP", "    export table %s rows %ld", t->name, static_cast<long>(rows));
}

// Tables a dump takes: heap and index-organised tables that are not
// temporary (their rows belong to sessions).
bool dumpable(const Table* t) { return t->temp_type == 0 && (t->tab_kind == TAB_HEAP || t->tab_kind == TAB_IOT); }

bool try_read_string(BackupFile* f, int32_t max, std::string& out);

// The version string of a dump's header entry; 835 when the first entry is
// no dump header or holds no string.
std::string dump_version(BackupFile* f, const char* path) {
  const char* name = f->first_entry();
  std::string v;
  if (!name || !backup_name_equal(name, kHeadEntry) || !try_read_string(f, NAME_STR_MAX, v))
    qv_raise(ERR_ERROR, err::FILE_HEAD, path);
  return v;
}

void backup_table(BackupStmt* s) {
  check_db_right(ACT_BACKUP);
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, s->table, LOCK_IS, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->table);
  if (t->is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, "Table", s->table);
  if (!dumpable(t)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  bool refused = false;
  BackupFileRef f;
  if (s->append) {
    f = open_simple_backup_file(s->path, true, &refused);
    if (!f && (refused || errno != ENOENT)) qv_raise(ERR_ERROR, err::BAK_CREATE, s->path);
  }
  if (!f) {
    f = create_simple_backup_file(s->path, &refused);
    if (!f) qv_raise(ERR_ERROR, err::BAK_CREATE, s->path);
    write_header(f.get());
    reg_sys_trace("BACKUP", "backup table %s to %s start", s->table, s->path);
  } else {
    // The old file must be a finished dump of this version; its entry of
    // the table and its trailer go, the new entry and trailer come last.
    if (!backup_name_equal(dump_version(f.get(), s->path).c_str(), kVersion))
      qv_raise(ERR_ERROR, err::BAK_FILE_VERSION, s->path);
    verify_backup_file(f.get(), s->path);
    char* schema = get_schema_name(t->db_id, t->schema_id);
    std::string entry = std::string(schema ? schema : "") + "." + t->name;
    f->delete_entry(entry.c_str());
    f->delete_entry(label_entry_name(entry).c_str());
    f->delete_entry(CHECKSUM_ENTRY);
    reg_sys_trace("BACKUP", "backup table %s append to %s start", s->table, s->path);
  }
  export_table(f.get(), t);
  f->finish_file();
  reg_sys_trace("BACKUP", "backup table %s finish", s->table);
}

void backup_db(BackupStmt* s) {
  check_db_right(ACT_BACKUP);
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  forcibly_checkpoint(false);
  BackupFileRef f = create_simple_backup_file(s->path);
  if (!f) qv_raise(ERR_ERROR, err::BAK_CREATE, s->path);
  reg_sys_event("BACKUP", "", "", "backup database %d to %s", db, s->path);
  reg_sys_trace("BACKUP", "backup database %d to %s start", db, s->path);
  write_header(f.get());
  // No table is created, altered or dropped while the dump runs; rows may
  // change (the dump reads one snapshot per table).
  if (glock(ddl_db_lock_id(db), LOCK_S, ddl_wait_ms(0)) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
  f->entry_begin(kSysTablesEntry);
  f->entry_end();
  f->entry_begin(kUserTablesEntry);
  f->entry_end();
  std::vector<int32_t> ids;
  {
    CScanRef sc(new_cscan(db, sys_tables[kSysTables], nullptr, nullptr, false));
    if (sc->begin())
      while (sc->next())
        if (!get_field_bool(sc.get(), "IS_SYS")) ids.push_back(get_field_i4(sc.get(), "TABLE_ID"));
  }
  for (int32_t id : ids) {
    Table* t = open_table(db, id, LOCK_IS);
    if (!t || t->is_sys || !dumpable(t)) continue;
    export_table(f.get(), t);
  }
  f->finish_file();
  reg_sys_trace("BACKUP", "backup database %d finish", db);
}

// ---- Reading

// A string of at most max bytes without a zero byte; false when the
// payload holds none there.
bool try_read_string(BackupFile* f, int32_t max, std::string& out) {
  char head[5];
  if (f->read_file(head, 5) != 5 || head[0] != 'S') return false;
  int32_t n;
  memcpy(&n, head + 1, 4);
  if (n < 0 || n > max) return false;
  out.assign(static_cast<size_t>(n), '\0');
  if (n > 0 && f->read_file(out.data(), n) != n) return false;
  return !memchr(out.data(), 0, out.size());
}

std::string read_string(BackupFile* f, int32_t max) {
  std::string out;
  if (!try_read_string(f, max, out)) bad_data();
  return out;
}

// Opens and checks a dump: verified against its trailer, header and version.
BackupFileRef open_dump(const char* path) {
  if (!path || !*path) qv_raise(ERR_ERROR, err::BAK_NO_PATH);
  BackupFileRef f = open_simple_backup_file(path, false);
  if (!f) qv_raise(ERR_ERROR, err::BAK_OPEN, path);
  verify_backup_file(f.get(), path);
  if (dump_version(f.get(), path) != kVersion) qv_raise(ERR_ERROR, err::BAK_VERSION);
  return f;
}

// Decodes one row of `len` bytes into rec (cells empty on entry). Every
// length is checked against the row, and the row must be used up exactly:
// 822 otherwise. LOB values point into the row.
void dat2record(const Table* t, const std::vector<int>& cols, const char* row, int64_t len, Record* rec,
                const CharSet* from, const CharSet* to) {
  size_t n = cols.size();
  auto map_len = static_cast<int64_t>((n + 3) / 4);
  if (len < map_len) bad_data();
  const auto* map = reinterpret_cast<const uint8_t*>(row);
  int64_t at = map_len;
  for (size_t j = 0; j < n; j++) {
    unsigned bits = (map[j / 4] >> (2 * (j % 4))) & 3u;
    if (bits == 3) bad_data();
    if (bits == 1) continue;
    int64_t vlen;
    if (bits == 2) {
      int32_t l;
      if (len - at < 4) bad_data();
      memcpy(&l, row + at, 4);
      at += 4;
      vlen = l;
    } else {
      uint16_t l;
      if (len - at < 2) bad_data();
      memcpy(&l, row + at, 2);
      at += 2;
      vlen = l;
    }
    if (vlen < 0 || vlen > len - at) bad_data();
    const char* v = row + at;
    at += vlen;
    const Field& col = t->fields[cols[j]];
    QVVar* cell = &rec->cells[cols[j]];
    auto vl = static_cast<uint32_t>(vlen);
    int type = col.type ? col.type->type_id : 0;
    bool convert = from != to;
    switch (type) {
      case TYPE_CHAR:
        if (convert && vl) strconv(from, to, v, static_cast<int>(vl), cell);
        else
          var_write(cell, v, vl);
        break;
      case TYPE_CLOB:
        if (convert && vl) {
          QVVar tmp{};
          strconv(from, to, v, static_cast<int>(vl), &tmp);
          try {
            put_lob_cell(cell, static_cast<const char*>(var_bytes(&tmp)), var_len(&tmp), true);
          } catch (...) {
            var_release(&tmp);
            throw;
          }
          var_release(&tmp);
        } else {
          put_lob_cell(cell, v, vl, false);
        }
        break;
      case TYPE_BLOB:
        put_lob_cell(cell, v, vl, false);
        break;
      case TYPE_ROWVERSION:
      case TYPE_ROWID:
        break;
      default:
        if (type < TYPE_BOOL || type > TYPE_BINARY || type == 31 || type == TYPE_CLOB) break;
        // No value is wider than its type's width (NUMERIC's is its widest).
        if (col.type->fixed_len > 0 && vl > static_cast<uint32_t>(col.type->fixed_len)) bad_data();
        var_write(cell, v, vl);
    }
  }
  if (at != len) bad_data();
}

// Reads exactly n bytes of the current payload into buf, growing it as the
// bytes arrive (a damaged length never allocates more than the file holds).
void read_row(BackupFile* f, std::vector<char>& buf, int64_t n) {
  int64_t have = 0;
  while (have < n) {
    int64_t want = std::min<int64_t>(n - have, 1 << 20);
    if (static_cast<int64_t>(buf.size()) < have + want + 8) buf.resize(static_cast<size_t>(have + want + 8));
    int32_t got = f->read_file(buf.data() + have, static_cast<int32_t>(want));
    if (got != want) bad_data();
    have += got;
  }
}

// The identity columns of t and the farthest value the loaded rows gave
// each (in the direction of its step).
struct IdentityMark {
  int col;
  bool seen = false;
  int64_t far = 0;
};

std::vector<IdentityMark> identity_cols(const Table* t) {
  std::vector<IdentityMark> out;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].IS_SERIAL && t->fields[i].serial && !t->fields[i].DELETED) out.push_back({i});
  return out;
}

void mark_identities(const Table* t, const Record* rec, std::vector<IdentityMark>& marks) {
  for (IdentityMark& m : marks) {
    const QVVar* cell = &rec->cells[m.col];
    if (!var_present(cell)) continue;
    int64_t v;
    if (var_len(cell) == 8) memcpy(&v, var_bytes(cell), 8);
    else if (var_len(cell) == 4) {
      int32_t v4;
      memcpy(&v4, var_bytes(cell), 4);
      v = v4;
    } else {
      continue;
    }
    bool up = t->fields[m.col].serial->step > 0;
    if (!m.seen || (up ? v > m.far : v < m.far)) m.far = v;
    m.seen = true;
  }
}

// Loads the rows of the current entry (after its two strings) into t, then
// moves each identity column's sequence past the values the rows brought
// (and, for a table `created` from the dump, past the dumped counter), so
// that the next INSERT gets a value none of them holds.
int64_t load_rows(BackupFile* f, Table* t, const CharSet* from, const char* entry, bool created) {
  const CharSet* to = data_charset();
  std::vector<int> cols = dumped_columns(t);
  std::vector<IdentityMark> marks = identity_cols(t);
  Record* rec = dml::new_record(t->field_num);
  std::vector<char> row(65536);
  int64_t rows = 0;
  TransCtl* ctl = curr_thd()->curr_trans;
  ++ctl->cmd_no;
  begin_command(false);
  try {
    for (;;) {
      int64_t r;
      if (f->read_file(&r, 8) != 8) bad_data();
      if (r == 0) break;
      if (r < 0 || r > INT32_MAX) bad_data();
      read_row(f, row, r);
      dat2record(t, cols, row.data(), r, rec, from, to);
      mark_identities(t, rec, marks);
      insert_table_row(t, rec, 0);
      dml::release_cells(rec);
      rows++;
    }
    for (const IdentityMark& m : marks) {
      Sequence* q = t->fields[m.col].serial;
      // A table made from the definition starts its identity at the dumped
      // counter, a value the dumped table had handed out already.
      int64_t counter = q->step > 0 ? q->min_val : q->max_val;
      if (created && m.seen) advance_sequence(q, q->step > 0 ? std::max(counter, m.far) : std::min(counter, m.far));
      else if (created)
        advance_sequence(q, counter);
      else if (m.seen)
        advance_sequence(q, m.far);
    }
  } catch (...) {
    dml::release_cells(rec);
    mc_free(rec);
    throw;
  }
  mc_free(rec);
  end_command();
  reg_sys_trace("RESTORE", "import table %s data row %ld", entry, static_cast<long>(rows));
  return rows;
}

// The dump's definition as statements: one CREATE TABLE, then the CREATE
// INDEX statements of its other indexes. The text is a format of the table's
// name: "%s" stands for it (at least once), "%%" for a '%'. Else 90.
struct Definition {
  Node* table = nullptr;
  std::vector<Node*> indexes;
  std::vector<std::string> references;  // tables its foreign keys name
};

Definition parse_definition(const std::string& def, const std::string& sql_name) {
  std::string text;
  int names = 0;
  for (size_t i = 0; i < def.size(); i++) {
    if (def[i] == '%' && i + 1 < def.size() && def[i + 1] == 's') {
      text += sql_name;
      names++;
      i++;
    } else if (def[i] == '%' && i + 1 < def.size() && def[i + 1] == '%') {
      text.push_back('%');
      i++;
    } else {
      text.push_back(def[i]);
    }
  }
  if (names < 1) qv_raise(ERR_ERROR, err::PARSE);
  List* stmts = parse_str(text.c_str(), false, DIALECT_PSQL);
  Definition d;
  for (List* l = stmts; l; l = lnext(l)) {
    auto* st = static_cast<Node*>(lfirst(l));
    if (!st) continue;
    if (!d.table && st->tag == T_CreateTabStmt) d.table = st;
    else if (d.table && st->tag == T_IndexStmt)
      d.indexes.push_back(st);
    else
      qv_raise(ERR_ERROR, err::PARSE);
  }
  if (!d.table) qv_raise(ERR_ERROR, err::PARSE);
  for (List* l = reinterpret_cast<CreateTabStmt*>(d.table)->elements; l; l = lnext(l)) {
    auto* e = static_cast<Node*>(lfirst(l));
    if (e && e->tag == T_FkConstraint && reinterpret_cast<FkConstraint*>(e)->ref_table)
      d.references.emplace_back(reinterpret_cast<FkConstraint*>(e)->ref_table);
  }
  return d;
}

void check_insert_right(const Table* t) {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_INSERT))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// Schema and table of a name with at most one full stop (279 else).
void dump_split_name(const std::string& name, std::string& schema, std::string& table) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    schema.clear();
    table = name;
    return;
  }
  schema = name.substr(0, dot);
  table = name.substr(dot + 1);
  if (table.find('.') != std::string::npos) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, schema.c_str());
}

// The policy and label column of a dumped table's rows: its label entry.
struct DumpLabel {
  bool present = false;
  std::string policy;
  std::string column;
  int32_t hide = 0;
};

// Reads the label entry of a table entry (none: not present); leaves no
// entry current.
DumpLabel read_label_entry(BackupFile* f, const std::string& entry) {
  DumpLabel l;
  if (!f->to_entry(label_entry_name(entry).c_str())) return l;
  l.policy = read_string(f, NAME_STR_MAX);
  l.column = read_string(f, NAME_STR_MAX);
  if (f->read_file(&l.hide, 4) != 4) bad_data();
  l.present = true;
  return l;
}

// Rows dumped under a label policy go only into a table under that policy
// with that label column, so that no row reaches a session that could not
// read it before: a table this statement created gets the policy, any other
// must have it; 348 otherwise. Returns the table as now opened.
Table* label_target(Table* t, const DumpLabel& l, bool fresh) {
  int32_t db = t->db_id;
  int32_t pid = get_policy_id(db, l.policy.c_str());
  int col = -1;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED && t->fields[i].name && cata_name_eq(t->fields[i].name, l.column.c_str())) col = i;
  if (!pid || col < 0 || !t->fields[col].type || t->fields[col].type->type_id != TYPE_BIGINT)
    qv_raise(ERR_ERROR, err::MAC);
  if (!fresh) {
    if (t->xls_pid != pid || t->xls_col_no != col) qv_raise(ERR_ERROR, err::MAC);
    return t;
  }
  int32_t id = t->obj_id;
  set_tab_policy_row(db, id, pid, col, l.hide ? 1 : 0);
  close_table(t, 0);
  Table* n = open_table(db, id, LOCK_X);
  if (!n || n->xls_pid != pid) qv_raise(ERR_ERROR, err::MAC);
  return n;
}

// Rows of a table this statement created, locked X: its foreign keys are
// checked at the commit, so that a row may name a row restored after it.
// The indexes stay in the row upkeep: every entry is logged with its row,
// so that a crash right after the commit finds them all.
int64_t load_fresh(BackupFile* f, Table* t, const CharSet* from, const char* entry) {
  std::vector<Constraint*> deferred;
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_FKEY && c->enabled && !c->deferred) {
      c->deferred = 1;
      deferred.push_back(c);
    }
  }
  int64_t rows;
  try {
    rows = load_rows(f, t, from, entry, true);
  } catch (...) {
    for (Constraint* c : deferred) c->deferred = 0;
    throw;
  }
  for (Constraint* c : deferred) c->deferred = 0;
  return rows;
}

// One table entry restored in one transaction: the table created from the
// definition (when `def` is given), its indexes, its rows, the identity
// counters moved past them. A failure or a crash before the commit leaves
// no table and no row of it.
int64_t restore_entry(BackupFile* f, const Definition* def, const std::string& name, const CharSet* from,
                      const char* entry, const DumpLabel& label) {
  int64_t rows = 0;
  Thd* thd = curr_thd();
  int32_t created = 0;
  run_ddl([&] {
    try {
      if (def) {
        create_table_in_frame(def->table);
        // By id from here on: the registry names the new table whatever a
        // name lookup cached while its foreign keys were written.
        ObjInfo info = get_obj_info(thd->db_id, -1, name.c_str());
        if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name.c_str());
        created = info.obj_id;
        for (Node* x : def->indexes) create_index_in_frame(x);
      }
      Table* t = created ? open_table(thd->db_id, created, LOCK_X)
                         : open_table(thd->db_id, name.c_str(), LOCK_IX, ddl_wait_ms(0));
      if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name.c_str());
      check_insert_right(t);
      if (label.present) t = label_target(t, label, created != 0);
      rows = def ? load_fresh(f, t, from, entry) : load_rows(f, t, from, entry, false);
      ddl_index_checkpoint();
      kill_point("restore_before_commit");
    } catch (const QVEx&) {
      // The rollback takes the table's rows and stores: its descriptor goes
      // too, or the name would keep serving a table that is not there.
      if (created) close_cached_table(thd->db_id, created);
      throw;
    }
  });
  return rows;
}

const CharSet* dump_charset(const std::string& name) {
  const CharSet* cs = load_charset(name.c_str());
  if (!cs) bad_data();
  return cs;
}

void restore_table(ImportStmt* s) {
  BackupFileRef f = open_dump(s->source);
  Thd* thd = curr_thd();
  std::string schema, table;
  dump_split_name(s->name, schema, table);
  if (schema.empty()) {
    char* cur = get_schema_name(thd->db_id, thd->schema_id);
    if (!cur) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
    schema = cur;
  }
  std::string entry = schema + "." + table;
  DumpLabel label = read_label_entry(f.get(), entry);
  if (!f->to_entry(entry.c_str())) qv_raise(ERR_ERROR, err::BAK_NO_ENTRY, entry.c_str());
  const CharSet* from = dump_charset(read_string(f.get(), NAME_STR_MAX));
  std::string def = read_string(f.get(), DEF_STR_MAX);
  // The target: the new name as written, else the dumped table, created
  // from the definition when it does not exist.
  std::string target = s->new_name ? s->new_name : schema + "." + table;
  std::string sql_name;
  if (s->new_name) {
    std::string ns, nt;
    dump_split_name(s->new_name, ns, nt);
    sql_name = ns.empty() ? dump_quoted(nt.c_str()) : dump_quoted(ns.c_str()) + "." + dump_quoted(nt.c_str());
  } else {
    sql_name = dump_quoted(schema.c_str()) + "." + dump_quoted(table.c_str());
  }
  bool create = s->new_name || !open_table(thd->db_id, target.c_str(), LOCK_IS, ddl_wait_ms(0));
  Definition d;
  if (create) d = parse_definition(def, sql_name);
  restore_entry(f.get(), create ? &d : nullptr, target, from, entry.c_str(), label);
  sys_checkpoint();
}

// A dump entry of RESTORE DATABASE, read before anything is created.
struct DbEntry {
  std::string entry, sql_name;
  Definition def;
  const CharSet* from = nullptr;
  DumpLabel label;
  bool done = false;
};

// The entries in an order that creates a table after the tables of the
// dump its foreign keys reference (file order otherwise; a cycle keeps it).
std::vector<DbEntry*> creation_order(std::vector<DbEntry>& entries) {
  std::vector<DbEntry*> order;
  std::vector<bool> placed(entries.size(), false);
  auto in_dump = [&](const std::string& ref, size_t self) {
    for (size_t j = 0; j < entries.size(); j++) {
      if (j == self || placed[j]) continue;
      std::string s, t;
      dump_split_name(entries[j].entry, s, t);
      if (strcasecmp(ref.c_str(), entries[j].entry.c_str()) == 0 || strcasecmp(ref.c_str(), t.c_str()) == 0)
        return true;
    }
    return false;
  };
  while (order.size() < entries.size()) {
    bool progress = false;
    for (size_t i = 0; i < entries.size(); i++) {
      if (placed[i]) continue;
      bool waits = false;
      for (const std::string& ref : entries[i].def.references) waits = waits || in_dump(ref, i);
      if (waits) continue;
      placed[i] = true;
      order.push_back(&entries[i]);
      progress = true;
    }
    if (progress) continue;
    for (size_t i = 0; i < entries.size(); i++)
      if (!placed[i]) {
        placed[i] = true;
        order.push_back(&entries[i]);
        break;
      }
  }
  return order;
}

// RESTORE DATABASE: every table entry in a transaction of its own (absent
// or complete after a crash). A table that cannot be created or loaded is
// passed over with the trace and a notice (1305) of its reason; the
// statement then ends with 1304 naming each one, after every other table
// was restored.
void restore_db(ImportStmt* s) {
  BackupFileRef f = open_dump(s->source);
  Thd* thd = curr_thd();
  std::vector<std::string> names;
  for (const char* n = f->first_entry(); n; n = f->next_entry())
    if (n[0] != '$' && !backup_name_equal(n, kHeadEntry)) names.emplace_back(n);
  std::vector<DbEntry> entries(names.size());
  // Each table passed over is told at once as a notice with the error that
  // stopped it (and traced); the statement's error names them all at the end.
  std::vector<std::string> failed;
  auto fail = [&](const std::string& what) {
    std::string why = thd->err_text;
    failed.push_back(what);
    reg_sys_trace("RESTORE", "table %s not restored: %s", what.c_str(), why.c_str());
    set_error(ERR_NOTICE, err::RESTORE_TAB_FAILED, what.c_str(), why.c_str());
    if (thd->dbc) send_err_info(thd->dbc);
    thd->err_level = 0;
    thd->err_no = 0;
  };
  for (size_t i = 0; i < names.size(); i++) {
    DbEntry& e = entries[i];
    e.entry = names[i];
    e.label = read_label_entry(f.get(), e.entry);
    if (!f->to_entry(e.entry.c_str())) bad_data();
    e.from = dump_charset(read_string(f.get(), NAME_STR_MAX));
    std::string def = read_string(f.get(), DEF_STR_MAX);
    std::string schema, table;
    dump_split_name(e.entry, schema, table);
    if (schema.empty()) bad_data();
    e.sql_name = dump_quoted(schema.c_str()) + "." + dump_quoted(table.c_str());
    try {
      e.def = parse_definition(def, e.sql_name);
    } catch (const QVEx& ex) {
      if (ex.level > ERR_ERROR) throw;
      reg_sys_trace("RESTORE", "create table %s failed ", e.sql_name.c_str());
      fail(e.entry);
      e.done = true;
    }
  }
  for (DbEntry* e : creation_order(entries)) {
    if (e->done) continue;
    if (!f->to_entry(e->entry.c_str())) bad_data();
    read_string(f.get(), NAME_STR_MAX);
    read_string(f.get(), DEF_STR_MAX);
    try {
      restore_entry(f.get(), &e->def, e->entry, e->from, e->entry.c_str(), e->label);
    } catch (const QVEx& ex) {
      if (ex.level > ERR_ERROR) throw;
      reg_sys_trace("RESTORE", "create table %s failed ", e->sql_name.c_str());
      fail(e->entry);
    }
  }
  sys_checkpoint();
  if (failed.empty()) return;
  std::string listed;
  for (const std::string& n : failed) listed += (listed.empty() ? "" : ", ") + n;
  qv_raise(ERR_ERROR, err::RESTORE_SKIPPED, static_cast<int>(failed.size()), listed.c_str());
}

}  // namespace

void exec_backup(Node* node) {
  auto* s = reinterpret_cast<BackupStmt*>(node);
  if (s->kind != BACKUP_DATABASE && s->kind != BACKUP_TABLE) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (!s->path || !*s->path) qv_raise(ERR_ERROR, err::BAK_NO_PATH);
  run_ddl([&] {
    if (s->kind == BACKUP_TABLE) backup_table(s);
    else
      backup_db(s);
  });
}

void exec_restore(Node* node) {
  auto* s = reinterpret_cast<ImportStmt*>(node);
  if (s->kind != RESTORE_DATABASE && s->kind != RESTORE_TABLE) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  check_db_right(ACT_RESTORE);
  if (s->kind == RESTORE_TABLE) restore_table(s);
  else
    restore_db(s);
}
