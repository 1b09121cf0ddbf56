// Partition definitions of a new table: key and bound checks, names, bound
// ordering and the SYS_PARTIS / SYS_SUBPARTIS rows with their stores.
// Private to the DDL handlers of stmt/.
#pragma once

#include <cstdint>
#include <vector>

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
// table_id; temporary tables get rows without stores. Raises 463, 462, 445,
// 446 and the errors of the checks. Returns the stores made, in row order
// (for the LOB rows to follow the same slots).
void process_partition(int32_t db, int32_t table_id, PartiProp* p, PartiProp* sub,
                       const std::vector<DdlColumn>& cols, int copies, int temp_kind);
// Partition count of a clause once its items are known.
int parti_count(const PartiProp* p);
