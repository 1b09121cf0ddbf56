// Wire forms of evaluation trees, index key bounds and window groups, in
// call bodies (message form) and in pipe streams (pipe form), and the ship
// table that links the operators and sublinks of one body to the objects
// rebuilt from it.
//
// Every node travels as i16 tag, i16 result type and its kind's fields,
// children depth first; tag 0 is an absent subtree. The kinds with a form
// of their own are those of QV_EVAL_WIRE_KINDS below, each described once
// (clu_eval_wire.cpp) for the writer and the reader alike. Other kinds (and
// calls without arguments, uncorrelated sublinks, NEW and OLD columns) are
// computed at send time and travel as constants (tag 920); the reader
// refuses a tag outside the list. The message form counts lists in 16 bits
// and carries values as the body primitives do; the pipe form carries
// full-length values, 32-bit IN-list counts and CLOB contents, and sends
// sublinks and ROWNUM as values.
//
// Readers allocate from curr_mem(); a reader that fails frees what it built
// of the tree and leaves the ship table as it found it. Every refusal is
// 1138 (level 3). Trees are walked to a bounded depth (the stack guard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "types/qvvar.h"
#include "types/ttype.h"

// The expression kinds with a form of their own: tag, what the node is.
#define QV_EVAL_WIRE_KINDS(X)                          \
  X(EV_FIELD, "table column")                          \
  X(EV_IDX_KEY, "index key column")                    \
  X(EV_PRIOR_COL, "PRIOR column")                      \
  X(EV_LTREE_COL, "column of a hierarchy row")         \
  X(EV_CB_ROOT, "CONNECT_BY_ROOT")                     \
  X(EV_CB_PATH, "SYS_CONNECT_BY_PATH")                 \
  X(EV_SCAN_DATA, "column of a shipped operator's row") \
  X(EV_SIDE_DATA, "column of a row slot")              \
  X(EV_FUNCALL, "built-in function call")              \
  X(EV_CAST, "cast")                                   \
  X(EV_OPER, "operator")                               \
  X(EV_ISNUL, "IS NULL")                               \
  X(EV_NOTNUL, "IS NOT NULL")                          \
  X(EV_AND, "AND")                                     \
  X(EV_OR, "OR")                                       \
  X(EV_NOT, "NOT")                                     \
  X(EV_MAX, "greater of two")                          \
  X(EV_MIN, "lesser of two")                           \
  X(EV_LEAST, "LEAST")                                 \
  X(EV_GREATEST, "GREATEST")                           \
  X(EV_ROWNUM, "ROWNUM")                               \
  X(EV_SUBLINK, "correlated sublink")                  \
  X(EV_SUBLK_REF, "column of a sublink's row")         \
  X(EV_CASE, "CASE")                                   \
  X(EV_NVL, "NVL")                                     \
  X(EV_CONST, "constant")                              \
  X(EV_IN, "IN list")                                  \
  X(EV_VIN, "row IN list")                             \
  X(EV_GROUPING, "GROUPING")                           \
  X(EV_GROUPING_ID, "GROUPING_ID")

struct Eval;
struct IKey;
struct WindGrp;
struct Scan;
struct RpcPipe;
struct MemCtx;
class BodyWriter;
class BodyReader;

// Most operators and sublinks one body ships.
constexpr int SHIP_MAX = 128;

// ---- The ship table (one per thread).
// The owner of a body resets it before the first write or read and releases
// it after the last. Reading a reference to an entry not yet rebuilt records
// the field; registering the entry fills every recorded field.
void ship_reset();
// Fails (1138) when a reference read into the body still waits for its
// object, then clears the table. Call after the last read of a body.
void ship_finish_read();
// Clears the table (also after a failed read: the waiting fields belong to
// trees that are being freed).
void ship_release();
// The next index, recording obj there (writers). 1138 past SHIP_MAX.
int ship_take(void* obj);
// The index of obj, -1 when it is not in the table.
int ship_find(const void* obj);
// Readers: the entry at index takes obj and fills its waiting fields. 1138
// for an index outside the table or taken twice.
void ship_register(int index, void* obj);
// Readers: *field gets the object of index now, or when it is registered.
void ship_ref(int index, void** field);
// The ship table's scope in a test or a call handler: reset on entry,
// released on exit.
struct ShipScope {
  ShipScope() { ship_reset(); }
  ~ShipScope() { ship_release(); }
  ShipScope(const ShipScope&) = delete;
  ShipScope& operator=(const ShipScope&) = delete;
};

// The outermost reader of a body item: what the read allocated is freed and
// the ship table put back unless keep() is called. Nested readers share it.
struct ReadTrack;
class WireReadGuard {
 public:
  WireReadGuard();
  ~WireReadGuard();
  void keep() { kept_ = true; }
  WireReadGuard(const WireReadGuard&) = delete;
  WireReadGuard& operator=(const WireReadGuard&) = delete;

