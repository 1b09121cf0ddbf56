// The error table: one row per internal number with its external code,
// symbolic name and UTF-8 message format, and the lookup by name. The rows
// are reviewed data kept in err_table.inc.
#include "server/error.h"

const ErrInfo err_info_tab[ERR_TAB_ROWS] = {
#include "server/err_table.inc"
};

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

}  // namespace

const ErrInfo* get_sys_err_info(const char* name) {
  if (!name || !*name) return nullptr;
  for (const ErrInfo& row : err_info_tab)
    if (same_name(row.name, name)) return &row;
  return nullptr;
}

int get_sys_err_code(const char* name) {
  const ErrInfo* row = get_sys_err_info(name);
  return row ? row->code : 0;
}
