// CREATE and ALTER SEQUENCE: the option list read into a definition (later
// options overwrite earlier ones), the start value settled, and the
// definition handed to the sequence catalog. ALTER changes only the options
// written; the cached descriptor takes them once the change has committed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/cata_audit.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "types/auth_check.h"

namespace {

// The longest sequence name taken (schema.name of two identifiers).
constexpr size_t kMaxSeqName = 383;

// An option's value as a 64-bit integer: a number outside that range, or
// one with a fraction, is refused rather than wrapped or cut.
int64_t option_value(const SeqOption* o) {
  auto* v = reinterpret_cast<const Value*>(o->value);
  if (!v) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  if (v->tag == T_Integer) return v->val.ival;
  // A value not tagged as an integer is read from its text, and a null text counts as empty. The
  // format test runs before the range test: "1.5" stops at the point and raises DATA_FORMAT, as
  // does an empty text, while "9223372036854775808" is read to its end and raises VALUE_RANGE.
  const char* s = v->val.str ? v->val.str : "";
  // strtoll leaves errno alone on success, so an ERANGE from earlier work would refuse a valid
  // number if this were not cleared.
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(s, &end, 10);
  if (end == s || *end) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  if (errno == ERANGE) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  return n;
}

// Matches without regard to case. An option with a null name matches nothing, so both option loops
// pass over it, as they do a name they don't know.
bool is(const SeqOption* o, const char* name) { return o->option && astricmp(o->option, name) == 0; }

// Takes name or schema.name and raises on anything else: "a.b.c" for its second dot, "s." for an
// empty last part, "$x" and "s.$x" for the leading dollar sign.
void check_seq_name(const char* name) {
  if (!name || !*name || strlen(name) > kMaxSeqName)
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name ? std::string(name).substr(0, 30).c_str() : "");
  const char* dot = strchr(name, '.');
  if (dot && strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(name, dot).c_str());
  const char* own = dot ? dot + 1 : name;
  if (*own == '$' || !*own) qv_raise(ERR_ERROR, err::SEQ_NAME);
}

void create_seq(const CreateSeqStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  audit_step(AUDIT_SEQUENCE, 0, 0, st->name, OBJ_SEQUENCE, 10);
  check_seq_name(st->name);
  SequenceDef d;
  d.start = 1;
  d.min_val = INT64_MIN;
  d.max_val = INT64_MAX;
  d.step = 1;
  d.cache_val = 1;
  // The defaults are also values a user may write, so START 1 can't be told from no START by
  // looking at d.start. These flags keep the difference for the choice of start value below.
  bool has_start = false, has_min = false, has_max = false;
  for (List* l = st->options; l; l = lnext(l)) {
    auto* o = static_cast<const SeqOption*>(lfirst(l));
    if (is(o, "CYCLE")) d.is_cycle = true;
    else if (is(o, "NOCYCLE")) d.is_cycle = false;
    else if (is(o, "INCREMENT")) d.step = option_value(o);
    else if (is(o, "MAXVALUE")) d.max_val = option_value(o), has_max = true;
    else if (is(o, "MINVALUE")) d.min_val = option_value(o), has_min = true;
    else if (is(o, "START")) d.start = option_value(o), has_start = true;
    else if (is(o, "CACHE")) {
      int64_t c = option_value(o);
      // Tested while still 64 bits wide: narrowed first, 4294967297 would turn into 1 and pass.
      if (c < 1 || c > INT32_MAX) qv_raise(ERR_ERROR, err::VALUE_RANGE);
      d.cache_val = static_cast<int32_t>(c);
    } else if (is(o, "NOCACHE")) d.cache_val = 1;
  }
  // A step of 0 would hand out one value for ever.
  if (d.step == 0) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  // Bounds are compared only after the whole list is read, so MINVALUE and MAXVALUE may come in
  // either order. With no options the defaults already agree.
  if (st->options) {
    if (d.max_val < d.min_val) qv_raise(ERR_ERROR, err::SEQ_MAX_BELOW_MIN);
    if (has_start) {
      if (d.start > d.max_val || d.start < d.min_val) qv_raise(ERR_ERROR, err::SEQ_START_RANGE);
    } else if (d.step > 0) {
      // INCREMENT 5 MINVALUE 10 starts at 10; without MINVALUE an ascending sequence starts at 1.
      d.start = has_min ? d.min_val : 1;
    } else {
      // INCREMENT -1 MAXVALUE 100 starts at 100; without MAXVALUE a descending sequence starts at
      // -1.
      d.start = has_max ? d.max_val : -1;
    }
  }
  // The name's schema, or the session's; a user's default schema comes
  // into being on first use.
  std::string own = st->name;
  int32_t schema = thd->schema_id;
  if (const char* dot = strchr(st->name, '.')) {
    std::string schema_name(static_cast<const char*>(st->name), dot);
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
    own = dot + 1;
    glock(ddl_db_lock_id(db), LOCK_X, -1);
    if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_SEQUENCE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
    // An id from get_schema_id doesn't prove that the schema has a row, hence the separate test.
    // It follows the right check, so a refused user creates no schema.
    if (!schema_exists(db, schema)) create_schema(db, schema_name.c_str(), schema, true, false, nullptr);
  } else {
    glock(ddl_db_lock_id(db), LOCK_X, -1);
    if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_SEQUENCE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  d.db = db;
  d.schema = schema;
  // A schema whose id equals the user's id belongs to that user and needs no lookup. For others,
  // an owner id below 1 falls back to the current user.
  d.owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);
  if (d.owner < 1) d.owner = thd->user_id;
  d.id = alloc_oid(db);
  d.name = own.c_str();
  create_sequence(d);
  if (st->comment && *st->comment) set_sequence_comment(db, d.id, st->comment);
}

