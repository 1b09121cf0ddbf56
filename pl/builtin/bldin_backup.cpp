// Backup plans and their items: rows of SYS_BACKUP_PLANS and
// SYS_BACKUP_ITEMS of the current database, created, changed and dropped in
// the caller's transaction. The server never runs a plan: the rows are read
// by an executor outside it, which reports back through the CURR_ITEM and
// run-time routines.
//
// Every routine needs the backup right in the current database; a system
// backup plan ("BAK") lives only in the system database and only the
// built-in administrator touches it. A file name is one path component, and
// directories go through the mount map, which refuses paths that leave
// their mapped folder. Texts are stored in UTF-8, kind words in upper case.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/runtime_hooks.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

using namespace bldin;

namespace {

constexpr int ACT_BACKUP = 41;  // the right BACKUP needs
// Floor for PERIOD, in minutes: bldin_bak_create_plan raises a shorter period to 10 instead of
// refusing it.
constexpr int32_t MIN_PERIOD = 10;
// Offsets are counted in minutes and stored times in microseconds; new_item multiplies by this to
// get from one to the other.
constexpr int64_t US_PER_MIN = 60000000;

// Read from the session at each call, so scans, inserts and right checks all follow the caller's
// current database.
int32_t plan_db() { return curr_thd()->db_id; }

// The slot can be null, so the tables are reached through this check and a missing one raises
// NO_SUPPORT instead of being dereferenced.
Table* table_of(int which) {
  Table* t = sys_tables[which];
  if (!t) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return t;
}
Table* plans() { return table_of(kSysBackupPlans); }
Table* items() { return table_of(kSysBackupItems); }

[[noreturn]] void arg_null() { qv_raise(ERR_ERROR, err::PLAN_ARG_NULL); }

// The result is not null, but it may be empty: callers that cannot use an empty text test for it
// themselves.
char* need_text(QVVar* args, int i) {
  char* t = text_arg(args, i, true);
  if (!t) arg_null();
  return t;
}

int64_t need_int(QVVar* args, int i) {
  int64_t v = 0;
  if (!int_arg(args, i, &v)) arg_null();
  return v;
}

// Works in place and on ASCII letters alone, so the bytes of a multi-byte UTF-8 character pass
// unchanged. The callers compare with strcmp afterwards and store the folded word.
void to_upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// Compares whole words without regard to case, so "BACKUP_INC" does not match "BACKUP". A null
// stored value matches no kind, which lets check_right take a null plan type.
bool is_kind(const char* stored, const char* kind) { return stored && strcasecmp(stored, kind) == 0; }

// The backup right in the current database, and the administrator for a
// system backup plan.
void check_right(const char* ptype) {
  int32_t db = plan_db();
  int32_t user = session_user();
  // This test comes first and applies to the administrator too. With a null ptype it is the whole
  // check, as the drop routines need when there is no plan row to take a kind from.
  if (!sys_check_auth(db, user, db, 0, 0, OBJ_DATABASE, ACT_BACKUP)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (is_kind(ptype, "BAK") && user != DBA_USER_ID) qv_raise(ERR_ERROR, err::NO_AUTH);
}

// A file name: one non-empty path component.
void check_file_name(QVVar* args, int i, const char* name) {
  if (!*name) arg_null();
  // The raw bytes are searched for a NUL because the C-string tests stop at the first one: "a",
  // NUL, "/b" would pass them as plain "a". Backslash counts as a separator as well as slash.
  bool bad = memchr(bytes_of(args, i), 0, len_of(args, i)) != nullptr || strchr(name, '/') || strchr(name, '\\') ||
             strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
  // The message counts arguments from 1, the array from 0, hence i + 1.
  if (bad) qv_raise(ERR_ERROR, err::PLAN_ARG_VALUE, i + 1, "a file name");
}

// The OS path of a logical directory, or null when the mount map does not
// place it (or it leaves its mapped folder).
char* os_dir(const char* path) { return path ? db_path_to_os_path(path) : nullptr; }

// The columns of a plan row that the item routines need after the scan is closed: kind, start time
// in microseconds, period in minutes, switch and logical directory.
struct PlanRow {
  char* ptype;
  int64_t start;
  int32_t period;
  bool enable;
  char* path;
};

// Finds plans by name within the current database. Callers that change or remove the row ask for
// for_update; those that just read pass false.
CScan* plan_scan(const char* name, bool for_update) {
  KeyCell n(name);
  return new_cscan(plan_db(), plans(), "PLAN_NAME", &n.v, for_update);
}

void fill_plan(CScan* s, PlanRow* p) {
  p->ptype = get_field_str(s, "PTYPE");
  p->start = get_field_i8(s, "START_T");
  p->period = get_field_i4(s, "PERIOD");
  // A value that is not positive reads as switched off.
  p->enable = get_field_bool(s, "ENABLE") > 0;
  p->path = get_field_str(s, "PATH");
}

// The first plan of that name, or 1182; its rights checked.
PlanRow find_plan(const char* name) {
  CScanRef s(plan_scan(name, false));
  // The row must be read before the rights can be checked, since its PTYPE decides whether the
  // administrator is required. An unknown name therefore raises 1182 whoever asks.
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_NOT_EXIST, name);
  PlanRow p{};
  fill_plan(s.get(), &p);
  check_right(p.ptype);
  return p;
}

// The plan's first row, positioned for an update; 1182 when none.
CScan* plan_for_update(const char* name) {
  CScan* s = plan_scan(name, true);
  // The guard closes the scan if a raise leaves this function. On success forget() gives it up,
  // and the caller must put the returned pointer in a CScanRef of its own.
  CScanRef ref(s);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_NOT_EXIST, name);
  check_right(get_field_str(s, "PTYPE"));
  ref.forget();
  return s;
}

