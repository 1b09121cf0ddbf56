// Temporary configuration defaults, so that the first layers build and run before
// their owner lands. Replaced by the real implementation.
#include "server/config.h"

int32_t g_max_malloc_once = 512;
bool g_core_dump = false;
int32_t g_task_thd_num = 4;
int32_t g_error_level = 3;
int32_t g_errlog_size = 100;
bool g_send_warning = true;
int32_t g_my_node_id = 1;
int32_t g_write_back_thd_num = 1;
