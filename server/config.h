// Configuration parameters: one global per parameter of qova.ini, named g_ +
// the parameter name, holding its built-in default until load_setups reads
// the file. QV_SETUP_PARAMS lists the parameter table in file order; it is
// the single source of the globals, their defaults and their descriptions.
// The variables are read without locks; modify_setup writes them one word
// or one pointer at a time.
#pragma once

#include <cstdint>

// Bounds used in the I rows below.
namespace setup_range {
constexpr int64_t I32_MIN = INT32_MIN;
constexpr int64_t I32_MAX = INT32_MAX;
constexpr int64_t MEM_MB = INT64_MAX;  // the machine's memory in MB
}  // namespace setup_range

// T(title), B/S(name, variable, default, description) for boolean and text
// parameters, I(name, variable, default, lowest, highest, description) for
// int32 ones; descriptions are UTF-8. A value outside [lowest, highest] would
// crash, hang or exhaust the machine, so it is refused, never wrapped or cut;
// MEM_MB as the highest stands for the machine's memory in MB.
#define QV_SETUP_PARAMS(T, B, I, S) \
  T("网络侦听设置") \
  I(listen_port, g_listen_port, 5138, 1, 65535, "侦听端口") \
  I(nio_timeout, g_nio_timeout, 100, 0, I32_MAX, "网络读写超时(单位:秒)") \
  B(use_std_nio, g_use_std_nio, false, "是否使用标准网络监听器(若为假,则使用依赖于操作系统的效率更高的网络侦听器)") \
  I(max_idle_time, g_max_idle_time, 3600, 0, I32_MAX, "最大闲置时间(单位:秒,在此时间内若无请求,则断开连接)") \
  I(min_pass_len, g_min_pass_len, 8, 0, 128, "口令的最短长度") \
  I(pass_mode, g_pass_mode, 3, 1, 3, "口令模式 1:任意字符或数字 2:必须含字母和数字 3:必须含字母和数字和特殊符号") \
  S(def_timezone, g_def_timezone, "GMT+08:00", "默认客户端时区") \
  S(def_timefmt, g_def_timefmt, "YYYY-MM-DD HH24:MI:SS", "默认客户端时间格式") \
  S(def_charset, g_def_charset, "GBK", "默认客户端字符集") \
  B(send_warning, g_send_warning, true, "是否发送警告信息") \
  I(conn_fail_cnt, g_conn_fail_cnt, 3, I32_MIN, I32_MAX, "禁止登陆的失败次数") \
  T("系统并行度设置") \
  I(task_thd_num, g_task_thd_num, 4, I32_MIN, 1024, "任务处理线程数") \
  I(rsync_thd_num, g_rsync_thd_num, 8, I32_MIN, 1024, "远程同步处理线程数") \
  I(rtran_thd_num, g_rtran_thd_num, 8, I32_MIN, 1024, "远程事务处理线程数") \
  I(max_parallel, g_max_parallel, 1, I32_MIN, I32_MAX, "最大单任务并行度") \
  I(cata_parti_num, g_cata_parti_num, 32, I32_MIN, I32_MAX, "目录分区数(建议设为CPU核数)") \
  I(cata_hash_size, g_cata_hash_size, 8192, 1, 1 << 26, "系统对象目录速查Hash表尺度") \
  I(lock_hash_size, g_lock_hash_size, 8192, 1, 1 << 26, "系统锁管理器Hash表尺度") \
  T("系统缓冲区设置") \
  I(data_buff_mem, g_data_buff_mem, 256, 1, MEM_MB, "数据缓冲区内存(单位:M)") \
  I(swap_buff_mem, g_swap_buff_mem, 64, 1, MEM_MB, "交换缓冲区内存(单位:M)") \
  I(system_sga_mem, g_system_sga_mem, 128, 1, MEM_MB, "系统全局区内存(单位:M)") \
  B(ena_share_sga, g_ena_share_sga, true, "是否允许缓冲区与SGA共享") \
  I(xlog_buff_mem, g_xlog_buff_mem, 32, 1, MEM_MB, "事务日志缓冲区尺度(单位:M)") \
  I(max_hash_size, g_max_hash_size, 3000000, 1, I32_MAX, "最大Hash表槽数") \
  I(max_hash_mem, g_max_hash_mem, 32, 1, MEM_MB, "允许单个hash节点使用的最大内存量(单位:M)") \
  I(hash_parti_num, g_hash_parti_num, 16, 1, 4096, "Hash运算在内存不够时转入分组处理的分组数") \
  I(max_malloc_once, g_max_malloc_once, 512, I32_MIN, I32_MAX, "最大单次分配内存块大小(单位:M)") \
  I(max_task_mem, g_max_task_mem, 0, 0, MEM_MB, "任务线程运行最大内存(单位:M)") \
  I(max_session_mem, g_max_session_mem, 0, 0, MEM_MB, "单个会话语句可用的最大内存(单位:M,0:物理内存的1/8)") \
  T("SQL引擎设置") \
  I(def_optimize_mode, g_def_optimize_mode, 0, 0, 1, "默认优化模式(0:all rows 1:first rows)") \
  I(def_optimize_level, g_def_optimize_level, 3, 0, I32_MAX, "默认优化级别") \
  B(def_nulls_first, g_def_nulls_first, false, "默认排序时空值靠前?") \
  I(max_prepare_num, g_max_prepare_num, 100, 0, I32_MAX, "最大prepared语句数") \
  B(prepare_reuse, g_prepare_reuse, true, "启用预处理重用") \
  B(supple_prepare_sql, g_supple_prepare_sql, false, "补齐预处理定义语句") \
  I(g_max_loop_num, g_max_loop_num, 100000, 0, I32_MAX, "存贮过程最大循环次数") \
  B(delay_check_unique, g_delay_check_unique, false, "是否将唯一值检测延迟到事务结束时进行") \
  B(str_trunc_warning, g_str_trunc_warning, true, "字串超长时使用截断并报警吗?") \
  B(enable_lob_in_row, g_enable_lob_in_row, true, "是否允许将较小的大对象数据直接嵌入在行中") \
  B(empty_str_as_null, g_empty_str_as_null, false, "是否默认将长度为0的字符串将作空值") \
  B(auto_use_eje, g_auto_use_eje, false, "是否允许自动生成弹射式执行计划") \
  I(auto_eje_cast, g_auto_eje_cast, 10000, 0, I32_MAX, "自动生成弹射式执行计划的最小查询开销值") \
  I(auto_eje_parallel, g_auto_eje_parallel, 4, 1, 600, "自动生成弹射式执行计划的并行度参数") \
  B(enable_eje_big_block, g_enable_eje_big_block, false, "是否允许弹射器堆扫描使用大块读策略") \
  I(para_eje_seqscan_num, g_para_eje_seqscan_num, 2, 1, 600, "弹射器堆扫描器并行执行路数 ") \
  B(cata_case_sensitive, g_cata_case_sensitive, false, "系统字典大小写敏感") \
  I(check_unique_mode, g_check_unique_mode, 2, 1, 2, "唯一值检测方式(1:不预检测 2:预检测)") \
  I(ddl_timeout, g_ddl_timeout, 2000, I32_MIN, I32_MAX, "DDL操作加锁超时时间(ms)") \
  I(tab_rebuild_limit, g_tab_rebuild_limit, 10, 0, I32_MAX, "DDL表重整或复制行限制(单位100万)") \
  B(seqscan_skip_err, g_seqscan_skip_err, false, "允许顺序扫描跳过847错误") \
  B(enable_find_synonym, g_enable_find_synonym, true, "允许查找同义词") \
  B(support_global_tab, g_support_global_tab, false, "是否支持全局临时表") \
  I(idx_delay_del_limit, g_idx_delay_del_limit, 0, 0, I32_MAX, "索引延迟删除量限制(不含唯一值索引)") \
  B(enable_stream_import, g_enable_stream_import, false, "是否启用流导入功能") \
  B(enable_fault_inject, g_enable_fault_inject, false, "是否允许诊断过程注入存贮与表空间故障或迁移存贮") \
  I(select_table_num, g_select_table_num, 12, 1, I32_MAX, "查询语句允许的最大表个数") \
  T("存贮子系统参数") \
  I(default_copy_num, g_default_copy_num, 3, 1, 16, "存贮的默认副本个数") \
  I(safely_copy_num, g_safely_copy_num, 2, 1, 16, "存贮的安全副本个数") \
  B(enable_read_copy2, g_enable_read_copy2, false, "允许读存贮副本?") \
  I(max_hotspot_num, g_max_hotspot_num, 256, 1, 65536, "最大插入热点数") \
  I(block_size, g_block_size, 8192, 4096, 32768, "数据块大小") \
  I(block_pctfree, g_block_pctfree, 15, 0, 99, "默认块空度百分比") \
  B(block_data_crc, g_block_data_crc, false, "是否对数据进行CRC校验") \
  I(init_data_space_num, g_init_data_space_num, 4, I32_MIN, I32_MAX, "初始化系统时数据表空间个数") \
  I(init_temp_space_num, g_init_temp_space_num, 2, I32_MIN, I32_MAX, "初始化系统时临时表空间个数") \
  I(init_undo_space_num, g_init_undo_space_num, 2, I32_MIN, I32_MAX, "初始化系统时回滚表空间个数") \
  I(def_data_space_size, g_def_data_space_size, 256, 1, 1 << 20, "默认数据表空间的初始尺度(单位:M)") \
  I(def_temp_space_size, g_def_temp_space_size, 256, 1, 1 << 20, "默认临时表空间的初始尺度(单位:M)") \
  I(def_undo_space_size, g_def_undo_space_size, 256, 1, 1 << 20, "默认回滚表空间的初始尺度(单位:M)") \
  I(def_redo_file_size, g_def_redo_file_size, 500, 1, 1 << 20, "默认重做日志文件尺度(单位:M)") \
  I(def_file_step_size, g_def_file_step_size, 64, 1, 1 << 20, "默认表空间文件的增长步长(单位:M)") \
  I(max_temp_space_size, g_max_temp_space_size, -1, -1, I32_MAX, "默认临时表空间的最大尺度(单位:M)") \
  I(store_drop_delay, g_store_drop_delay, 16, I32_MIN, I32_MAX, "局部存贮的延迟删除时间(单位:分钟)") \
  I(store_maint_span, g_store_maint_span, 100, 1, I32_MAX, "存贮维护间隔时间(单位:ms)") \
  B(enable_store_migrate, g_enable_store_migrate, false, "是否允许自动迁移存储单元") \
  B(ov_reuse, g_ov_reuse, false, "是否允许OV存储重用") \
  I(index_preload_cnt, g_index_preload_cnt, 10000, 0, I32_MAX, "启用索引存储预加载最小个数") \
  I(data_file_append_mode, g_data_file_append_mode, 0, 0, 1, "指示扩展文件时是否写实(0:写实，1:不写)") \
  I(ioerr_report_mode, g_ioerr_report_mode, 1, 0, 1, "数据文件读写错时处理模式(0:block,1:space)") \
  B(disk_space_breaker, g_disk_space_breaker, true, "是否拒绝发生磁盘空间不足后的新建存储请求") \
  T("存贮子系统附属参数") \
  B(datafile_use_aio, g_datafile_use_aio, true, "是否启用异步文件IO") \
  I(write_back_thd_num, g_write_back_thd_num, 10, 1, 1024, "磁盘回写线程数") \
  I(max_write_back_num, g_max_write_back_num, 32, 1, 65536, "脏块回写队列的最大深度") \
  I(catalog_write_through, g_catalog_write_through, 1, 1, 2, "系统控制信息回写(1:立即保存 2:立即写通)") \
  B(datafile_write_through, g_datafile_write_through, false, "是否要求OS对数据文件的更改立即写回磁盘") \
  B(datafile_random_access, g_datafile_random_access, false, "数据文件是否以为随机存取优化方式打开") \
  B(redo_write_through, g_redo_write_through, true, "重做日志文件是否写通方式打开") \
  T("事务子系统参数") \
  B(strictly_commit, g_strictly_commit, true, "事务日志必须写实") \
  B(def_auto_commit, g_def_auto_commit, true, "事务默认为自动提交") \
  B(use_undo_space, g_use_undo_space, true, "是否启用回滚表空间") \
  I(def_iso_level, g_def_iso_level, 1, 0, 3, "默认事务隔离级别") \
  I(def_lock_timeout, g_def_lock_timeout, 0, 0, I32_MAX, "默认等候加锁的最长时间(单位:S)") \
  I(max_trans_modify, g_max_trans_modify, 10000, 0, I32_MAX, "单个事务最大允许变更行数") \
  I(dlock_check_delay, g_dlock_check_delay, 3000, I32_MIN, I32_MAX, "死锁检测延迟时间(单位:ms)") \
  I(checkpoint_delay, g_checkpoint_delay, 15, 1, 71582, "checkpoint的延迟时间(单位:分钟)") \
  B(exit_when_redo_err, g_exit_when_redo_err, true, "重做恢复失败时,系统是否退出") \
  I(undo_delay_free, g_undo_delay_free, 3000, 0, I32_MAX, "Undo项延迟释放时间(单位:ms)") \
  I(node_dead_delay, g_node_dead_delay, 30, I32_MIN, I32_MAX, "节点判死延迟") \
  S(msg_test_filter, g_msg_test_filter, "", "集群消息测试过滤:丢弃,重复,延迟千分率,种子,静默网关位(空:关闭)") \
  T("数据备份与同步复制") \
  B(share_modify_log, g_share_modify_log, false, "是否使用共享式变更日志文件") \
  I(modify_log_parti_num, g_modify_log_parti_num, 8, 1, 1024, "变更日志并行写通道数") \
  I(modify_log_pice_len, g_modify_log_pice_len, 100, 1, 1 << 20, "变更日志文件分片大小(单位:M)") \
  I(modify_log_hold_len, g_modify_log_hold_len, 64, 1, 1 << 20, "变更日志服务器暂存未提交变更的内存上限(单位:M),超出部分写入临时文件") \
  I(ignore_when_meta_err, g_ignore_when_meta_err, 2, 0, 2, "变更日志元信息错误处理模式(0:抛出 1:不返回SQL 2:不返回)") \
  I(trigger_modify_log_level, g_trigger_modify_log_level, 1, 0, 1, "触发器产生的变更日志记载级别(0:不记载，1:记载)") \
  I(restore_thd_num, g_restore_thd_num, 8, 1, I32_MAX, "备份数据恢复写入线程数") \
  I(max_allow_lob_len, g_max_allow_lob_len, 10, 0, I32_MAX, "允许记载的最大大对象大小（单位:M）") \
  I(log_archive_mode, g_log_archive_mode, 0, 0, 1, "重做日志归档模式0 或1") \
  T("系统运行(跟踪)日志") \
  B(reg_command, g_reg_command, false, "是否记录SQL命令?") \
  B(reg_ddl, g_reg_ddl, false, "是否记录DDL命令?") \
  I(error_level, g_error_level, 3, 0, 9, "错误日志最低记载等级") \
  I(errlog_size, g_errlog_size, 100, 1, 1 << 20, "错误日志分割长度(单位:M)") \
  B(trace_login, g_trace_login, false, "是否跟踪非法登录事件") \
  B(core_dump, g_core_dump, false, "是否在内存段错误时进行coredump") \
  T("系统审计") \
  B(enable_audit, g_enable_audit, false, "是否允许审计") \
  T("系统分析参数") \
  B(enable_analyze, g_enable_analyze, true, "是否启用定时分析功能") \
  S(analyze_time, g_analyze_time, "02:00:00", "定时分析默认执行时间") \
  I(analyze_threshold, g_analyze_threshold, 10, 1, 100, "统计分析触发阈值(1--100之间的整数)") \
  I(analyze_mode, g_analyze_mode, 1, 1, 2, "统计分析模式(1或2)") \
  I(analyze_level, g_analyze_level, 2, 1, 6, "统计分析采样级别(1-6)") \
  I(analyze_check_secs, g_analyze_check_secs, 60, 1, 86400, "统计分析检查周期(单位:秒)") \
  I(analyze_report_secs, g_analyze_report_secs, 600, 1, 86400, "统计信息上报周期(单位:秒)") \
  I(debug_flag, g_debug_flag, 0, I32_MIN, I32_MAX, "数据库调试标记")

