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
int32_t g_block_size = 8192;
bool g_block_data_crc = false;
int32_t g_data_buff_mem = 256;
int32_t g_cata_parti_num = 32;
bool g_ena_share_sga = true;
int32_t g_checkpoint_delay = 15;
bool g_datafile_use_aio = true;
int32_t g_write_back_thd_num = 10;
int32_t g_max_write_back_num = 32;
bool g_datafile_write_through = false;
int32_t g_catalog_write_through = 1;
int32_t g_data_file_append_mode = 0;
int32_t g_def_data_space_size = 256;
int32_t g_def_file_step_size = 64;
int32_t g_trace_print = 0;
