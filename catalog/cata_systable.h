// The system tables and system indexes of the system database (database 1):
// their compiled-in definitions (cata_systable_defs.cpp), the descriptors
// built from them once at start-up (open_system_tables), the global store
// numbers derived from their store slots, look-ups by name, and the rows of
// the virtual table SYS_SYSTEM_TABLES. The definitions are constant; the
// descriptors in sys_tables live until the process ends and are read
// without locks after start-up.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct Field;
struct List;
struct MemCtx;
struct SRow;
struct Table;

constexpr int SYS_TABLE_NUM = 102;
constexpr int SYS_INDEX_NUM = 25;
constexpr int32_t SYS_DB_ID = 1;  // the system database

// One system table. fields is the static column array (shared by tables
// that list the same columns); the descriptor built at start-up uses it
// itself. store_slot 0: no storage (a virtual or file table).
struct SysTableDef {
  const char* name;
  int32_t schema_id;  // also the owner user id
  int32_t table_id;
  int32_t field_num;
  Field* fields;
  int32_t store_slot;
};

// One system index: non-unique, one partition, B-tree, over a stored table.
struct SysIndexDef {
  const char* index_name;
  const char* table_name;
  int32_t key_num;
  const char* key_list;  // column names separated by commas
  int32_t table_id;
  int32_t index_id;
  int32_t store_slot;
};

extern const SysTableDef sys_tab_defs[SYS_TABLE_NUM];
extern const SysIndexDef idx_attrs[SYS_INDEX_NUM];
// Descriptors in sys_tab_defs order; filled by open_system_tables.
extern Table* sys_tables[SYS_TABLE_NUM];

// Positions in sys_tab_defs and sys_tables.
enum SysTab : int32_t {
  kSysDatabases = 0,
  kSysSchemas = 1,
  kSysUsers = 2,
  kSysRoleMembers = 3,
  kSysAcls = 4,
  kSysObjects = 5,
  kSysTables = 6,
  kSysPartis = 7,
  kSysSubpartis = 8,
  kSysColumns = 9,
  kSysLobs = 10,
  kSysConstraints = 11,
  kSysIndexes = 12,
  kSysIdxPartis = 13,
  kSysIdxSubpartis = 14,
  kSysViews = 15,
  kSysSequences = 16,
  kSysProcedures = 17,
  kSysPackages = 18,
  kSysTriggers = 19,
  kSysDomains = 20,
  kSysTypes = 21,
  kSysJobs = 22,
  kSysSnapshots = 23,
  kSysSnapsrcs = 24,
  kSysSynonyms = 25,
  kSysDepends = 26,
  kSysDblinks = 27,
  kSysRecycler = 28,
  kSysModifyLogs = 29,
  kSysSubscribers = 30,
  kSysViewColumns = 31,
  kSysImportLogs = 32,
  kSysStreams = 33,
  kSysPolicies = 34,
  kSysLevels = 35,
  kSysCategories = 36,
  kSysAuditDefs = 37,
  kSysAuditRules = 38,
  kSysBackupPlans = 39,
  kSysBackupItems = 40,
  kDual = 41,
  kSysSystemViews = 42,
  kSysErrDefs = 43,
  kSysSystemTables = 44,
  kSysSessions = 45,
  kSysThdStatus = 46,
  kSysDatatypes = 47,
  kSysOperators = 48,
  kSysMethods = 49,
  kSysVars = 50,
  kSysCharsets = 51,
  kSysCtlVars = 52,
  kSysClusters = 53,
  kSysGstores = 54,
  kSysLgstores = 55,
  kSysStores = 56,
  kSysFreeStores = 57,
  kSysDropedStores = 58,
  kSysDelayStores = 59,
  kSysTablespaces = 60,
  kSysDatafiles = 61,
  kSysGlocks = 62,
  kSysGowners = 63,
  kSysGwaiters = 64,
  kSysLocks = 65,
  kSysLowners = 66,
  kSysLwaiters = 67,
  kSysTrans = 68,
  kSysRunInfo = 69,
  kSysMonitors = 70,
  kSysErrorLog = 71,
  kSysEventLog = 72,
  kSysTraceLog = 73,
  kSysFreeGstores = 74,
  kSysThdSession = 75,
  kSysOvStores = 76,
  kSysMemStatus = 77,
  kSysForbiddenIps = 78,
  kSysBlackWhiteList = 79,
  kSysAllSessions = 80,
  kSysAllThdStatus = 81,
  kSysAllStores = 82,
  kSysAllFreeStores = 83,
  kSysAllDropedStores = 84,
  kSysAllDelayStores = 85,
  kSysAllTablespaces = 86,
  kSysAllDatafiles = 87,
  kSysAllLocks = 88,
  kSysAllLowners = 89,
  kSysAllLwaiters = 90,
  kSysAllTrans = 91,
  kSysAllRunInfo = 92,
  kSysAllMonitors = 93,
  kSysAllErrorLog = 94,
  kSysAllEventLog = 95,
  kSysAllTraceLog = 96,
  kSysAllThdSession = 97,
  kSysAllOvStores = 98,
  kSysAllMemStatus = 99,
  kSysAllForbiddenIps = 100,
  kSysAllBlackWhiteList = 101,
};

