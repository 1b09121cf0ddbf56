// More ejectors of parallel queries, each running a copy of its planned
// operator over the workspace as the kinds of clu_eje_kinds.h do:
// - the scans of sources that are not a heap table's stores, one ejector
//   reading the whole source (HeapScanEj, TextScanEj: external files;
//   FuncTEj: a table function; RmtScanEj: a database link; VTScanEj: a
//   virtual table; IotSScanEj, IotIScanEj: an index-organised table read
//   whole or by key ranges, or the tablets of a share of it (EjeLocal's
//   stores), one after another; IdxScanEj: a B-tree index scan, read whole or
//   by the row positions that BtRowposEj producers send it);
// - NestJoinEj: a nested-loop join of its outer rows (input 1, each outer
//   row reaching one instance) with every inner row (input 2, every inner
//   row reaching every instance), the inner rows kept in the operator's
//   cache and spill file;
// - SetOperEj: UNION, INTERSECT, EXCEPT and their ALL forms over the left
//   (input 1) and right (input 2) rows, routed by the hash of the rows'
//   values so that equal rows meet in one instance;
// - SortGrpEj: GROUP BY by sorting the rows routed by the hash of the
//   group keys, so that each group meets in one instance.
#pragma once

#include <cstdint>

#include "cluster/clu_eje.h"

constexpr uint32_t EJE_TAG_BT_ROWPOS = 850, EJE_TAG_IDX_SCAN = 847, EJE_TAG_IOT_SSCAN = 848, EJE_TAG_IOT_ISCAN = 849,
                   EJE_TAG_FUNC_T = 852, EJE_TAG_HEAP_SCAN = 853, EJE_TAG_TEXT_SCAN = 854,
                   EJE_TAG_VT_SCAN = 854, EJE_TAG_RMT_SCAN = 856, EJE_TAG_NEST_JOIN = 857,
                   EJE_TAG_SET_OPER = 860, EJE_TAG_SORT_GRP = 864;

// One source read whole by a copy of its planned scan; the rows are the
// scan's output rows.
class SourceScanEj : public DataEj {
 public:
  SourceScanEj(const EjeArgs& a, uint32_t tag, const EjeLocal& l, const Scan* op, int in_num = 0,
               int producers = 0);
  void execute(char* ws) override;

  EjeLocal local_plan;
  const Scan* op;
};

#define QV_SOURCE_EJ(name, tag_)                                                              \
  class name : public SourceScanEj {                                                          \
   public:                                                                                    \
    name(const EjeArgs& a, const EjeLocal& l, const Scan* o) : SourceScanEj(a, tag_, l, o) {} \
  }
QV_SOURCE_EJ(HeapScanEj, EJE_TAG_HEAP_SCAN);
QV_SOURCE_EJ(TextScanEj, EJE_TAG_TEXT_SCAN);
QV_SOURCE_EJ(FuncTEj, EJE_TAG_FUNC_T);
QV_SOURCE_EJ(RmtScanEj, EJE_TAG_RMT_SCAN);
QV_SOURCE_EJ(VTScanEj, EJE_TAG_VT_SCAN);
QV_SOURCE_EJ(IotSScanEj, EJE_TAG_IOT_SSCAN);
QV_SOURCE_EJ(IotIScanEj, EJE_TAG_IOT_ISCAN);
#undef QV_SOURCE_EJ

// A B-tree index scan: read whole, or (with producers >= 0) the rows of the
// row positions its producers send on input 1, fetched once every producer
// has ended. Raises 1126 when the table no longer opens, 1127 when its index
// is gone.
class IdxScanEj : public SourceScanEj {
 public:
  IdxScanEj(const EjeArgs& a, const EjeLocal& l, const Scan* op, int producers = -1);
  // The rows of the given local positions (taken over; in the ejector's
  // memory), a position of a store that is gone skipped.
  IdxScanEj(const EjeArgs& a, const EjeLocal& l, const Scan* op, XVector1K<LPos>& positions);
  void execute(char* ws) override;

  bool by_rowpos;
  bool by_lpos = false;
  XVector1K<LPos> positions;
};

// Raises 1126 when the table does not open, 1127 when it has no index of
// that id.
void check_idx_ids(int32_t db_id, int32_t table_id, int32_t index_id);

// The producer of a row-position split of an index scan: the global row
// positions of the entries of every key range of the scan (its index
// filter applied) in each of its local stores, a store not on this node
// skipped, each sent once as 8 bytes to the output of its block
// (rowpos_output), so that the positions of one block meet in one
// consumer.
class BtRowposEj : public DataEj {
 public:
  BtRowposEj(const EjeArgs& a, int store_num, const uint32_t* stores, const EjeLocal& l, const BtIdxScan* op);
  void execute(char* ws) override;

  int32_t store_num;
  uint32_t* stores;
  EjeLocal local_plan;
  const BtIdxScan* op;
};

// The output (of n) that a global row position goes to: the same for every
// position of one block.
int rowpos_output(long long pos, int n);

// The scan ejector of a planned source (245 for a kind without one).
DataEj* new_source_ej(const EjeArgs& a, const EjeLocal& l, const Scan* op);

class NestJoinEj : public DataEj {
 public:
  // Refuses (245) a join type other than inner, left and full, and a join
  // whose inner side is read again per outer row (not materialised).
  NestJoinEj(const EjeArgs& a, Eval* join_cond, JType type, int producers2, int producers1, const EjeLocal& l,
             const NestJoin* op);
  void execute(char* ws) override;

  JType join_type;
  EjeLocal local_plan;
  const NestJoin* op;
};

class SetOperEj : public DataEj {
 public:
  SetOperEj(const EjeArgs& a, int set_op, bool all, int producers1, int producers2, bool hashed, const EjeLocal& l,
            const SetOper* op);
  void execute(char* ws) override;

  int32_t set_op;
  bool all;
  bool hashed;
  EjeLocal local_plan;
  const SetOper* op;
};

class SortGrpEj : public DataEj {
 public:
  // keys: the sort keys received with a creation request (null: the
  // operator's own).
  SortGrpEj(const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs, const bool* distinct, int producers,
            const EjeLocal& l, const SortGroup* op, CmpItem* keys = nullptr);
  void execute(char* ws) override;

  int32_t key_num;
  int32_t aggr_num;
  Aggre** aggrs;
  bool* distinct;
  CmpItem* keys;
  EjeLocal local_plan;
  const SortGroup* op;
};

// The creation entry points of g_eje_ops for these kinds.
void cre_source_ej(char* ws, PE pe, const EjeArgs& a, const EjeLocal& l, Scan* op);
void cre_nest_join_ej(char* ws, PE pe, const EjeArgs& a, Eval* join_cond, int join_type, int producers2,
                      int producers1, const EjeLocal& l, Scan* op);
void cre_set_oper_ej(char* ws, PE pe, const EjeArgs& a, int set_op, bool all, int producers1, int producers2,
                     bool hashed, const EjeLocal& l, Scan* op);
void cre_sort_grp_ej(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                     const bool* distinct, int producers, const EjeLocal& l, Scan* op);