// Items are tied to their plan by name and database alone, so this one key reaches all items of a
// plan. Callers add further keys before begin() to narrow it.
CScan* item_scan(const char* plan, bool for_update) {
  KeyCell n(plan);
  return new_cscan(plan_db(), items(), "PLAN_NAME", &n.v, for_update);
}

// The full OS path of a new item's file; 1190 when something is there.
void check_no_file(const PlanRow& p, const char* file) {
  // The plan row keeps the logical directory, so the mount map is asked again here and a directory
  // it no longer places is refused.
  char* dir = os_dir(p.path);
  if (!dir) qv_raise(ERR_ERROR, err::DIR_NO_EXIST, p.path ? p.path : "");
  std::string full = dir;
  // A slash is added just where the mapped folder lacks one: "/data/bak" and "full.bak" give
  // "/data/bak/full.bak", and "/data/bak/" gives the same.
  if (full.empty() || full.back() != '/') full += '/';
  full += file;
  struct stat st;
  // stat follows the path whatever it names, so an existing directory of that name refuses the
  // item just as a file does.
  if (stat(full.c_str(), &st) == 0) qv_raise(ERR_ERROR, err::PLAN_FILE_EXIST, full.c_str());
}

// An offset must fall inside one period. With a period of 60, offset 59 is accepted and 60 is
// refused, as it would coincide with the start of the next round.
void check_offset(int64_t off, const PlanRow& p) {
  if (off >= p.period) qv_raise(ERR_ERROR, err::PLAN_ITEM_OFFSET);
}

// A new item row with the columns every kind fills.
Record* new_item(const char* plan, int32_t no, const char* obj, const char* obj_type, const char* op, const char* file,
                 int64_t off, const PlanRow& p) {
  // The record is built but not inserted, so that bldin_bak_add_inc_item can add its own columns
  // first. Callers run check_offset before this, which keeps off below the INTEGER period before
  // it is narrowed.
  Table* t = items();
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", plan_db());
  set_field_str(rec, t, "PLAN_NAME", plan);
  set_field_i4(rec, t, "ITEM_NO", no);
  set_field_str(rec, t, "OBJ_NAME", obj);
  set_field_str(rec, t, "OBJ_TYPE", obj_type);
  set_field_str(rec, t, "OP_TYPE", op);
  set_field_str(rec, t, "FILE_NAME", file);
  set_field_i4(rec, t, "FILE_KEEP_CNT", 0);
  set_field_i4(rec, t, "TIME_OFF", static_cast<int32_t>(off));
  // The first run is the plan's start plus the offset: an offset of 30 adds 30 * 60000000 =
  // 1800000000 microseconds, half an hour. The product is computed in 64 bits, as it soon outgrows
  // an INTEGER.
  set_field_i8(rec, t, "NEXT_RUN_T", p.start + off * US_PER_MIN);
  return rec;
}

}  // namespace

