// Procedure: a compiled routine or block as the procedural runtime runs it.
// It owns copies of the unit's code, constants, position and variable tables
// and access list, made in its memory context: the compiler's arrays live in
// the thread's context and die with it. Once made it is read-only and may
// be run by several sessions at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pl/compile/pl_compiler.h"

struct List;
struct MemCtx;
struct PLPackage;
struct ProcDef;
struct QVDBObj;
struct TType;

// The cached records (stored routines, packages, object types) whose code
// a unit's own code or plans reach by address: each is held by one
// reference until the unit is freed, so none goes while the unit may still
// call into it.
struct UnitLinks {
  QVDBObj* self = nullptr;  // the record these belong to: never held by itself
  std::mutex lock;          // plans made while the unit runs add links
  std::vector<QVDBObj*> held;
};

// A formal parameter as a call sees it. `type` is the descriptor the
// compiler resolved: a built-in one is global; a composite one is made in
// the compiling thread's context, so an owner that keeps the routine past
// the request must keep its own copy.
struct PlParam {
  const char* name;
  TType* type;
  int32_t typmod;
  int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
};

enum : int32_t { PL_LANG_PLSQL = 0, PL_LANG_TSQL = 1 };
enum : int32_t { PL_RIGHTS_DEFINER = 1, PL_RIGHTS_INVOKER = 2 };

struct Procedure {
  int32_t obj_id;
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  char* name;          // null for a block
  int32_t obj_kind;
  uint8_t valid;
  int32_t* code;
  int32_t code_len;    // words
  int32_t entry;       // ip of the routine's header word
  char* consts;
  int32_t const_len;
  int32_t language;    // PL_LANG_*
  TType* ret_type;     // null for a procedure
  int32_t ret_typmod;
  int32_t rights;      // PL_RIGHTS_*
  List* access;        // AuthChk* leaves and trees the unit needs
  int32_t pos_num;
  CodeSrcPos* pos;     // sorted by first ip
  int32_t var_num;
  PlVarInfo* vars;
  int32_t param_num;
  PlParam* params;
  PLPackage* package;  // null for a stand-alone routine
  List* plans;         // plans its statements cached
  QVDBObj* holder;     // the cached record it lives in; null for a block
  UnitLinks* links;    // the records its code and plans reach; may be null
};

// Compiles `def` (parsed from `text`) into a Procedure allocated in `mem`.
// Raises 597 at level 3, with the compile errors queued in the thread for
// the reply, when any was queued; errors raised by the compiler pass on.
Procedure* make_procedure(MemCtx* mem, ProcDef* def, const char* text);

// References on a cached unit record, by its kind (stored routine, package
// or object type); the last release frees it.
void hold_unit(QVDBObj* o);
void drop_unit(QVDBObj* o);

// Holds o in `links` (once; never the record itself).
void link_unit(UnitLinks* links, QVDBObj* o);
// Lets every held record go.
void unlink_all(UnitLinks* links);
// The thread's links being collected (a compile or a plan under way); null
// when none.
UnitLinks* link_sink();
// While it lives, units opened by name are held by `links`.
class LinkSink {
 public:
  explicit LinkSink(UnitLinks* links);
  ~LinkSink();
  LinkSink(const LinkSink&) = delete;
  LinkSink& operator=(const LinkSink&) = delete;

 private:
  UnitLinks* saved_;
};

// Live cached unit records (stored routines and packages) of this node,
// for the tests of their lifetime.
int64_t live_unit_records();
