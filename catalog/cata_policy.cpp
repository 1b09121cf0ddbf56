// The policy catalog: SYS_POLICIES, SYS_LEVELS and SYS_CATEGORIES.
#include "catalog/cata_policy.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/int_types.h"

namespace {

// Keeps the label-security policies of a database as catalog rows and converts labels to text and
// back. A policy name is first turned into an id, and that id together with a member name leads to
// a level or category number. Changes resolve the policy, check names and numbers, and only then
// write, so a refused call leaves the rows as they were. str_to_label and label_to_str rely on the
// same layout: a level number plus one bit for each category number.
Table* policies() { return sys_tables[kSysPolicies]; }
Table* levels() { return sys_tables[kSysLevels]; }
Table* categories() { return sys_tables[kSysCategories]; }

// Policy, level and category names compare under the catalog's case rule,
// so that a name given as text ('cpol' in LABEL_TO_CHAR, 'low:c1' in a
// label) finds what an unquoted name (cpol, stored CPOL) created.
bool same_name(CScan* s, const char* column, const char* name) {
  // The field text is an allocated copy, freed here whatever the outcome. A null field or a null
  // name matches nothing.
  char* v = get_field_str(s, column);
  bool same = v && name && cata_name_eq(v, name);
  mc_free(v);
  return same;
}

// Turns the "none" answer 0 into an error, so callers go on with a nonzero id.
int32_t policy_or_raise(int32_t db, const char* name) {
  int32_t id = get_policy_id(db, name);
  if (id == 0) qv_raise(ERR_ERROR, err::POLICY_NOT_EXIST, name ? name : "");
  return id;
}

// Calls fn(scan) for each row of the policy in a member table (for update
// when `write`); stops when fn answers true.
template <class Fn>
void each_member(int32_t db, Table* t, int32_t pid, bool write, Fn fn) {
  CScanRef s(new_cscan(db, t, nullptr, nullptr, write));
  if (!s->begin()) return;
  // The scan is opened without a key, so rows of other policies are filtered out here and fn never
  // sees them.
  while (s->next())
    if (get_field_i4(s.get(), "PID") == pid && fn(s.get())) return;
}

bool member_named(int32_t db, Table* t, int32_t pid, const char* name) {
  bool found = false;
  // The assignment is also the answer to each_member: the first match sets found and ends the
  // scan.
  each_member(db, t, pid, false, [&](CScan* s) { return found = same_name(s, "NAME", name); });
  return found;
}

// id_col picks the number column, "LID" for levels and "CID" for categories; the other columns
// have the same names in both tables.
void insert_member(int32_t db, Table* t, int32_t pid, const char* id_col, int32_t id, const char* name) {
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "PID", pid);
  set_field_i4(r, t, id_col, id);
  set_field_str(r, t, "NAME", name);
  g_row_layer.insert_table_row(t, r, 0);
}

// Renames or removes (new_name null) the member called name; false when
// there is none.
bool change_member(int32_t db, Table* t, int32_t pid, const char* name, const char* new_name) {
  bool found = false;
  // Opened for update, because the callback changes or removes the row the scan stands on.
  each_member(db, t, pid, true, [&](CScan* s) {
    if (!same_name(s, "NAME", name)) return false;
    found = true;
    if (new_name) {
      Record* r = new_cata_record(t);
      set_field_str(r, t, "NAME", new_name);
      s->update(r);
    } else {
      s->remove();
    }
    // Stopping at the first match is enough, since adding and renaming refuse a name the policy
    // already has.
    return true;
  });
  return found;
}

// Whether a row of t has XLS_PID pid.
bool holds_policy(int32_t db, Table* t, int32_t pid) {
  CScanRef s(new_cscan(db, t, nullptr, nullptr, false));
  if (!s->begin()) return false;
  // The null test comes before the read, so a row without a policy is not taken for one with some
  // id.
  while (s->next())
    if (!cata_test_null(s.get(), "XLS_PID") && get_field_i4(s.get(), "XLS_PID") == pid) return true;
  return false;
}

}  // namespace

int32_t get_policy_id(int32_t db, const char* name) {
  if (!name) return 0;
  CScanRef s(new_cscan(db, policies(), nullptr, nullptr, false));
  if (!s->begin()) return 0;
  while (s->next())
    if (same_name(s.get(), "POLICY_NAME", name)) return get_field_i4(s.get(), "POLICY_ID");
  return 0;
}

bool get_policy_name(int32_t db, int32_t pid, std::string* out) {
  CScanRef s(new_cscan(db, policies(), nullptr, nullptr, false));
  if (!s->begin()) return false;
  while (s->next()) {
    if (get_field_i4(s.get(), "POLICY_ID") != pid) continue;
    char* v = get_field_str(s.get(), "POLICY_NAME");
    if (!v) return false;
    out->assign(v);
    mc_free(v);
    return true;
  }
  return false;
}

