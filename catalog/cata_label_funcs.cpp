// The label functions that read the policy catalog: LABEL_FROM_CHAR,
// LABEL_TO_CHAR and LABEL_STR_CMP (MY_LABEL and the operators need no
// catalog and sit with the types). An absent argument, or a thread serving
// no database, gives an absent result; an unknown policy is policy 0, where
// no level or category exists.
#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/cata_method.h"
#include "catalog/cata_policy.h"
#include "server/thd.h"
#include "types/int_types.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

int64_t cell_i8(const QVVar* v) {
  int64_t x;
  memcpy(&x, var_bytes(v), sizeof x);
  return x;
}

std::string text_of(const QVVar* v) { return std::string(reinterpret_cast<const char*>(var_bytes(v)), var_len(v)); }

// The arguments present and a database current.
bool ready(QVVar* args, int n, int32_t* db) {
  for (int i = 0; i < n; i++)
    if (!var_present(var_deref(&args[i]))) return false;
  *db = curr_thd() ? curr_thd()->db_id : 0;
  return *db != 0;
}

int32_t policy_of(int32_t db, QVVar* arg) { return get_policy_id(db, text_of(var_deref(arg)).c_str()); }

void label_from_char(QVVar* args, QVVar* r) {
  int32_t db = 0;
  if (!ready(args, 2, &db)) return var_set_absent(r);
  var_set<int64_t>(r, str_to_label(db, policy_of(db, &args[0]), text_of(var_deref(&args[1])).c_str()));
}

void label_to_char(QVVar* args, QVVar* r) {
  int32_t db = 0;
  if (!ready(args, 2, &db)) return var_set_absent(r);
  std::string out;
  if (!label_to_str(db, policy_of(db, &args[0]), cell_i8(var_deref(&args[1])), &out)) return var_set_absent(r);
  var_write(r, out.data(), static_cast<uint32_t>(out.size()));
}

void label_str_cmp(QVVar* args, QVVar* r) {
  int32_t db = 0;
  if (!ready(args, 3, &db)) return var_set_absent(r);
  int32_t pid = policy_of(db, &args[0]);
  int64_t a = str_to_label(db, pid, text_of(var_deref(&args[1])).c_str());
  int64_t b = str_to_label(db, pid, text_of(var_deref(&args[2])).c_str());
  var_set<int32_t>(r, label_compare(a, b));
}

const MethodArg c1{"CHAR", nullptr};
const MethodArg c2{"CHAR", &c1};
const MethodArg c3{"CHAR", &c2};
const MethodArg i8{"BIGINT", nullptr};
const MethodArg c_i8{"CHAR", &i8};

}  // namespace

extern Method label_methods[];
extern const int label_method_count;

Method label_methods[] = {
    {"LABEL_FROM_CHAR", "BIGINT", 2, &c2, label_from_char, 0, MCTX_CONN},
    {"LABEL_TO_CHAR", "CHAR", 2, &c_i8, label_to_char, 0, MCTX_CONN},
    {"LABEL_STR_CMP", "INTEGER", 3, &c3, label_str_cmp, 0, MCTX_CONN},
};
const int label_method_count = sizeof label_methods / sizeof label_methods[0];