 private:
  bool outer_;
  bool kept_ = false;
  std::unique_ptr<ReadTrack> t_;
};

// The compare routine of a type id: the descriptor of a built-in type below
// 48, REFCUR's for 1008; 1138 for any other or a type that cannot compare.
CmpFn wire_cmp_of(int type);

// ---- Streams the forms write to and read from.
enum WireForm : uint8_t { WIRE_MSG = 0, WIRE_PIPE = 1 };

struct WireOut {
  WireForm form;
  bool as_values;          // pipe form: rows of operators outside the table as values
  char* ws;                // the sender's workspace for values computed at send time
  BodyWriter* body;        // message form
  // pipe form: the stream (rpc_send over a pipe, or a buffer)
  void (*send)(void* to, const void* bytes, size_t n);
  void* to;
  // A copy (wire_copy): what would travel as a value computed now, or as a
  // row slot, cannot be copied (245).
  bool copy = false;

  void fixed(const void* v, int width);
  void i1(uint8_t v) { fixed(&v, 1); }
  void i2(int16_t v) { fixed(&v, 2); }
  void i4(int32_t v) { fixed(&v, 4); }
  void u4(uint32_t v) { fixed(&v, 4); }
  void raw(const void* bytes, size_t n);
  // Message form: u16 length and the bytes; 1138 above 65,535.
  void block(const void* bytes, uint32_t n);
  // A value in the form's value layout; a CLOB handle in the pipe form is
  // followed by its characters.
  void value(const QVVar* v, int type);
};

struct WireIn {
  WireForm form;
  BodyReader* body;
  void (*recv)(void* from, void* out, size_t n);
  void* from;

  void fixed(void* out, int width);
  uint8_t i1() { uint8_t v; fixed(&v, 1); return v; }
  int16_t i2() { int16_t v; fixed(&v, 2); return v; }
  int32_t i4() { int32_t v; fixed(&v, 4); return v; }
  uint32_t u4() { uint32_t v; fixed(&v, 4); return v; }
  void raw(void* out, size_t n);
  // A message-form data block in a new block of curr_mem(); null for 0.
  void* block(uint32_t* n);
  // A value read into v (v's old contents not released); data in curr_mem().
  void value(QVVar* v, int type);
};

// The forms over any stream.
void wire_put_eval(WireOut& out, Eval* e);
Eval* wire_get_eval(WireIn& in);
void wire_put_ikey(WireOut& out, IKey* key);
void wire_put_ikeys(WireOut& out, IKey* low, IKey* high, int count);
int wire_get_ikeys(WireIn& in, IKey*& low, IKey*& high);
void wire_put_wingrp(WireOut& out, WindGrp* g);
void wire_get_wingrp(WireIn& in, WindGrp& g);

// ---- Message form (single-node and multi-node call bodies).
void msg_put_eval(char* ws, BodyWriter& w, Eval* e);
Eval* msg_get_eval(BodyReader& r);
void msg_put_ikey(char* ws, BodyWriter& w, IKey* key);
void msg_put_ikeys(char* ws, BodyWriter& w, IKey* low, IKey* high, int count);
// The count; both arrays allocated only when it is not 0 (the outputs are
// left untouched otherwise).
int msg_get_ikeys(BodyReader& r, IKey*& low, IKey*& high);
void msg_put_wingrp(char* ws, BodyWriter& w, WindGrp* g);
void msg_get_wingrp(BodyReader& r, WindGrp& g);

// ---- Pipe form. Both ends call these in the order of the service's
// other stream contents.
void rpc_send_eval(char* ws, RpcPipe* p, Eval* e, bool as_values);
Eval* rpc_read_eval(RpcPipe* p);

// ---- Copies: what put writes in the pipe form goes into a buffer and get
// reads it back with mem current, so that the copy shares no node with
// what was written. Columns of map->from's row (a shipped operator) name
// map->to's in the copy; a column of any other operator, and a kind
// without a form of its own, cannot be copied (245).
struct DupMap {
  const Scan* from;
  Scan* to;
};
void wire_copy(MemCtx* mem, const DupMap* map, void (*put)(WireOut& o, void* arg), void (*get)(WireIn& in, void* arg),
               void* arg);
// A copy of e in mem; null only for null.
Eval* dup_eval(MemCtx* mem, Eval* e, const DupMap* map = nullptr);

// Message form writers and readers bound to a body (the plan form uses
// them too).
WireOut wire_msg_out(char* ws, BodyWriter& w);
WireIn wire_msg_in(BodyReader& r);
