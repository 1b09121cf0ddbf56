// Definitions of the configuration globals with their built-in defaults, and
// the parameter table g_var that names them for the file, SET and SHOW.
// Both are expanded from QV_SETUP_PARAMS, so table and globals cannot drift.
#include "server/config.h"

#include "server/setup.h"

#define QV_DEFINE_BOOL(name, var, dflt, desc) bool var = dflt;
#define QV_DEFINE_INT(name, var, dflt, lo, hi, desc) int32_t var = dflt;
#define QV_DEFINE_TEXT(name, var, dflt, desc) const char* var = dflt;
#define QV_DEFINE_TITLE(title)
QV_SETUP_PARAMS(QV_DEFINE_TITLE, QV_DEFINE_BOOL, QV_DEFINE_INT, QV_DEFINE_TEXT)

int32_t g_my_node_id = 1;
int32_t g_node_num = 1;
int32_t g_trace_print = 0;

bool g_cata_caps = true;
int32_t g_datafile_flag = 0;
int32_t g_redofile_flag = 0;
int32_t g_task_fib_num = 32;
int32_t g_sys_timez = 0;
int32_t g_analyze_secs = 0;
int64_t g_max_fsize = 0;

using namespace setup_range;
#define QV_ROW_TITLE(title) {"", 't', nullptr, title, 0, 0},
#define QV_ROW_BOOL(name, var, dflt, desc) {#name, 'b', &var, desc, 0, 1},
#define QV_ROW_INT(name, var, dflt, lo, hi, desc) {#name, 'i', &var, desc, lo, hi},
#define QV_ROW_TEXT(name, var, dflt, desc) {#name, 's', &var, desc, 0, 0},
const SetupVar g_var[] = {QV_SETUP_PARAMS(QV_ROW_TITLE, QV_ROW_BOOL, QV_ROW_INT, QV_ROW_TEXT)};
const int g_var_num = sizeof g_var / sizeof g_var[0];
static_assert(sizeof g_var / sizeof g_var[0] == 134, "11 titles and 123 parameters");