void bldin_bak_create_plan(QVVar* args, QVVar*) {
  // All five are tested before the first conversion, so a NULL anywhere gives the same error
  // whatever the other arguments hold.
  for (int i = 0; i < 5; ++i)
    if (!present(args, i)) arg_null();
  char* name = need_text(args, 0);
  if (!*name) arg_null();
  char* kind = need_text(args, 1);
  char* path = need_text(args, 2);
  int64_t start = need_int(args, 3);
  int64_t period = need_int(args, 4);
  // Must precede the strcmp tests, which are exact; "bak" is then accepted and stored as "BAK".
  to_upper(kind);
  if (strcmp(kind, "BAK") != 0 && strcmp(kind, "EXP") != 0) qv_raise(ERR_ERROR, err::PLAN_ARG_VALUE, 2, "BAK or EXP");
  if (strcmp(kind, "BAK") == 0 && plan_db() != SYS_DB_ID) qv_raise(ERR_ERROR, err::PLAN_NEED_SYS_DB);
  check_right(kind);
  // The mapping is just tried here. The row stores the logical path, which check_no_file maps
  // again for each new item.
  if (!os_dir(path)) qv_raise(ERR_ERROR, err::DIR_NO_EXIST, path);
  {
    // The scan has its own block so that it is closed before the new row goes into the same table.
    CScanRef s(plan_scan(name, false));
    if (s->begin()) qv_raise(ERR_ERROR, err::PLAN_EXIST, name);
  }
  Table* t = plans();
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", plan_db());
  set_field_str(rec, t, "PLAN_NAME", name);
  set_field_str(rec, t, "PTYPE", kind);
  set_field_i8(rec, t, "START_T", start);
  // The period is clamped at both ends rather than refused: 3 becomes 10, and 5000000000 becomes
  // 2147483647. The upper clamp is done in 64 bits, before the cast could wrap the value.
  set_field_i4(rec, t, "PERIOD", period < MIN_PERIOD ? MIN_PERIOD : static_cast<int32_t>(std::min<int64_t>(period, INT32_MAX)));
  // A new plan starts switched off, so its items can be added before bldin_bak_modify_plan_state
  // turns it on.
  set_field_bool(rec, t, "ENABLE", false);
  set_field_str(rec, t, "PATH", path);
  // Item numbers begin at 1: the full backup is stored as item 1, and the first export of an empty
  // plan gets 0 + 1.
  set_field_i4(rec, t, "CURR_ITEM", 1);
  g_row_layer.insert_table_row(t, rec, 0);
}

void bldin_bak_modify_plan_state(QVVar* args, QVVar*) {
  if (!present(args, 0) || !present(args, 1)) arg_null();
  char* name = need_text(args, 0);
  // The flag is the first byte read as signed: 1 is on, while 0 and negative values are off.
  bool on = static_cast<int8_t>(bytes_of(args, 1)[0]) > 0;
  // Export plans switch on and off without further checks.
  {
    CScanRef s(plan_scan(name, true));
    KeyCell exp("EXP");
    // The extra key limits the scan to an export plan of that name. Finding none is no error here:
    // control goes on to the stricter path below, which also reports an unknown name.
    s->add_key("PTYPE", &exp.v);
    if (s->begin() && s->next()) {
      check_right("EXP");
      Record* rec = new_cata_record(plans());
      set_field_bool(rec, plans(), "ENABLE", on);
      s->update(rec);
      return;
    }
  }
  // At most one system backup plan may be on, so switching one on looks through all of them first.
  // The named plan is not excepted: switching on a plan that is already on is refused too.
  // Switching off skips the search.
  if (on) {
    KeyCell bak("BAK");
    CScanRef active(new_cscan(plan_db(), plans(), "PTYPE", &bak.v, false));
    if (active->begin())
      while (active->next())
        if (get_field_bool(active.get(), "ENABLE") > 0) qv_raise(ERR_ERROR, err::PLAN_ACTIVE_EXIST);
  }
  CScanRef s(plan_for_update(name));
  Record* rec = new_cata_record(plans());
  set_field_bool(rec, plans(), "ENABLE", on);
  s->update(rec);
}

