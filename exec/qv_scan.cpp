// The operator base: workspace offsets from the thread's counter and the
// default operations (no rows, nothing to release, no parallel form).
#include "query/scan.h"

#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"

int32_t Scan::take_wksp(int size) {
  Thd* thd = curr_thd();
  int32_t off = thd->ws_counter;
  thd->ws_counter += (size + 7) & ~7;
  return off;
}

Scan::Scan(int tag, Eval** t, int n, int region_size)
    : node_tag(tag), wksp_off(take_wksp(region_size)), col_num(n), targets(t) {}

void Scan::init(char*) {}
bool Scan::begin(char*) { return false; }
bool Scan::next(char*) { return false; }
bool Scan::marked(char*) { return false; }
void Scan::mark(char*) {}
void Scan::label(char*) {}
void Scan::rewind(char*) {}
void Scan::pause(char*) {}
void Scan::stop(char*) {}
void Scan::clean(char*) {}
bool Scan::is_tab_scan() { return false; }
int Scan::run(char*, uint64_t, int, int, unsigned, PE, int, int, Eval**, XVector<EjeNode>&, XVector<EjeNode>*, int) {
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return 0;
}

bool TabScan::is_tab_scan() { return true; }
bool TabScan::isdel(char*) { return false; }