// Table ids.
enum SysTabId : int32_t {
  kSysDatabasesId = 1,
  kSysSchemasId = 2,
  kSysUsersId = 3,
  kSysRoleMembersId = 4,
  kSysAclsId = 5,
  kSysObjectsId = 6,
  kSysTablesId = 7,
  kSysPartisId = 8,
  kSysSubpartisId = 9,
  kSysColumnsId = 10,
  kSysLobsId = 11,
  kSysConstraintsId = 12,
  kSysIndexesId = 13,
  kSysIdxPartisId = 14,
  kSysIdxSubpartisId = 15,
  kSysViewsId = 16,
  kSysSequencesId = 17,
  kSysProceduresId = 18,
  kSysPackagesId = 19,
  kSysTriggersId = 20,
  kSysDomainsId = 21,
  kSysTypesId = 22,
  kSysJobsId = 23,
  kSysSnapshotsId = 24,
  kSysSnapsrcsId = 25,
  kSysSynonymsId = 26,
  kSysDependsId = 27,
  kSysDblinksId = 28,
  kSysRecyclerId = 29,
  kSysModifyLogsId = 30,
  kSysSubscribersId = 31,
  kSysViewColumnsId = 32,
  kSysImportLogsId = 33,
  kSysStreamsId = 34,
  kSysPoliciesId = 51,
  kSysLevelsId = 52,
  kSysCategoriesId = 53,
  kSysAuditDefsId = 54,
  kSysAuditRulesId = 55,
  kSysBackupPlansId = 56,
  kSysBackupItemsId = 57,
  kDualId = 101,
  kSysSystemViewsId = 102,
  kSysErrDefsId = 103,
  kSysSystemTablesId = 104,
  kSysSessionsId = 105,
  kSysThdStatusId = 106,
  kSysDatatypesId = 107,
  kSysOperatorsId = 108,
  kSysMethodsId = 109,
  kSysVarsId = 110,
  kSysCharsetsId = 111,
  kSysCtlVarsId = 112,
  kSysClustersId = 113,
  kSysGstoresId = 114,
  kSysLgstoresId = 115,
  kSysStoresId = 116,
  kSysFreeStoresId = 117,
  kSysDropedStoresId = 118,
  kSysDelayStoresId = 119,
  kSysTablespacesId = 120,
  kSysDatafilesId = 121,
  kSysGlocksId = 122,
  kSysGownersId = 123,
  kSysGwaitersId = 124,
  kSysLocksId = 125,
  kSysLownersId = 126,
  kSysLwaitersId = 127,
  kSysTransId = 128,
  kSysRunInfoId = 129,
  kSysMonitorsId = 130,
  kSysErrorLogId = 131,
  kSysEventLogId = 132,
  kSysTraceLogId = 133,
  kSysFreeGstoresId = 134,
  kSysThdSessionId = 135,
  kSysOvStoresId = 136,
  kSysMemStatusId = 137,
  kSysForbiddenIpsId = 138,
  kSysBlackWhiteListId = 139,
  kSysAllSessionsId = 150,
  kSysAllThdStatusId = 151,
  kSysAllStoresId = 152,
  kSysAllFreeStoresId = 153,
  kSysAllDropedStoresId = 154,
  kSysAllDelayStoresId = 155,
  kSysAllTablespacesId = 156,
  kSysAllDatafilesId = 157,
  kSysAllLocksId = 158,
  kSysAllLownersId = 159,
  kSysAllLwaitersId = 160,
  kSysAllTransId = 161,
  kSysAllRunInfoId = 162,
  kSysAllMonitorsId = 163,
  kSysAllErrorLogId = 164,
  kSysAllEventLogId = 165,
  kSysAllTraceLogId = 166,
  kSysAllThdSessionId = 167,
  kSysAllOvStoresId = 168,
  kSysAllMemStatusId = 169,
  kSysAllForbiddenIpsId = 170,
  kSysAllBlackWhiteListId = 171,
};

// The global store of a system object: store slot s of the (indexed) table
// t with `groups` master groups (at least 1). Numbers 1..groups are never
// used: groups * ((s - 1) / groups + 1) + ((2^32 + t - 1) mod groups) + 1.
uint32_t sys_store_no(int32_t slot, int32_t table_id, int32_t groups);
// The same with the cluster's master_grp_num.
uint32_t sys_store_no(int32_t slot, int32_t table_id);
// Owner key of the stores of system table t: database 1 high, t low.
inline uint64_t sys_obj_key(int32_t table_id) { return uint64_t{SYS_DB_ID} << 32 | static_cast<uint32_t>(table_id); }

// Store slots of the large-object columns of the system tables.
struct SysLobSlot {
  int32_t table_id;
  const char* column;
  int32_t store_slot;
};
constexpr int SYS_LOB_NUM = 9;
extern const SysLobSlot sys_lob_slots[SYS_LOB_NUM];

// Builds the 102 descriptors with their indexes and large-object stores and
// registers them in the catalog cache; the global stores are initialised on
// a fresh database and loaded otherwise. Prints "Open all system tables..."
// and "ok". A system index that cannot be opened stops the start (event
// "SYS_IDX_OPEN_ERR", exit status 3): no system row may be written while one
// of its indexes is missing. Once, at start-up, after the database is open.
// REQUIRES: a current transaction on the calling thread.
void open_system_tables();

// The first system table in array order with that name (catalog case rule)
// and schema (0: any); null when none or for a null name.
Table* get_sys_table(int32_t schema_id, const char* name);
// The definition of the same look-up (usable before open_system_tables).
const SysTableDef* get_sys_table_def(int32_t schema_id, const char* name);
// List of const SysIndexDef* in idx_attrs order, cells in curr_mem(); null
// (the empty list) for a null name or an unindexed table.
List* get_sys_idx_defs(const char* table_name);

// The rows of SYS_SYSTEM_TABLES in the columns of SYS_TABLES, one per
// definition (GSTO_NO NULL without storage), built in ctx and appended.
// REQUIRES: open_system_tables has run.
void systab_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
