// The ejectors of a parallel query: SeqScanEj reads a list of this node's
// stores of a heap table (each row as the transaction sees it, filtered,
// its targets computed); FilterEj forwards the rows its filter accepts;
// AggrEj aggregates its input without grouping in one of three phases
// (complete; partial, sending each aggregate's state; merge of the partial
// states); DistinctEj keeps one of each set of equal rows, spilling to
// partition files when the work area runs out. The collector's receiving
// end is a plain DataEj (EJE_TAG_RESULT) read by the collector's thread.
//
// Every one is built on this node by the creation entry points of
// g_eje_ops (exec/eje_ops.h), in a memory context of its own, with the
// creating session's thread context, and runs the plan's trees in a
// workspace laid out as the plan's: the operators that consume rows run the
// planned operator (or its store scan) over their input unpacked where the
// planned child keeps its row. An ejector on another node is created by the
// requests of clu_eje_req.h, which ship the operator it runs; the
// grouping-sets kind and the scans have no such request yet (245).
#pragma once

#include <cstdint>

#include "cluster/clu_eje.h"

constexpr uint32_t EJE_TAG_ORDER = 866, EJE_TAG_SEQ_SCAN = 846, EJE_TAG_HASH_JOIN = 858, EJE_TAG_IDX_JOIN = 859, EJE_TAG_HASH_LINK = 861,
                   EJE_TAG_IDX_LINK = 862, EJE_TAG_HASH_GRP = 863, EJE_TAG_AGGR = 865, EJE_TAG_DISTINCT = 867,
                   EJE_TAG_FILTER = 871;

class SeqScanEj : public DataEj {
 public:
  SeqScanEj(const EjeArgs& a, int store_num, const uint32_t* stores, uint16_t store_node, const EjeLocal& l,
            const SeqScan* op);
  void execute(char* ws) override;

  int32_t store_num;
  uint32_t* stores;     // local store numbers of store_node
  uint16_t store_node;  // this node, or the node whose stream is read
  EjeLocal local_plan;
  const SeqScan* seq;
};

class FilterEj : public DataEj {
 public:
  FilterEj(const EjeArgs& a, int producers, const EjeLocal& l);
  void execute(char* ws) override;

  EjeLocal local_plan;
};

class AggrEj : public DataEj {
 public:
  // Refuses (245) a DISTINCT aggregate outside phase 1 (a partial one's
  // values would go to a sort that no phase reads; a merge has only states)
  // and an aggregate that cannot merge outside phase 1.
  AggrEj(const EjeArgs& a, Aggre** aggrs, const bool* distinct, int producers, int phase, const EjeLocal& l,
         const Aggr* op);
  void execute(char* ws) override;

  int32_t phase;
  Aggre** aggrs;
  bool* distinct;
  EjeLocal local_plan;
  const Aggr* op;
};

// A copy of the plan's OrderBy over the rows of input 1, sending its rows
// in order: one unit's share of ORDER BY ... LIMIT (its bounded sort; the
// serial sort above the collector picks the first of all units' rows), or
// the one instance that sorts every row of the step (DISTINCT and WITH
// TIES included).
class OrderEj : public DataEj {
 public:
  OrderEj(const EjeArgs& a, int producers, const EjeLocal& l, const OrderBy* op);
  void execute(char* ws) override;

  EjeLocal local_plan;
  const OrderBy* op;
};

class DistinctEj : public DataEj {
 public:
  DistinctEj(const EjeArgs& a, int producers, uint32_t slots, const EjeLocal& l, const Distinct* op);
  void execute(char* ws) override;

  uint32_t slot_num;
  EjeLocal local_plan;
  const Distinct* op;
};

// One instance of a parallel hash join: the plan's join over input 2 (the
// inner rows) and input 1 (the outer rows), both routed by the hash of the
// join keys, so that equal keys meet here; its build, spill to partition
// files, probe and outer-join marking are the serial operator's. The rows
// go out through eject_result. An inner or right join over an empty input
// 2 reads nothing of input 1 and ends early.
class HashJoinEj : public DataEj {
 public:
  HashJoinEj(const EjeArgs& a, int key_num, Eval** outer_keys, Eval** inner_keys, Eval* join_cond, JType type,
             int producers2, int producers1, const EjeLocal& l, const HashJoin* op);
  void execute(char* ws) override;

