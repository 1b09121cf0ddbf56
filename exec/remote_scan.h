// RemoteScan: the rows of a table of another server, read through a
// database link. begin logs in over the link (its row read from the catalog
// then, the password opened only for the login) and sends one query for the
// whole table; next hands out the remote rows one by one, filtered and
// projected here. The session is closed when the rows end, by stop, and on
// every error. A link that cannot log in raises 1167 naming the link; a
// constant filter that is not true ends begin without logging in.
#pragma once

#include <cstdint>

#include "query/scan.h"

enum : int32_t { ST_REMOTE_SCAN = 835 };

class RemoteScan : public TabScan {
 public:
  // t is a RemoteTable (catalog/cata_remote.h); its link name and remote
  // table text are copied into ctx.
  RemoteScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;

  char* link;         // the link's name
  char* remote_name;  // the table as the statement names it (EXPLAIN)
  char* query;        // "SELECT * FROM <delimited name>"
};
