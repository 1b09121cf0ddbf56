// Access paths of a query block: one node kind per way of reading or joining
// relations (tags 301-313), each with its estimated rows and two-part cost.
// The path search builds them; the operator-tree builder reads them.
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"

struct Index;

enum : NodeTag {
  T_ScanPath = 301,
  T_NestJoinPath = 302,
  T_HashJoinPath = 304,
  T_IdxJoinPath = 305,
  T_SubQryPath = 307,
  T_SubJoinPath = 308,
  T_HashSublkPath = 309,
  T_IdxSublkPath = 310,
  T_SetOpPath = 311,
  T_WithScanPath = 313,
};

struct Path {
  NodeTag tag;
  BitMask rels;
  BitMask used;
  Expr* join_cond;
  Expr* filter;
  List* exports;  // Expr*
  double startup;
  double run;
  double rows;
};

// Scan kinds of a ScanPath with keys.
enum ScanKind : int32_t { SK_BTREE = 0, SK_RTREE = 1, SK_FULLTEXT = 2, SK_BITMAP = 3, SK_BTREE_UNION = 4 };

// A sequential scan has no index, keys or tid_keys.
struct ScanPath : Path {
  RTable* rel;
  int32_t scan_kind;
  Index* index;
  void* keys;       // BKey, KeySet, RKey, FtKey; kind 4: List of keys
  List* tid_keys;   // Expr*: TID scan
  List* parti_restrains;
  List* subparti_restrains;
};

struct NestJoinPath : Path {
  int32_t join_type;
  Path* outer;
  Path* inner;
};

struct HashJoinPath : Path {
  int32_t join_type;
  Path* probe;
  Path* build;
  List* probe_keys;
  List* build_keys;
};

struct IdxJoinPath : Path {
  int32_t join_type;
  ScanPath* inner;
  Path* outer;
  Index* index;
  void* key;  // BKey
  List* inner_keys;
  List* outer_keys;
};

struct SubQryPath : Path {
  Relation* rel;  // RSubQry, or the arm of a set operation
  Path* sub;
};

struct SubJoinPath : Path {
  Path* join;
  RSubJoin* rel;
};

struct HashSublkPath : Path {
  Path* outer;
  ExprSubLink* sublink;
};

struct IdxSublkPath : Path {
  Path* outer;
  ExprSubLink* sublink;
  int32_t variant;
  Index* index;
  void* key;  // BKey
};

struct SetOpPath : Path {
  RSetOp* setop;
  Path* left;
  Path* right;
};

struct WithScanPath : Path {
  RWithRef* rel;
};
