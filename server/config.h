// Configuration parameters as globals (g_ + parameter name), with their
// built-in defaults. load_setups overwrites them from SETUP/qova.ini.
#pragma once

#include <cstdint>

extern int32_t g_max_malloc_once;   // MB, largest single heap request
extern bool g_core_dump;            // leave faults to the OS (core dump)
extern int32_t g_task_thd_num;      // task worker threads
extern int32_t g_error_level;       // ERROR.LOG filter
extern int32_t g_errlog_size;       // MB before a log is rotated
extern bool g_send_warning;         // send notices to clients
extern int32_t g_my_node_id;        // this node's id (1 on a single node)
extern int32_t g_write_back_thd_num;  // disk writer threads
