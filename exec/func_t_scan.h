// FuncTScan: the rows of the collection a call gives, TABLE(f(...)). The
// call is computed once a pass (a second begin without stop reuses the
// collection) and the collection is held by the workspace until stop. Each
// existing element is a row: a record element publishes its record as the
// current row, a scalar element a one-cell record viewing it; deleted
// elements are skipped, so are NULL record elements, while a NULL scalar
// element is a row with a NULL column. A constant filter that is not true
// ends begin without calling the function.
#pragma once

#include <cstdint>

#include "query/scan.h"

enum : int32_t { ST_FUNC_T_SCAN = 840 };

class FuncTScan : public TabScan {
 public:
  FuncTScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, Eval* call, bool elem_record,
            uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;

  Eval* call;
  uint8_t elem_record;
};
