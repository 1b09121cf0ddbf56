// Partition definitions of a new table: key and bound checks, names, bound
// ordering and the SYS_PARTIS / SYS_SUBPARTIS rows with their stores.
// Private to the DDL handlers of stmt/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Key;
struct List;
struct PartiProp;
struct TType;

// A column of the table being defined, as the partition checks see it.
struct DdlColumn {
  const char* name;
  const TType* type;
  int32_t len;  // declared length or precision-scale word, -1 none
};

// Checks key columns (464) and bound values (398, 396, 465) of a
// partitioning clause against the columns.
void check_parti_keys(const std::vector<DdlColumn>& cols, const PartiProp* p);
// Key columns as quoted names joined by "," (curr_mem()).
char* form_parti_key_str(const List* keys);
// Names, orders and writes the partitions (and subpartitions) of table
// table_id, or with index_id those of that index of the table partitioned
// on its own (SYS_IDX_PARTIS / SYS_IDX_SUBPARTIS); temporary tables get
// rows without stores. Raises 463, 462, 445, 446 and the errors of the
// checks.
void process_partition(int32_t db, int32_t table_id, PartiProp* p, PartiProp* sub,
                       const std::vector<DdlColumn>& cols, int copies, int temp_kind, int32_t index_id = 0);
// Where a new RANGE (kind 1) or LIST (kind 2) partition with these bound
// values goes among the n existing bound keys of key columns keys (in
// routing order), and its bound text (into text). RANGE only appends above
// the last bound; LIST keeps its bounds sorted, a catch-all stays last.
// Raises 395 for a value count other than keys.size(), 396 and 465 for a
// value that is no constant of the column's type, 393 when the new bound
// meets an existing one (or a catch-all, or a MAXVALUES bound, is there).
int place_new_bound(const std::vector<DdlColumn>& keys, Key* const* bounds, int n, int kind, List* values,
                    std::string& text);
// Partition count of a clause once its items are known.
int parti_count(const PartiProp* p);