// Collects the written options in c, with a mask bit for each kind, and returns it with the
// sequence's id so that the caller can update the cached descriptor.
SequenceChange alter_seq(const AlterSeqStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  audit_step(AUDIT_SEQUENCE, 0, 0, st->name, OBJ_SEQUENCE, 26);
  SequenceChange c;
  for (List* l = st->options; l; l = lnext(l)) {
    auto* o = static_cast<const SeqOption*>(lfirst(l));
    if (is(o, "CYCLE") || is(o, "NOCYCLE")) {
      c.is_cycle = is(o, "CYCLE");
      c.mask |= SEQ_CHG_CYCLE;
    } else if (is(o, "INCREMENT")) {
      c.step = option_value(o);
      // Tested at each INCREMENT, so INCREMENT 0 INCREMENT 2 is refused here, whereas create_seq
      // judges only the last step.
      if (c.step == 0) qv_raise(ERR_ERROR, err::VALUE_RANGE);
      c.mask |= SEQ_CHG_STEP;
    } else if (is(o, "MAXVALUE")) {
      c.max_val = option_value(o);
      if (c.start > c.max_val) c.start = c.max_val;
      c.mask |= SEQ_CHG_MAX;
    } else if (is(o, "MINVALUE")) {
      c.min_val = option_value(o);
      if (c.start < c.min_val) c.start = c.min_val;
      c.mask |= SEQ_CHG_MIN;
    } else if (is(o, "START")) {
      c.start = option_value(o);
      c.mask |= SEQ_CHG_START;
    } else if (is(o, "CACHE") || is(o, "NOCACHE")) {
      // NOCACHE is stored as a cache of 1 and sets the same mask bit as CACHE.
      int64_t v = is(o, "CACHE") ? option_value(o) : 1;
      if (v < 1 || v > INT32_MAX) qv_raise(ERR_ERROR, err::VALUE_RANGE);
      c.cache_val = static_cast<int32_t>(v);
      c.mask |= SEQ_CHG_CACHE;
    }
  }
  c.seq_id = alter_sequence(db, st->name, c);
  return c;
}

}  // namespace

void ddl_cre_sequence(Node* node) {
  auto* st = reinterpret_cast<CreateSeqStmt*>(node);
  run_ddl([&] {
    create_seq(st);
    // Reached only when create_seq returns, so a refused statement captures nothing.
    ddl_capture_named(MODI_DDL_CREATE, st->name);
  });
}

void ddl_alt_sequence(Node* node) {
  auto* st = reinterpret_cast<AlterSeqStmt*>(node);
  // Declared outside the lambda because the change is still needed after run_ddl returns.
  SequenceChange c;
  run_ddl([&] {
    c = alter_seq(st);
    ddl_capture_named(MODI_DDL_ALTER, st->name);
  });
  // Committed: the cached descriptor takes the change now, never before.
  apply_sequence_change(curr_thd()->db_id, c);
}