#define QV_DECLARE_BOOL(name, var, dflt, desc) extern bool var;
#define QV_DECLARE_INT(name, var, dflt, lo, hi, desc) extern int32_t var;
#define QV_DECLARE_TEXT(name, var, dflt, desc) extern const char* var;
#define QV_DECLARE_TITLE(title)
QV_SETUP_PARAMS(QV_DECLARE_TITLE, QV_DECLARE_BOOL, QV_DECLARE_INT, QV_DECLARE_TEXT)
#undef QV_DECLARE_BOOL
#undef QV_DECLARE_INT
#undef QV_DECLARE_TEXT
#undef QV_DECLARE_TITLE

// This node's id: 1 on a single node; the cluster layer sets it from
// cluster.ini (load_cluster_setups) before any manager reads it.
extern int32_t g_my_node_id;
// Nodes in the cluster: 1 on a single node; set with g_my_node_id.
extern int32_t g_node_num;
// Trace switches, set through system variables (bit 1: datafile flushes).
extern int32_t g_trace_print;

// Values derived by load_setups from the parameters above.
extern bool g_cata_caps;          // catalog names fold case (not cata_case_sensitive)
extern int32_t g_datafile_flag;   // extra open flags of datafiles
extern int32_t g_redofile_flag;   // extra open flags of redo files
extern int32_t g_task_fib_num;    // at least 4 x task_thd_num (initially 32)
extern int32_t g_sys_timez;       // def_timezone as seconds east of Greenwich
extern int32_t g_analyze_secs;    // analyze_time as seconds since midnight
extern int64_t g_max_fsize;       // hard file-size limit, MB
