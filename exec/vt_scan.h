// The scan of the system virtual tables (DUAL and the tables showing the
// server's in-memory state): each begin of an execution builds the table's
// rows once, through the rows maker of the table id, as serialised rows in
// the current memory context; next makes each row the thread's current
// table row, filters it and computes the targets. Makers of folders above
// the executor are registered by their owners (register_vtab_maker).
#pragma once

#include <cstdint>

#include "query/scan.h"
#include "server/xvector.h"

struct MemCtx;
struct SRow;

// Appends one serialised row per row of the table, each a block of ctx.
using VtabMaker = void (*)(MemCtx* ctx, XVector<SRow*>& rows);

enum : int32_t { ST_VT_SCAN = 839 };

// Table ids: the node-local virtual tables and their cluster-wide twins.
constexpr int32_t VTAB_DUAL_ID = 101;
constexpr int32_t VTAB_FIRST_ID = 101, VTAB_LAST_ID = 139;
constexpr int32_t VTAB_ALL_FIRST_ID = 150, VTAB_ALL_LAST_ID = 171;

// Installs the maker of a node-local table id (101-139). Called from the
// owners' register functions before start-up; not thread-safe.
void register_vtab_maker(int32_t table_id, VtabMaker maker);
// The maker of a table id, or null when none is built or registered.
VtabMaker vtab_maker(int32_t table_id);
// Appends the rows of the table to rows (a cluster-wide id gives its local
// twin's rows). Raises 245 when the table has no maker yet, so that a view
// whose producer is missing never answers an empty result.
void make_vtab_rows(MemCtx* ctx, int32_t table_id, XVector<SRow*>& rows);
// DUAL: one row, ID INTEGER = 1.
void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

class VTScan : public TabScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // The planner's form. Cluster-wide tables (ids from 150) read every live
  // node, this one's rows unless here_only is set.
  VTScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  void init(char* ws) override;
  // False without rows, and at once for a constant filter that is not true.
  bool begin(char* ws) override;
  bool next(char* ws) override;
  // Frees the rows built by begin.
  void stop(char* ws) override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  // Only this node's rows, also of a cluster-wide table (the server of
  // another node's stream).
  uint8_t here_only = 0;
};

// Whether the scan reads the table on every live node (a cluster-wide id
// without here_only).
bool vt_reads_every_node(const VTScan* s);
// Whether id is a virtual table's, node-local or cluster-wide.
bool vtab_id_known(int32_t id);
