// The node's list of tables without catalog rows (external tables), and the
// file that keeps their definitions across restarts.
#include "catalog/cata_session_tab.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "catalog/cata_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_tab_open.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/whole_file.h"
#include "parser/obj_kinds.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/heap_table.h"
#include "types/ttype.h"

namespace {

// Keeps external tables as descriptors on one list and mirrors that list in a text file. At
// start-up the load parses each saved definition, builds a descriptor from it and appends it.
// Later additions and removals change the list and rewrite the whole file under the same hold of
// ext_mutex, so the file follows the list's order of changes. Lookups walk the list under that
// mutex, while an atomic counter tells without it whether there is anything to look up. Until the
// load has run, changes stay in memory.
constexpr const char* kSavedFile = "./SETUP/external_tables.dat";
// Compared as a whole line by the load. A change to the layout of the T or C lines needs a new
// text here, or files in the old layout would be parsed by the new rules.
constexpr const char* kFileHead = "QVEXT 1";
// Table::tab_kind of a table kept in an operating-system file.
constexpr int32_t kFileTableKind = 2;

QvMutex ext_mutex;
List* ext_tables QV_GUARDED_BY(ext_mutex) = nullptr;
// Changed only while ext_mutex is held, together with the list, so it equals the list's length
// whenever the mutex is free.
std::atomic<int> ext_count{0};
// Set by the start-up's load: in-process users of the catalog (tests) keep
// their tables in memory only.
bool saving QV_GUARDED_BY(ext_mutex) = false;

// Texts are written as hex bytes ("-" for none), so that names, paths and
// delimiters of any bytes keep to one word.
std::string hex_of(const char* s) {
  // Null and empty both become "-", so every text fills exactly one word and the words after it
  // keep their place.
  if (!s || !*s) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char* p = s; *p; ++p) {
    // Without the unsigned cast a byte above 127 could be negative and index before digits. Byte
    // 0xE9 gives "e9".
    auto b = static_cast<unsigned char>(*p);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reverses hex_of: "6162" gives "ab", and "-" gives an empty string. An odd length is refused
// because every byte takes two digits.
bool unhex(const std::string& w, std::string& out) {
  out.clear();
  if (w == "-") return true;
  if (w.size() % 2) return false;
  for (size_t i = 0; i < w.size(); i += 2) {
    unsigned v = 0;
    // A zero byte is refused: hex_of stops at the terminator and never writes one, and it would
    // cut the text short once used as a C string.
    if (sscanf(w.c_str() + i, "%2x", &v) != 1 || v == 0) return false;
    out += static_cast<char>(v);
  }
  return true;
}

std::string saved_text() QV_REQUIRES(ext_mutex) {
  std::ostringstream o;
  o << kFileHead << '\n';
  for (List* c = ext_tables; c; c = lnext(c)) {
    auto* t = static_cast<FileTable*>(lfirst(c));
    // The list takes any Table, but only file tables with a path can be rebuilt from the file, so
    // others are left out.
    if (t->tab_kind != kFileTableKind || !t->db_path) continue;
    // The field delimiter is written as an unsigned number, a tab as 9, which matches the range 0
    // to 255 that parse_table accepts. The order of words here must match the order read there.
    o << "T " << t->db_id << ' ' << t->schema_id << ' ' << t->owner_id << ' ' << t->file_cset << ' '
      << int{t->file_layout} << ' ' << int{static_cast<unsigned char>(t->field_delim)} << ' ' << t->field_num << ' '
      << hex_of(t->name) << ' ' << hex_of(t->db_path) << ' ' << hex_of(t->rec_delim) << ' ' << hex_of(t->bad_file)
      << ' ' << hex_of(t->discard_file) << ' ' << hex_of(t->log_file) << '\n';
    // Exactly field_num lines follow their T line. The reader relies on that count, as nothing
    // marks the end of a table.
    for (int i = 0; i < t->field_num; i++) {
      const Field& f = t->fields[i];
      o << "C " << f.type->type_id << ' ' << int{f.VARYING} << ' ' << int{f.NOT_NULL} << ' ' << f.SCALE << ' '
        << f.fixed_len << ' ' << hex_of(f.name) << '\n';
    }
  }
  return o.str();
}

// Counts as success while saving is off. It writes the list as it stands, so callers change the
// list first.
bool save() QV_REQUIRES(ext_mutex) { return !saving || replace_file(kSavedFile, saved_text()); }

// One saved table; false at the first word that does not parse.
bool parse_table(std::istringstream& lines, const std::string& head, ExtTableDef& d) {
  std::istringstream w(head);
  std::string tag, name, path, rd, bad, dis, log;
  int layout = 0, fdelim = 0, ncols = -1;
  // ncols starts at -1 and is bounded before any column line is read, so a damaged count cannot
  // make the loop swallow the rest of the file.
  if (!(w >> tag >> d.db >> d.schema >> d.owner >> d.cset >> layout >> fdelim >> ncols >> name >> path >> rd >> bad >>
        dis >> log) ||
      tag != "T" || ncols < 0 || ncols > 2048 || fdelim < 0 || fdelim > 255)
    return false;
  if (!unhex(name, d.name) || !unhex(path, d.path) || !unhex(rd, d.rec_delim) || !unhex(bad, d.bad_file) ||
      !unhex(dis, d.discard_file) || !unhex(log, d.log_file) || d.name.empty() || d.path.empty())
    return false;
  d.layout = static_cast<uint8_t>(layout);
  d.field_delim = static_cast<char>(fdelim);
  // A text layout without a record delimiter is refused, while a heap layout needs none.
  if (d.layout != FILE_LAYOUT_HEAP && (d.layout != FILE_LAYOUT_TEXT || d.rec_delim.empty())) return false;
  for (int i = 0; i < ncols; i++) {
    std::string line, cname;
    // Column lines come from the caller's stream, which after success stands at the next T line.
    if (!std::getline(lines, line)) return false;
    std::istringstream cw(line);
    ExtColumnDef c;
    int varying = 0, not_null = 0;
    if (!(cw >> tag >> c.type_id >> varying >> not_null >> c.scale >> c.fixed_len >> cname) || tag != "C" ||
        !unhex(cname, c.name) || c.name.empty())
      return false;
    c.varying = varying != 0;
    c.not_null = not_null != 0;
    d.cols.push_back(std::move(c));
  }
  return true;
}

}  // namespace

FileTable* new_external_table(const ExtTableDef& d) {
  auto* t = static_cast<FileTable*>(mc_alloc0(cata_mem, sizeof(FileTable)));
  t->mem = &create_link_mem(cata_mem, true)->head;
  try {
    MemCtx* m = t->mem;
    t->db_id = d.db;
    // The id is new at each build and is not in the saved file, so nothing lasting may refer to
    // it.
    t->obj_id = static_cast<int32_t>(alloc_temp_oid(d.db));
    t->schema_id = d.schema;
    t->owner_id = d.owner;
    t->name = mc_strdup(m, d.name.c_str());
    t->obj_type = OBJ_TABLE;
    t->tab_kind = kFileTableKind;
    t->temp_type = 1;
    t->charset_id = d.cset;
    t->acl_mask = 15;
    t->HOTSPOT_NUM = 1;
    t->SUBPARTI_NUM = 1;
    t->copy_num = 1;
    t->PCTFREE = g_block_pctfree;
    t->parti_rows = &t->record_num;
    t->field_num = static_cast<int>(d.cols.size());
    // The extra byte keeps the request above zero for a table without columns, which parse_table
    // accepts.
    auto* fields = static_cast<Field*>(mc_alloc0(m, sizeof(Field) * d.cols.size() + 1));
    for (size_t i = 0; i < d.cols.size(); i++) {
      const ExtColumnDef& c = d.cols[i];
      Field& f = fields[i];
      TType* type = sys_type_by_id(c.type_id);
      if (!type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, std::to_string(c.type_id).c_str());
      f.name = mc_strdup(m, c.name.c_str());
      f.type = type;
      f.type_name = type->name;
      f.VARYING = c.varying ? 1 : 0;
      f.NOT_NULL = c.not_null ? 1 : 0;
      f.SCALE = c.scale;
      f.fixed_len = c.fixed_len;
      f.is_lob = type->lob_flag;
      f.ts_kind = 'n';
    }
    t->fields = fields;
    t->db_path = mc_strdup(m, d.path.c_str());
    t->file_cset = d.cset;
    t->file_layout = d.layout;
    // Delimiters and side files are set only for the text layout; for a heap layout they keep the
    // zeros of the allocation.
    if (d.layout == FILE_LAYOUT_TEXT) {
      t->rec_delim = mc_strdup(m, d.rec_delim.c_str());
      t->field_delim = d.field_delim;
      if (!d.bad_file.empty()) t->bad_file = mc_strdup(m, d.bad_file.c_str());
      if (!d.discard_file.empty()) t->discard_file = mc_strdup(m, d.discard_file.c_str());
      if (!d.log_file.empty()) t->log_file = mc_strdup(m, d.log_file.c_str());
    }
  } catch (...) {
    // A failure midway, such as an unknown column type, releases the partly filled descriptor
    // before the error goes on to the caller.
    free_table(t);
    throw;
  }
  return t;
}

void load_external_tables() {
  std::string text;
  bool have = read_file(kSavedFile, text);
  MutexGuard g(ext_mutex);
  // Set even when there is no file yet, so that the first table added creates it.
  saving = true;
  if (!have) return;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFileHead) {
    reg_sys_trace("EXT_TAB_ERR", "%s: unknown head", kSavedFile);
    return;
  }
  int n = 0;
  while (std::getline(lines, line)) {
    // Counts tables, not lines, because parse_table consumes the column lines itself.
    n++;
    ExtTableDef d;
    if (!parse_table(lines, line, d)) {
      reg_sys_trace("EXT_TAB_ERR", "%s: damaged entry %d, the rest skipped", kSavedFile, n);
      // After a bad entry the stream may stand in the middle of its columns, so there is no known
      // place to resume. Tables loaded before it stay.
      return;
    }
    try {
      FileTable* t = new_external_table(d);
      ext_tables = cata_lappend(ext_tables, t);
      ext_count.fetch_add(1, std::memory_order_release);
    } catch (QVEx& e) {
      // A column type gone or no id left: the other tables still load.
      reg_sys_trace("EXT_TAB_ERR", "%s: table %s not loaded (error %d)", kSavedFile, d.name.c_str(), e.err_no);
      // The error was dealt with by skipping this table, so it is cleared from the thread and does
      // not look like a failure of the start-up.
      Thd* thd = curr_thd();
      thd->err_level = thd->err_no = 0;
      thd->err_text[0] = 0;
    }
  }
}