void bldin_bak_drop_plan(QVVar* args, QVVar*) {
  if (!present(args, 0)) arg_null();
  char* name = need_text(args, 0);
  // Checked without a kind, so the right is required even when no plan of that name exists; the
  // administrator test follows for each row found.
  check_right(nullptr);
  {
    // Every refusal before the first row goes.
    CScanRef s(plan_scan(name, true));
    // An unknown name raises nothing: the items stored under it are still removed below.
    if (s->begin()) {
      while (s->next()) {
        check_right(get_field_str(s.get(), "PTYPE"));
        if (get_field_bool(s.get(), "ENABLE") > 0) qv_raise(ERR_ERROR, err::PLAN_DROP_ACTIVE);
      }
      // The first pass ran the scan to its end, so it is started again for the removal. Merging
      // the passes would remove rows before a later row could refuse the call.
      s->begin();
      while (s->next()) s->remove();
    }
  }
  CScanRef i(item_scan(name, true));
  if (i->begin())
    while (i->next()) i->remove();
}

void bldin_bak_modify_plan_curr_item(QVVar* args, QVVar*) {
  if (!present(args, 0) || !present(args, 1)) arg_null();
  char* name = need_text(args, 0);
  // The number is stored as given, without a look at the plan's items.
  int32_t no = i4_arg(args, 1, 0);
  CScanRef s(plan_for_update(name));
  Record* rec = new_cata_record(plans());
  set_field_i4(rec, plans(), "CURR_ITEM", no);
  s->update(rec);
}

void bldin_bak_add_bak_item(QVVar* args, QVVar*) {
  for (int i = 0; i < 3; ++i)
    if (!present(args, i)) arg_null();
  char* plan = need_text(args, 0);
  char* file = need_text(args, 1);
  check_file_name(args, 1, file);
  int64_t off = need_int(args, 2);
  PlanRow p = find_plan(plan);
  // The kind is checked after find_plan, so a caller without the right learns no more than the
  // rights error.
  if (!is_kind(p.ptype, "BAK")) qv_raise(ERR_ERROR, err::PLAN_KIND, "BAK");
  check_offset(off, p);
  {
    // A plan holds one full backup, which is why its item number can be fixed at 1 below.
    CScanRef s(item_scan(plan, false));
    if (s->begin())
      while (s->next())
        if (is_kind(get_field_str(s.get(), "OP_TYPE"), "BACKUP")) qv_raise(ERR_ERROR, err::PLAN_FULL_DUP);
  }
  check_no_file(p, file);
  g_row_layer.insert_table_row(items(), new_item(plan, 1, "SYSTEM", "SYSTEM", "BACKUP", file, off, p), 0);
}