void create_policy(int32_t db, const char* name) {
  if (get_policy_id(db, name)) qv_raise(ERR_ERROR, err::POLICY_EXIST);
  // Starting at 1 keeps 0 free to mean "no policy". Existing ids 1, 2 and 5 give 6, so gaps are
  // not filled.
  int32_t id = 1;
  {
    // The inner block ends this scan before a row is inserted into the same table.
    CScanRef s(new_cscan(db, policies(), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        int32_t i = get_field_i4(s.get(), "POLICY_ID");
        if (i >= id) id = i + 1;
      }
  }
  Table* t = policies();
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "POLICY_ID", id);
  set_field_str(r, t, "POLICY_NAME", name);
  g_row_layer.insert_table_row(t, r, 0);
}

void add_policy_level(int32_t db, const char* policy, const char* level, int32_t number) {
  int32_t pid = policy_or_raise(db, policy);
  if (member_named(db, levels(), pid, level)) qv_raise(ERR_ERROR, err::PLEVEL_EXIST);
  bool taken = false;
  // Numbers need to be unique only within the policy, as each_member passes only its rows.
  each_member(db, levels(), pid, false, [&](CScan* s) { return taken = get_field_i4(s, "LID") == number; });
  if (taken) qv_raise(ERR_ERROR, err::PLEVEL_NUM_EXIST);
  insert_member(db, levels(), pid, "LID", number, level);
}

void add_policy_category(int32_t db, const char* policy, const char* category) {
  int32_t pid = policy_or_raise(db, policy);
  if (member_named(db, categories(), pid, category)) qv_raise(ERR_ERROR, err::PCATA_EXIST);
  // One bit for each category number in use; the callback answers false so that the scan covers
  // all the policy's rows.
  uint64_t used = 0;
  each_member(db, categories(), pid, false, [&](CScan* s) {
    int32_t c = get_field_i4(s, "CID");
    // The range test guards the shift, which is undefined for a negative count or one of 64 and
    // more.
    if (c >= 0 && c < 64) used |= uint64_t{1} << c;
    return false;
  });
  // With 0, 1 and 3 in use the loop stops at 2, so the number of a dropped category is given out
  // again. Reaching 48 means that all are taken.
  int32_t cid = 0;
  while (cid < kMaxPolicyCategories && (used >> cid & 1)) cid++;
  if (cid >= kMaxPolicyCategories) qv_raise(ERR_ERROR, err::TANTO_PCATA);
  insert_member(db, categories(), pid, "CID", cid, category);
}

