// Window function routines over the sorted rows of one window group: the
// current partition, each function's frame for the current row and its
// value. Free functions over plain workspaces, so that every operator
// computing window functions calls them alike.
#pragma once

#include <cstdint>

#include "exec/aggr_slot.h"
#include "query/qv_parse_aggr.h"
#include "query/scan.h"
#include "server/xvector.h"
#include "types/qvvar.h"

struct SRow;

// Row images packed into large chunks of the current context, released
// together (one allocation per chunk, not per row). Zero-initialised: empty.
struct RowArena {
  char* chunk;    // newest chunk; its first 8 bytes hold the previous one
  uint32_t used;  // bytes taken in the newest chunk
  uint32_t cap;
};
// The row image of the cells, in the arena: 230 above SROW_MAX_LEN.
SRow* arena_row(RowArena* a, const QVVar* cells, int n);
void free_row_arena(RowArena* a);

// Run state of one group: its rows (sorted before any routine runs), the
// result rows and the current partition (positions; -1 while unknown).
struct WGrpWksp {
  XVector<SRow*> rows;  // images in rows_mem
  XVector<SRow*> results;  // images in results_mem
  RowArena rows_mem;
  RowArena results_mem;
  int32_t parti_first;
  int32_t parti_last;
};

// Run state of one function.
struct WFunWksp {
  int32_t start;        // first frame row
  int32_t end;          // last frame row; end < start: empty frame
  int32_t run_val;      // kinds 1-3: the value given to the previous row
  uint8_t has_run;      // 0 at a partition start
  uint8_t changed;      // the frame differs from the previous row's
  Aggre* aggr;          // WK_AGGR
  AggrSlot* slot;       // WK_AGGR: state and DISTINCT sort
  int32_t acc_start;    // rows folded into the slot's state so far (growing
  int32_t acc_end;      // frames add rows instead of starting again)
  QVVar cached;         // WK_AGGR: the last computed value
};

// Sets the partition to the rows from first to the last with the same
// partition keys (stored bytes); returns its last row.
int32_t def_compute_parti_range(WindGrp* g, WGrpWksp* gw, int32_t first, int32_t row_num);
// Sets the function's frame for the current row; true when it changed.
bool def_compute_wind_range(char* ws, WindGrp* g, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int32_t row);
// The function's value for the current row into result.
void def_compute_wind_value(char* ws, WindGrp* g, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int32_t row,
                            QVVar* result);

void init_window_workspace(WindGrp* g, WGrpWksp* gw, WFunWksp* fws);
// At each partition start.
void reset_window_workspace(WindGrp* g, WGrpWksp* gw, WFunWksp* fws);
// After the last row: the DISTINCT sorts, the cached values and the group
// rows go; the result rows stay.
void clear_window_workspace(WindGrp* g, WGrpWksp* gw, WFunWksp* fws);
// With two or more groups, one empty result slot per input row per group.
void init_more_group_result_set(WindGrp* grps, WGrpWksp* gws, int32_t grp_num, int32_t row_num);
// Sorts each group's rows by its keys; a group without keys is one
// partition of all rows.
void sort_window_groups(WindGrp* grps, WGrpWksp* gws, int32_t grp_num, int32_t row_num);

// A RANGE bound: column nodes read the current row's order key.
void compute_window_expr(Eval* e, const QVVar* key, QVVar* result, char* ws);
