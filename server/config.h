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

// Storage foundation.
extern int32_t g_block_size;            // bytes per block (at most 32768)
extern bool g_block_data_crc;           // CRC-16 on block write, verified on read
extern int32_t g_data_buff_mem;         // MB of the data buffer cache
extern int32_t g_cata_parti_num;        // buffer cache groups
extern bool g_ena_share_sga;            // cache may borrow blocks from the system global area
extern int32_t g_checkpoint_delay;      // minutes a dirty buffer may wait for write-back
extern bool g_datafile_use_aio;         // write back through Linux asynchronous I/O
extern int32_t g_write_back_thd_num;    // write-back threads
extern int32_t g_max_write_back_num;    // block writes in flight at most
extern bool g_datafile_write_through;   // datafiles opened with data-synchronous writes
extern int32_t g_catalog_write_through; // 2: system spaces opened with data-synchronous writes
extern int32_t g_data_file_append_mode; // 1: large growth sets the size without writing zeros
extern int32_t g_def_data_space_size;   // MB, initial size of a datafile given none
extern int32_t g_def_file_step_size;    // MB, growth step of a datafile given none
extern int32_t g_trace_print;           // trace switches (bit 1: datafile flush)