void rename_policy(int32_t db, const char* policy, const char* new_name) {
  policy_or_raise(db, policy);
  // Checked before the update scan opens. The comparison follows the catalog's case rule, so the
  // new name must differ from each existing one under that rule.
  if (get_policy_id(db, new_name)) qv_raise(ERR_ERROR, err::POLICY_EXIST);
  Table* t = policies();
  CScanRef s(new_cscan(db, t, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next())
    if (same_name(s.get(), "POLICY_NAME", policy)) {
      Record* r = new_cata_record(t);
      set_field_str(r, t, "POLICY_NAME", new_name);
      s->update(r);
      return;
    }
}

void rename_level(int32_t db, const char* policy, const char* level, const char* new_name) {
  int32_t pid = policy_or_raise(db, policy);
  // A missing old name is reported ahead of a taken new one. Both checks come before the write, so
  // change_member's result is not needed.
  if (!member_named(db, levels(), pid, level)) qv_raise(ERR_ERROR, err::PLEVEL_NOT_EXIST, level ? level : "");
  if (member_named(db, levels(), pid, new_name)) qv_raise(ERR_ERROR, err::PLEVEL_EXIST);
  change_member(db, levels(), pid, level, new_name);
}

void rename_category(int32_t db, const char* policy, const char* category, const char* new_name) {
  int32_t pid = policy_or_raise(db, policy);
  if (!member_named(db, categories(), pid, category))
    qv_raise(ERR_ERROR, err::PCATA_NOT_EXIST, category ? category : "");
  if (member_named(db, categories(), pid, new_name)) qv_raise(ERR_ERROR, err::PCATA_EXIST);
  change_member(db, categories(), pid, category, new_name);
}

void drop_policy_level(int32_t db, const char* policy, const char* level) {
  int32_t pid = policy_or_raise(db, policy);
  if (!change_member(db, levels(), pid, level, nullptr))
    qv_raise(ERR_ERROR, err::PLEVEL_NOT_EXIST, level ? level : "");
}

void drop_policy_category(int32_t db, const char* policy, const char* category) {
  int32_t pid = policy_or_raise(db, policy);
  if (!change_member(db, categories(), pid, category, nullptr))
    qv_raise(ERR_ERROR, err::PCATA_NOT_EXIST, category ? category : "");
}

void drop_policy(int32_t db, const char* name) {
  int32_t pid = policy_or_raise(db, name);
  // Users and tables are checked before anything is removed, as they refer to the policy by its
  // id.
  if (holds_policy(db, sys_tables[kSysUsers], pid) || holds_policy(db, sys_tables[kSysTables], pid))
    qv_raise(ERR_ERROR, err::DROP_USER_PLEVEL);
  // Answering false after a removal keeps the scan going, so every level goes, unlike
  // change_member, which stops after one.
  each_member(db, levels(), pid, true, [](CScan* s) {
    s->remove();
    return false;
  });
  each_member(db, categories(), pid, true, [](CScan* s) {
    s->remove();
    return false;
  });
  // The policy's own row goes last, after the members that carry its id.
  CScanRef s(new_cscan(db, policies(), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next())
    if (get_field_i4(s.get(), "POLICY_ID") == pid) {
      s->remove();
      return;
    }
}

int32_t get_level_id(int32_t db, int32_t pid, const char* name) {
  // -1 rather than 0 means "none", because 0 is a valid number. A pid of 0 skips the scan.
  int32_t id = -1;
  if (pid)
    each_member(db, levels(), pid, false, [&](CScan* s) {
      if (!same_name(s, "NAME", name)) return false;
      id = get_field_i4(s, "LID");
      return true;
    });
  return id;
}

int32_t get_cate_id(int32_t db, int32_t pid, const char* name) {
  int32_t id = -1;
  if (pid)
    each_member(db, categories(), pid, false, [&](CScan* s) {
      if (!same_name(s, "NAME", name)) return false;
      id = get_field_i4(s, "CID");
      return true;
    });
  return id;
}

int64_t str_to_label(int32_t db, int32_t pid, const char* text) {
  std::string t = text ? text : "";
  int64_t level = 0;
  size_t colon = t.find(':');
  std::string cats = t;
  if (colon != std::string::npos) {
    std::string name = t.substr(0, colon);
    int32_t lid = get_level_id(db, pid, name.c_str());
    if (lid <= 0) qv_raise(ERR_ERROR, err::PLEVEL_NOT_EXIST, name.c_str());
    level = lid;
    cats = t.substr(colon + 1);
  }
  int64_t bits = 0;
  size_t at = 0;
  // For "A,B" the pieces start at 0 and 2. The test is <= so that text ending in a comma gets one
  // more round, with an empty last piece that is then ignored. An empty piece elsewhere is looked
  // up like a name.
  while (at <= cats.size()) {
    size_t comma = cats.find(',', at);
    std::string piece = cats.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    bool last = comma == std::string::npos;
    if (!(last && piece.empty())) {
      int32_t cid = get_cate_id(db, pid, piece.c_str());
      if (cid < 0) qv_raise(ERR_ERROR, err::PCATA_NOT_EXIST, piece.c_str());
      // Category number 5 sets bit 5, value 32. Naming a category twice changes nothing.
      bits |= int64_t{1} << (cid % 48);
    }
    if (last) break;
    at = comma + 1;
  }
  return make_label(level, bits);
}

bool label_to_str(int32_t db, int32_t pid, int64_t label, std::string* out) {
  int32_t level = label_level(label);
  bool found = false;
  // With pid 0 no level is looked up, and the function answers false without touching out.
  if (pid)
    each_member(db, levels(), pid, false, [&](CScan* s) {
      if (get_field_i4(s, "LID") != level) return false;
      char* v = get_field_str(s, "NAME");
      *out = v ? v : "";
      mc_free(v);
      // Sets found and ends the scan in one step, with the level's name already in out.
      return found = true;
    });
  if (!found) return false;
  // Categories in CID order, whatever order the scan gives.
  std::vector<std::string> names(kMaxPolicyCategories);
  int64_t cats = label_cats(label);
  each_member(db, categories(), pid, false, [&](CScan* s) {
    int32_t cid = get_field_i4(s, "CID");
    // The range test protects both the shift and the index into names.
    if (cid >= 0 && cid < kMaxPolicyCategories && (cats >> cid & 1)) {
      char* v = get_field_str(s, "NAME");
      names[static_cast<size_t>(cid)] = v ? v : "";
      mc_free(v);
    }
    return false;
  });
  bool first = true;
  for (const std::string& n : names) {
    // An empty slot is a number the label lacks. Level L with categories 0 (A) and 3 (D) gives
    // "L:A,D"; without categories it stays "L".
    if (n.empty()) continue;
    *out += first ? ":" : ",";
    *out += n;
    first = false;
  }
  return true;
}

void set_tab_policy_row(int32_t db, int32_t table_id, int32_t pid, int32_t col_no, int32_t opt) {
  Table* t = sys_tables[kSysTables];
  QVVar key{};
  var_set<int32_t>(&key, table_id);
  CScanRef s(new_cscan(db, t, "TABLE_ID", &key, true));
  // The key selects the table's row, so only the first hit is read.
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "XLS_PID", pid);
  set_field_i4(r, t, "XLS_COL_NO", col_no);
  set_field_i4(r, t, "XLS_COL_OPT", opt);
  s->update(r);
  mc_free(r);
}