  JType join_type;
  int32_t key_num;
  Eval** outer_keys;  // carried: the routed hash already pairs the keys
  Eval** inner_keys;
  EjeLocal local_plan;
  const HashJoin* op;
};

// One instance of a parallel hash sublink: the plan's sublink join over
// input 1 (the outer rows) and input 2 (the subquery child's rows, through
// a copy of the plan's SubQry), both routed by the hash of the link keys.
// It stores the subquery rows, or in reverse mode the outer rows, and emits
// the qualifying outer rows unchanged.
class HashLinkEj : public DataEj {
 public:
  HashLinkEj(const EjeArgs& a, int producers1, int producers2, int reverse, const EjeLocal& l, const HashLink* op);
  void execute(char* ws) override;

  int32_t reverse;
  EjeLocal local_plan;
  const HashLink* op;
};

// One instance of a parallel GROUP BY: a copy of the plan's HashGroup over
// input 1 in its phase (EJE_GRP_*): complete over the rows routed by the
// group keys, partial over the rows as they come (each group's keys and
// partial states), or merging partial rows routed by their key columns.
// The final phases apply the plan's HAVING. Refuses (245) a partial or
// merging phase over an aggregate that cannot merge.
class HashGrpEj : public DataEj {
 public:
  HashGrpEj(const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs, int producers, uint32_t slots, int phase,
            const EjeLocal& l, const HashGroup* op);
  void execute(char* ws) override;

  int32_t phase;
  int32_t key_num;
  int32_t aggr_num;
  Aggre** aggrs;
  uint32_t slot_num;
  EjeLocal local_plan;
  const HashGroup* op;
};

// GROUPING SETS, ROLLUP and CUBE in parallel: a copy of the plan's
// HashGrouping over input 1, either the partial groups by all keys of the
// rows as they come (phase 1, on every unit) or, on one instance, the sets
// over the merged partial rows (2) or over the rows themselves (0). Keys
// group as the serial operator groups them.
class GroupingEj : public DataEj {
 public:
  GroupingEj(const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs, int producers, int chain_num,
             GroupingCore* chains, uint32_t slots, int phase, const EjeLocal& l, const HashGrouping* op);
  void execute(char* ws) override;

  int32_t phase;
  int32_t key_num;
  int32_t aggr_num;
  Aggre** aggrs;
  int32_t chain_num;
  GroupingCore* chains;
  uint32_t slot_num;
  EjeLocal local_plan;
  const HashGrouping* op;
};

// One instance of a parallel index join: the driving rows arrive on input 2
// routed by the hash of their hash keys and a copy of the plan's IndexJoin
// gathers them in batches of 10,000, each beginning the index scan once
// with the batch's keys. Only the inner and right forms (the driving rows
// kept) are built; the others would return an index row once per instance.
class IdxJoinEj : public DataEj {
 public:
  IdxJoinEj(const EjeArgs& a, int key_num, Eval** key_exprs, int hash_num, Eval** index_hash, Eval* join_cond,
            JType type, int producers, const EjeLocal& l, const IndexJoin* op);
  void execute(char* ws) override;

  JType join_type;
  int32_t key_num;
  int32_t hash_num;
  Eval** key_exprs;  // carried: the operator's copy computes them
  Eval** index_hash;
  EjeLocal local_plan;
  const IndexJoin* op;
};

// One instance of a parallel index sublink, a copy of the plan's IndexLink.
// Reverse (outer-batched): the outer rows arrive on input 1 and the
// subquery's plan runs here with each batch's keys. Normal
// (subquery-batched): the subquery child's rows arrive on input 2 routed
// by their key columns, so every outer row the keys of an instance find
// pairs only there; the outer index scan runs here and the operator
// remembers the rows it decided, so none comes twice across batches.
class IdxLinkEj : public DataEj {
 public:
  IdxLinkEj(const EjeArgs& a, int producers, int reverse, const EjeLocal& l, const IndexLink* op);
  void execute(char* ws) override;

  int32_t reverse;
  EjeLocal local_plan;
  const IndexLink* op;
};

// Fills g_eje_ops (called by register_eje).
void register_eje_kinds();
