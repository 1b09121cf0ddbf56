// The job routines: thin adapters from argument cells to the job catalog
// (pl/job/job_cata.h) for the current database. Texts are converted to
// UTF-8; a required argument that is NULL makes the routine do nothing
// (the next-run-time routines then answer NULL).
#include <cstdint>
#include <cstring>

#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "pl/job/job_cata.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

using namespace bldin;

namespace {

int32_t curr_db() { return curr_thd()->db_id; }

// A text the job cannot be created without.
char* required_text(QVVar* args, int i) {
  // Unlike the other routines here, which return quietly on NULL, job creation raises, so the
  // caller learns that no job was made.
  char* t = text_arg(args, i, true);
  if (!t) qv_raise(ERR_ERROR, err::JOB_ARGS_MISSING);
  return t;
}

// True just for a first byte above zero. NULL, an empty value, 0 and negative bytes all read as
// false, and the length is tested before the byte is touched.
bool flag_arg(QVVar* args, int i) { return present(args, i) && len_of(args, i) > 0 && static_cast<int8_t>(bytes_of(args, i)[0]) > 0; }

// Lets the caller choose what stands for NULL, as a stored 0 could not be told from a missing
// value otherwise.
int64_t i8_or(QVVar* args, int i, int64_t absent) {
  int64_t v = 0;
  return int_arg(args, i, &v) ? v : absent;
}

void set_attr(QVVar* args, int32_t type) {
  // A NULL value also ends the call, so these routines cannot clear an attribute; set_param
  // differs and passes a NULL value on.
  if (!present(args, 0) || !present(args, 1) || !present(args, 2)) return;
  char* job = text_arg(args, 0, true);
  char* attr = text_arg(args, 1, true);
  QVVar* value = arg(args, 2);
  if (type == TYPE_CHAR) {
    // The catalog keeps UTF-8: the value is handed on converted.
    char* text = text_arg(args, 2, true);
    // The converted text lives in a local cell that must be released on both ways out, hence the
    // catch that releases and rethrows.
    QVVar conv{};
    var_write(&conv, text, static_cast<uint32_t>(strlen(text)));
    try {
      set_job_attr(curr_db(), job, attr, type, &conv);
    } catch (...) {
      var_release(&conv);
      throw;
    }
    var_release(&conv);
    return;
  }
  // Other types need no conversion, so the argument cell itself is handed on under the type the
  // routine stands for.
  set_job_attr(curr_db(), job, attr, type, value);
}

// The argument routines: job name and position (or parameter name) are
// required, the value may be NULL. A text value is kept in UTF-8.
void set_param(QVVar* args, int32_t type, bool by_name) {
  if (!present(args, 0) || !present(args, 1)) return;
  char* job = text_arg(args, 0, true);
  QVVar conv{};
  // Releases conv at scope end, also when a conversion or a catalog call throws. A conv that was
  // never written is released the same way.
  struct Release {
    QVVar* v;
    ~Release() { var_release(v); }
  } rel{&conv};
  // Starts as the caller's own cell, so a NULL or a non-text value reaches the catalog unchanged;
  // just a text that is present is redirected to conv.
  const QVVar* value = arg(args, 2);
  if (type == TYPE_CHAR && present(args, 2)) {
    char* text = text_arg(args, 2, true);
    var_write(&conv, text, static_cast<uint32_t>(strlen(text)));
    value = &conv;
  }
  // The second argument is read as a name or as a position depending on the routine, so it is
  // converted here and not before the choice.
  if (by_name)
    set_job_param_by_name(curr_db(), job, text_arg(args, 1, true), type, value);
  else
    set_job_param_by_ord(curr_db(), job, i4_arg(args, 1, 0), type, value);
}

}  // namespace

// Each use defines two routines that differ in the last flag: (i4, TYPE_INTEGER) gives
// bldin_set_job_i4_arg_by_ord and bldin_set_job_i4_arg_by_name. The type comes from the routine
// called, not from the cell.
#define QV_JOB_ARG_ROUTINES(suffix, type)                                                               \
  void bldin_set_job_##suffix##_arg_by_ord(QVVar* args, QVVar*) { set_param(args, type, false); } \
  void bldin_set_job_##suffix##_arg_by_name(QVVar* args, QVVar*) { set_param(args, type, true); }