void bldin_bak_add_inc_item(QVVar* args, QVVar*) {
  for (int i = 0; i < 3; ++i)
    if (!present(args, i)) arg_null();
  char* plan = need_text(args, 0);
  int64_t off = need_int(args, 1);
  int64_t sub = need_int(args, 2);
  // A repeat period of zero or less is raised to 1 instead of being refused.
  if (sub < 1) sub = 1;
  PlanRow p = find_plan(plan);
  if (!is_kind(p.ptype, "BAK")) qv_raise(ERR_ERROR, err::PLAN_KIND, "BAK");
  check_offset(off, p);
  // The repeat period must be shorter than the plan's: with a plan period of 1440, 1439 is
  // accepted and 1440 is not.
  if (sub >= p.period) qv_raise(ERR_ERROR, err::PLAN_INC_PERIOD);
  bool full = false;
  int32_t full_no = 0, full_off = 0;
  char* file = nullptr;
  {
    CScanRef s(item_scan(plan, false));
    if (s->begin())
      while (s->next()) {
        // The full backup is the one item that may already be there. Any other row, such as an
        // earlier incremental item, refuses the call, so a plan has at most one of each.
        if (!is_kind(get_field_str(s.get(), "OP_TYPE"), "BACKUP")) qv_raise(ERR_ERROR, err::PLAN_INC_DUP);
        full = true;
        full_no = get_field_i4(s.get(), "ITEM_NO");
        full_off = get_field_i4(s.get(), "TIME_OFF");
        // The incremental item has no file argument: it takes over the file name of the full
        // backup.
        file = get_field_str(s.get(), "FILE_NAME");
      }
  }
  if (!full) qv_raise(ERR_ERROR, err::PLAN_NO_FULL);
  // The incremental backup must start later in the period than the full one it builds on: with the
  // full at offset 10, 10 is refused and 11 accepted.
  if (full_off >= off) qv_raise(ERR_ERROR, err::PLAN_INC_OFFSET);
  Table* t = items();
  // Numbered right after the full backup, so 2 when that is item 1.
  Record* rec = new_item(plan, full_no + 1, "SYSTEM", "SYSTEM", "BACKUP_INC", file, off, p);
  set_field_i4(rec, t, "IPERIOD", static_cast<int32_t>(sub));
  // The incremental start begins as the plan's start; the executor's reports replace it through
  // bldin_bak_modify_item_run_time.
  set_field_i8(rec, t, "ISTART_T", p.start);
  g_row_layer.insert_table_row(t, rec, 0);
}

void bldin_bak_add_exp_item(QVVar* args, QVVar*) {
  for (int i = 0; i < 5; ++i)
    if (!present(args, i)) arg_null();
  char* plan = need_text(args, 0);
  char* obj = need_text(args, 1);
  char* kind = need_text(args, 2);
  char* file = need_text(args, 3);
  check_file_name(args, 3, file);
  int64_t off = need_int(args, 4);
  to_upper(kind);
  if (strcmp(kind, "DATABASE") != 0 && strcmp(kind, "TABLE") != 0)
    qv_raise(ERR_ERROR, err::PLAN_ARG_VALUE, 3, "DATABASE or TABLE");
  PlanRow p = find_plan(plan);
  if (!is_kind(p.ptype, "EXP")) qv_raise(ERR_ERROR, err::PLAN_KIND, "EXP");
  check_offset(off, p);
  check_no_file(p, file);
  int32_t top = 0;
  {
    CScanRef s(item_scan(plan, false));
    if (s->begin())
      while (s->next()) {
        // The new number is one above the highest in use, so gaps stay open: items 1, 2 and 4 lead
        // to 5.
        top = std::max(top, get_field_i4(s.get(), "ITEM_NO"));
        char* other = get_field_str(s.get(), "FILE_NAME");
        // check_no_file sees files already on disk; this catches a name promised to another item
        // whose file is not written yet. Names differing just in case count as equal.
        if (other && strcasecmp(other, file) == 0) qv_raise(ERR_ERROR, err::PLAN_FILE_DUP);
      }
  }
  g_row_layer.insert_table_row(items(), new_item(plan, top + 1, obj, kind, "EXPORT", file, off, p), 0);
}

void bldin_bak_add_file_item(QVVar* args, QVVar*) {
  for (int i = 0; i < 4; ++i)
    if (!present(args, i)) arg_null();
  char* plan = need_text(args, 0);
  char* file = need_text(args, 1);
  int32_t keep = i4_arg(args, 2, 0);
  char* op = need_text(args, 3);
  // May be null: DELETE needs no target, and MOVE tests for it below.
  char* move = text_arg(args, 4, true);
  to_upper(op);
  bool moving = strcmp(op, "MOVE") == 0;
  if (!moving && strcmp(op, "DELETE") != 0) qv_raise(ERR_ERROR, err::PLAN_ARG_VALUE, 4, "DELETE or MOVE");
  if (moving && !move) qv_raise(ERR_ERROR, err::PLAN_ARG_VALUE, 5, "not null");
  PlanRow p = find_plan(plan);
  // The comparison runs over the length of the target, so a target that is the plan's directory or
  // a leading part of it is refused: for "/bak/day", both "/bak/day" and "/bak" fail, while
  // "/bak/day/old" passes.
  if (moving && (!*move || (p.path && strncasecmp(p.path, move, strlen(move)) == 0)))
    qv_raise(ERR_ERROR, err::PLAN_MOVE_SAME);
  CScanRef s(item_scan(plan, true));
  KeyCell f(file);
  // The file name picks the item, so the item must have been added before its file handling can be
  // set.
  s->add_key("FILE_NAME", &f.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_NO_FILE_ITEM);
  if (moving && !os_dir(move)) qv_raise(ERR_ERROR, err::DIR_NO_EXIST, move);
  Table* t = items();
  Record* rec = new_cata_record(t);
  set_field_str(rec, t, "FILE_OP", op);
  set_field_i4(rec, t, "FILE_KEEP_CNT", keep);
  // For DELETE the target is ignored even when one is given, and the column is left out of the
  // update.
  if (moving) set_field_str(rec, t, "FILE_MOVE_PATH", move);
  s->update(rec);
}

