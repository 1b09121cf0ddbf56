// The session's list of tables without catalog rows (external tables).
#include "catalog/cata_session_tab.h"


#include "catalog/cata_tab_open.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"

void add_session_table(Table* t) {
  Thd* thd = curr_thd();
  DBC* s = thd ? thd->dbc : nullptr;
  if (!s) {
    free_table(t);
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  s->temp_tables = cata_lappend(s->temp_tables, t);
}