QV_JOB_ARG_ROUTINES(str, TYPE_CHAR)
QV_JOB_ARG_ROUTINES(i1, TYPE_TINYINT)
QV_JOB_ARG_ROUTINES(i2, TYPE_SMALLINT)
QV_JOB_ARG_ROUTINES(i4, TYPE_INTEGER)
QV_JOB_ARG_ROUTINES(i8, TYPE_BIGINT)
QV_JOB_ARG_ROUTINES(r4, TYPE_FLOAT)
QV_JOB_ARG_ROUTINES(r8, TYPE_DOUBLE)
QV_JOB_ARG_ROUTINES(num, TYPE_NUMERIC)
QV_JOB_ARG_ROUTINES(bool, TYPE_BOOL)
QV_JOB_ARG_ROUTINES(time, TYPE_TIME)
QV_JOB_ARG_ROUTINES(date, TYPE_DATE)
QV_JOB_ARG_ROUTINES(dt, TYPE_DATETIME)
#undef QV_JOB_ARG_ROUTINES

void bldin_create_job(QVVar* args, QVVar*) {
  // Name, type, action and interval are required; a NULL among them raises before create_job is
  // reached.
  char* name = required_text(args, 0);
  char* type = required_text(args, 1);
  char* action = required_text(args, 2);
  int32_t num = i4_arg(args, 3, 0);
  int64_t start = i8_or(args, 4, 0);
  char* interval = required_text(args, 5);
  // A missing end is passed as -1, while a missing start is passed as 0.
  int64_t end = i8_or(args, 6, -1);
  (void)text_arg(args, 7, true);  // carried by the routine's declaration, not used
  bool enable = flag_arg(args, 8);
  bool auto_drop = flag_arg(args, 9);
  // May be null, as comments are optional.
  char* comments = text_arg(args, 10, true);
  // The end time goes before the interval here, the reverse of their order among the arguments.
  create_job(name, type, action, num, start, end, interval, enable, auto_drop, comments);
}

void bldin_set_str_attr(QVVar* args, QVVar*) { set_attr(args, TYPE_CHAR); }
void bldin_set_i4_attr(QVVar* args, QVVar*) { set_attr(args, TYPE_INTEGER); }
void bldin_set_dt_attr(QVVar* args, QVVar*) { set_attr(args, TYPE_DATETIME); }
void bldin_set_bool_attr(QVVar* args, QVVar*) { set_attr(args, TYPE_BOOL); }

void bldin_run_job(QVVar* args, QVVar*) {
  // The flag is required as well: NULL does not count as false here but cancels the run.
  if (!present(args, 0) || !present(args, 1)) return;
  run_job(curr_db(), text_arg(args, 0, true), flag_arg(args, 1));
}

void bldin_get_next_runtime(QVVar* args, QVVar* result) {
  int64_t t = 0, next = 0;
  // The tests run left to right and each needs the one before: the text is converted once it is
  // known to be present, and t is filled before it is used. A failed calculation answers NULL just
  // as a missing argument does.
  if (!present(args, 0) || !int_arg(args, 1, &t) || !get_next_schd_time(text_arg(args, 0, true), t, &next)) {
    set_null(result);
    return;
  }
  var_set<int64_t>(result, next);
}

void bldin_get_job_next_runtime(QVVar* args, QVVar* result) {
  int64_t t = 0, next = 0;
  // The same chain as in bldin_get_next_runtime, with the lookup that starts from a job; next is
  // read after success alone.
  if (!present(args, 0) || !int_arg(args, 1, &t) || !get_job_next_schd_time(text_arg(args, 0, true), t, &next)) {
    set_null(result);
    return;
  }
  var_set<int64_t>(result, next);
}

void bldin_enable_job(QVVar* args, QVVar*) {
  // A NULL name changes nothing and raises nothing; bldin_disable_job and bldin_drop_job act
  // alike.
  if (present(args, 0)) set_job_enable(curr_db(), text_arg(args, 0, true), true);
}

void bldin_disable_job(QVVar* args, QVVar*) {
  if (present(args, 0)) set_job_enable(curr_db(), text_arg(args, 0, true), false);
}

void bldin_drop_job(QVVar* args, QVVar*) {
  if (present(args, 0)) drop_job(curr_db(), text_arg(args, 0, true));
}