void bldin_bak_drop_item_by_no(QVVar* args, QVVar*) {
  if (!present(args, 0) || !present(args, 1)) arg_null();
  char* plan = need_text(args, 0);
  int32_t no = i4_arg(args, 1, 0);
  {
    CScanRef s(plan_scan(plan, false));
    // Without a plan row the kind is null and the plain right is enough; the item lookup then
    // decides whether there is anything to drop.
    check_right(s->begin() && s->next() ? get_field_str(s.get(), "PTYPE") : nullptr);
  }
  // The full backup stays while its incremental item depends on it.
  bool inc = false;
  {
    CScanRef s(item_scan(plan, false));
    if (s->begin())
      while (s->next() && !inc) inc = is_kind(get_field_str(s.get(), "OP_TYPE"), "BACKUP_INC");
  }
  CScanRef s(item_scan(plan, true));
  KeyCell n(no);
  s->add_key("ITEM_NO", &n.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_ITEM_NOT_EXIST);
  // With items 1 (BACKUP) and 2 (BACKUP_INC), dropping 1 is refused until 2 is gone.
  if (inc && is_kind(get_field_str(s.get(), "OP_TYPE"), "BACKUP")) qv_raise(ERR_ERROR, err::PLAN_INC_DEPENDS);
  s->remove();
}

void bldin_bak_drop_item_by_objname(QVVar* args, QVVar*) {
  for (int i = 0; i < 3; ++i)
    if (!present(args, i)) arg_null();
  char* plan = need_text(args, 0);
  char* kind = need_text(args, 1);
  char* obj = need_text(args, 2);
  {
    CScanRef s(plan_scan(plan, false));
    check_right(s->begin() && s->next() ? get_field_str(s.get(), "PTYPE") : nullptr);
  }
  CScanRef s(item_scan(plan, true));
  KeyCell k(kind), o(obj);
  s->add_key("OBJ_TYPE", &k.v);
  s->add_key("OBJ_NAME", &o.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_ITEM_NOT_EXIST);
  // One row goes per call, so two exports of the same table take two calls.
  s->remove();
}

void bldin_bak_modify_item_run_time(QVVar* args, QVVar*) {
  if (!present(args, 0) || !present(args, 1)) arg_null();
  char* plan = need_text(args, 0);
  int32_t no = i4_arg(args, 1, 0);
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  // A missing or past run time is now; a missing incremental start stays
  // unset.
  int64_t next = now, istart = 0;
  bool has_next = int_arg(args, 2, &next), has_istart = int_arg(args, 3, &istart);
  // With no run time given, next is set to now again, so the result does not rest on what int_arg
  // left in it. A time ahead of now is kept as it is.
  if (!has_next || next < now) next = now;
  {
    CScanRef s(plan_scan(plan, false));
    check_right(s->begin() && s->next() ? get_field_str(s.get(), "PTYPE") : nullptr);
  }
  CScanRef s(item_scan(plan, true));
  KeyCell n(no);
  s->add_key("ITEM_NO", &n.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PLAN_ITEM_NOT_EXIST);
  Table* t = items();
  Record* rec = new_cata_record(t);
  set_field_i8(rec, t, "NEXT_RUN_T", next);
  if (has_istart) set_field_i8(rec, t, "ISTART_T", istart);
  else set_field_data(rec, t, "ISTART_T", nullptr, 0);
  s->update(rec);
}