void add_session_table(Table* t) {
  Thd* thd = curr_thd();
  if (!thd || !thd->dbc) {
    free_table(t);
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  MutexGuard g(ext_mutex);
  // Appended before saving because save writes out the list. The mutex is held throughout, so no
  // lookup finds the table before its definition is written.
  ext_tables = cata_lappend(ext_tables, t);
  if (!save()) {
    ext_tables = lremove(t, ext_tables);
    // The table is off the list by now, so no one else can reach it, and the mutex need not be
    // held while freeing and raising.
    g.release();
    free_table(t);
    qv_raise(ERR_ERROR, err::FILE_PATH_ERR, kSavedFile);
  }
  ext_count.fetch_add(1, std::memory_order_release);
}

// Only a hint for skipping the lookup: the lookups take ext_mutex themselves and decide.
bool have_external_tables() { return ext_count.load(std::memory_order_acquire) > 0; }

int32_t external_table_id(int32_t db, int32_t schema, const char* name) {
  MutexGuard g(ext_mutex);
  for (List* c = ext_tables; c; c = lnext(c)) {
    auto* t = static_cast<Table*>(lfirst(c));
    if (t->db_id == db && t->schema_id == schema && cata_name_eq(t->name, name)) return t->obj_id;
  }
  return 0;
}

Table* external_table(int32_t db, int32_t id) {
  MutexGuard g(ext_mutex);
  for (List* c = ext_tables; c; c = lnext(c)) {
    auto* t = static_cast<Table*>(lfirst(c));
    if (t->db_id == db && t->obj_id == id) return t;
  }
  return nullptr;
}

bool remove_external_table(Table* t) {
  MutexGuard g(ext_mutex);
  // Tells the caller whether t was an external table at all; the counter and the file are touched
  // only if it was.
  if (!member(t, ext_tables)) return false;
  ext_tables = lremove(t, ext_tables);
  ext_count.fetch_sub(1, std::memory_order_release);
  // t is only unlinked here, not freed, so its name can still be read and the descriptor remains
  // the caller's to free.
  if (!save()) reg_sys_trace("EXT_TAB_ERR", "%s not written: %s comes back at the next start", kSavedFile, t->name);
  return true;
}
