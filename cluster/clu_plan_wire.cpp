// Wire form of operator subtrees (see clu_plan_wire.h).
//
// Each shipped operator has one form record, PlanForm<tag>: its fields()
// names the wire fields in their order once, and the writer and the reader
// both run it, each with an Io of its own (PlanPut, PlanGet), so the two
// sides cannot disagree on a field's place or width. gather() fills the
// record from an operator; build() makes the operator from it with its
// constructor, after checking what only the whole record can tell.
#include "cluster/clu_plan_wire.h"

#include <cstring>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_tab_open.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eval_wire.h"
#include "exec/vt_scan.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "query/sublk_kind.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"

namespace {

// Raises the argument error for both directions, so an operator that cannot be written and a body
// that fails a check end alike. Being noreturn, it lets functions that return a value, such as
// index_of(), end on it.
[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

// The reader holds list counts to 1048576. The grouping forms add two such counts (key_num +
// aggr_num), and 2097152 at most still fits an int32_t.
constexpr int32_t PLAN_LIST_MAX = 1 << 20;
// Most aggregates (and their flags) of one grouping operator.
constexpr int32_t PLAN_AGGR_MAX = 256;

// ---- Field kinds of the form records

// A counted expression list: i32 n, then n expressions.
struct Exprs {
  // In the writer v points into the operator's own array; in the reader it is a new array, null
  // when n is 0.
  Eval** v = nullptr;
  int32_t n = 0;
};
// A counted list of expression pairs: i32 n, then n times (a, b).
struct Pairs {
  // Parallel arrays of the same length n. Which side a and b stand for is fixed by each form that
  // uses them, and both have the same type, so the compiler does not notice a swap.
  Eval** a = nullptr;
  Eval** b = nullptr;
  int32_t n = 0;
};
// Index key bound sets (the key bound form of clu_eval_wire.h).
struct Bounds {
  IKey* lo = nullptr;
  IKey* hi = nullptr;
  int32_t n = 0;
};
// A table by its ids: i32 database, i32 table.
struct TabRef {
  // The ids travel because a Table pointer means nothing on another node; build() opens the table
  // again from them.
  int32_t db = 0;
  int32_t id = 0;
};

// ---- The writer's Io

class PlanPut {
 public:
  // Each method has a twin of the same name in PlanGet, so one fields() template runs with either
  // class. Here the parameters are const references, as the record is only read; there they are
  // plain references that the reader fills.
  explicit PlanPut(WireOut& o) : o_(o) {}
  void i1(const uint8_t& v) { o_.i1(v); }
  void i4(const int32_t& v) { o_.i4(v); }
  void u4(const uint32_t& v) { o_.u4(v); }
  void i8(const int64_t& v) { o_.fixed(&v, 8); }
  void f8(const double& v) { o_.fixed(&v, 8); }
  // Puts the same bytes on the wire as i4(). It has a name of its own so that the reader can check
  // the number as a list length.
  void count(const int32_t& n) { o_.i4(n); }
  void table(const TabRef& t) {
    o_.i4(t.db);
    o_.i4(t.id);
  }
  // A child goes through the whole of wire_put_plan(), so it gets its own head and its own place
  // in the ship table.
  void plan(Scan* const& s) { wire_put_plan(o_, s); }
  void expr(Eval* const& e) { wire_put_eval(o_, e); }
  // Writes no count. The form must have put the number, or the counts it is summed from, on the
  // wire before.
  void exprs_n(Eval** const& v, int32_t n) {
    for (int32_t i = 0; i < n; i++) wire_put_eval(o_, v[i]);
  }
  void exprs(const Exprs& l) {
    o_.i4(l.n);
    exprs_n(l.v, l.n);
  }
  void pairs(const Pairs& p) {
    o_.i4(p.n);
    for (int32_t i = 0; i < p.n; i++) {
      wire_put_eval(o_, p.a[i]);
      wire_put_eval(o_, p.b[i]);
    }
  }
  void bounds(const Bounds& b) { wire_put_ikeys(o_, b.lo, b.hi, b.n); }
  // Bound sets an operator of this kind never has: always written empty.
  void no_bounds() { wire_put_ikeys(o_, nullptr, nullptr, 0); }
  void ints(const std::vector<int32_t>& v) {
    o_.i4(static_cast<int32_t>(v.size()));
    for (int32_t x : v) o_.i4(x);
  }
  // i32 n and n row positions of 8 bytes.
  void positions(int64_t* const& p, const int32_t& n) {
    o_.i4(n);
    o_.raw(p, static_cast<size_t>(n) * 8);
  }
  // A block of n 4-byte records; optional: an absent array travels as an
  // empty block.
  template <class T>
  void block4(T* const& p, int32_t n, bool optional) {
    // The length is computed as n times 4, so an element type of another size would be cut short
    // or read past its end.
    static_assert(sizeof(T) == 4);
    // The block carries its own byte length, which is how the reader tells an absent optional
    // array from a full one: 3 entries travel as 12 bytes, an absent array as 0.
    o_.block(p, optional && !p ? 0 : static_cast<uint32_t>(n) * 4);
  }
  // A block of 4-byte records whose count the reader checks once it knows it.
  template <class T>
  void any_block4(T* const& p, const uint32_t& bytes) {
    static_assert(sizeof(T) == 4);
    // A null array overrides the given length. A set operation without column types therefore
    // sends 0 bytes, although its gather() computed col_num times 4.
    o_.block(p, p ? bytes : 0);
  }
  // The aggregates' numbers as a block of n i32.
  void aggrs(Aggre** const& a, int32_t n) {
    // The number stands for the Aggre pointer, which is valid in this process only. The numbers
    // are collected in a fixed array on the stack, so the check of n has to come before the loop.
    // A null entry goes out as 0, which the reader refuses because its numbers start at 1.
    int32_t nums[PLAN_AGGR_MAX];
    if (n > PLAN_AGGR_MAX) refuse();
    for (int32_t i = 0; i < n; i++) nums[i] = a[i] ? a[i]->number : 0;
    o_.block(nums, static_cast<uint32_t>(n) * 4);
  }
  // n flags as a block of n bytes; an absent array is all false.
  void flags(bool* const& f, int32_t n) {
    // An absent array is written out in full as n zero bytes, unlike an optional block, so the
    // reader can insist on exactly n bytes. The array is on the stack, hence the limit before the
    // loop.
    uint8_t b[PLAN_AGGR_MAX];
    if (n > PLAN_AGGR_MAX) refuse();
    for (int32_t i = 0; i < n; i++) b[i] = f && f[i] ? 1 : 0;
    o_.block(b, static_cast<uint32_t>(n));
  }
  // n window groups, each in its own wire form.
  void groups(WindGrp* const& g, int32_t n) {
    for (int32_t i = 0; i < n; i++) wire_put_wingrp(o_, &g[i]);
  }
  // n chains of grouping sets: per chain i32 sort key count m, a block of
  // m i32 key numbers, i32 level count l, a block of l i32 prefixes.
  void chains(GroupingCore* const& c, int32_t n) {
    // Each count goes out twice, as an i32 and as the length of the block after it, and the reader
    // refuses the chain when the two disagree.
    for (int32_t i = 0; i < n; i++) {
      o_.i4(c[i].sort_key_num);
      o_.block(c[i].sort_keys, static_cast<uint32_t>(c[i].sort_key_num) * 4);
      o_.i4(c[i].level_num);
      o_.block(c[i].prefix, static_cast<uint32_t>(c[i].level_num) * 4);
    }
  }
  // n sort key items: i32 column, i32 direction, i32 type, byte NULL order.
  void items(CmpItem* const& k, int32_t n) {
    // Takes the keys as an array and does not follow next, so a form whose keys are chained must
    // copy them into an array first, as the sort form does. The comparison function and the next
    // link stay behind; the reader makes them anew.
    for (int32_t i = 0; i < n; i++) {
      o_.i4(k[i].column);
      o_.i4(k[i].direction);
      o_.i4(k[i].type_id);
      o_.i1(k[i].nulls_first);
    }
  }

 private:
  WireOut& o_;
};

// ---- The reader's Io: what it reads it checks, and it allocates with
// tracking, so a failed read frees what it built.

// The comparison functions of n key types; null when there are no types.
CmpFn* cmps_of(const TypeID* types, int32_t n) {
  // Functions are addresses of one process, so they do not travel and are looked up from the type
  // ids here. The null result covers an optional type block that came in empty.
  if (!types || n <= 0) return nullptr;
  auto* cmps = static_cast<CmpFn*>(wire_alloc0(sizeof(CmpFn) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) cmps[i] = wire_cmp_of(types[i]);
  return cmps;
}

template <class T>
T* alloc_n(int32_t n) {
  // An empty list becomes a null pointer, not an empty allocation; the B-tree form counts on this
  // to leave set_indexes null. n must not be negative, since the cast to size_t would turn it into
  // a huge size.
  return n ? static_cast<T*>(wire_alloc0(sizeof(T) * static_cast<size_t>(n))) : nullptr;
}

// The methods store straight into the record's fields, so a value just read can size the next one.
// For this reason fields() must name a count before anything that is counted by it.
class PlanGet {
 public:
  explicit PlanGet(WireIn& in) : in_(in) {}
  void i1(uint8_t& v) { v = in_.i1(); }
  void i4(int32_t& v) { v = in_.i4(); }
  void u4(uint32_t& v) { v = in_.u4(); }
  void i8(int64_t& v) { in_.fixed(&v, 8); }
  void f8(double& v) { in_.fixed(&v, 8); }
  // A list count; in a body every entry takes at least two bytes, so a
  // count the rest of the body cannot hold is refused before anything is
  // allocated for it.
  void count(int32_t& n) {
    n = in_.i4();
    if (n < 0 || n > PLAN_LIST_MAX) refuse();
    // With 100 bytes left in the body a count of 50 passes and 51 is refused. The test is made for
    // WIRE_MSG only; for other forms the fixed limit above is what holds.
    if (in_.form == WIRE_MSG && static_cast<size_t>(n) * 2 > in_.body->left()) refuse();
  }
  void table(TabRef& t) {
    t.db = in_.i4();
    t.id = in_.i4();
  }
  // Children are read through wire_get_plan(), so each one opens and keeps a read guard of its own
  // inside its parent's.
  void plan(Scan*& s) { s = wire_get_plan(in_); }
  void expr(Eval*& e) { e = wire_get_eval(in_); }
  // n must have been read with count() before, as it sizes the allocation.
  void exprs_n(Eval**& v, int32_t n) {
    v = alloc_n<Eval*>(n);
    for (int32_t i = 0; i < n; i++) v[i] = wire_get_eval(in_);
  }
  void exprs(Exprs& l) {
    count(l.n);
    exprs_n(l.v, l.n);
  }
  void pairs(Pairs& p) {
    count(p.n);
    p.a = alloc_n<Eval*>(p.n);
    p.b = alloc_n<Eval*>(p.n);
    for (int32_t i = 0; i < p.n; i++) {
      p.a[i] = wire_get_eval(in_);
      p.b[i] = wire_get_eval(in_);
    }
  }
  void bounds(Bounds& b) { b.n = wire_get_ikeys(in_, b.lo, b.hi); }
  // The bounds still take their place on the wire, so they are read even though nothing is kept. A
  // set that is not empty is refused, because the operator could not honour it and would return
  // rows outside the bounds.
  void no_bounds() {
    IKey *lo = nullptr, *hi = nullptr;
    if (wire_get_ikeys(in_, lo, hi) != 0) refuse();
  }
  void ints(std::vector<int32_t>& v) {
    int32_t n;
    count(n);
    v.resize(static_cast<size_t>(n));
    for (int32_t& x : v) x = in_.i4();
  }
  void positions(int64_t*& p, int32_t& n) {
    count(n);
    p = static_cast<int64_t*>(wire_alloc0(static_cast<size_t>(n) * 8));
    in_.raw(p, static_cast<size_t>(n) * 8);
  }
  template <class T>
  void block4(T*& p, int32_t n, bool optional) {
    // The byte length must agree with the count read earlier: n = 3 needs 12 bytes. An optional
    // block may also have 0 bytes, whatever n is.
    uint32_t got = 0;
    p = static_cast<T*>(in_.block(&got));
    if (got != static_cast<uint32_t>(n) * 4 && !(optional && got == 0)) refuse();
  }
  template <class T>
  void any_block4(T*& p, uint32_t& bytes) {
    // The length is handed on unchecked because the number it must match arrives later on the
    // wire. The form's build() has to compare it.
    p = static_cast<T*>(in_.block(&bytes));
  }
  void aggrs(Aggre**& a, int32_t n) {
    int32_t* nums = nullptr;
    block4(nums, n, false);
    a = alloc_n<Aggre*>(n);
    for (int32_t i = 0; i < n; i++) {
      // Valid numbers run from 1 to buildin_aggr_count(). The test stands before the lookup, so
      // get_aggregate() is not asked for a number outside that range.
      if (nums[i] < 1 || nums[i] > buildin_aggr_count()) refuse();
      a[i] = get_aggregate(nums[i]);
    }
  }
  void flags(bool*& f, int32_t n) {
    uint32_t got = 0;
    // The bytes are turned into bools one by one. Using the block as a bool array directly would
    // be undefined for a byte other than 0 or 1; here any other value counts as true.
    auto* b = static_cast<uint8_t*>(in_.block(&got));
    if (got != static_cast<uint32_t>(n)) refuse();
    f = alloc_n<bool>(n);
    for (int32_t i = 0; i < n; i++) f[i] = b[i] != 0;
  }
  void groups(WindGrp*& g, int32_t n) {
    g = alloc_n<WindGrp>(n);
    for (int32_t i = 0; i < n; i++) wire_get_wingrp(in_, g[i]);
  }
  void chains(GroupingCore*& c, int32_t n) {
    // Checks only that blocks and counts agree. The ranges of the key numbers and prefixes are
    // tested later by check_grouping_chains(), which build() calls before it makes the operator.
    c = alloc_n<GroupingCore>(n);
    for (int32_t i = 0; i < n; i++) {
      count(c[i].sort_key_num);
      block4(c[i].sort_keys, c[i].sort_key_num, false);
      count(c[i].level_num);
      block4(c[i].prefix, c[i].level_num, false);
    }
  }
  void items(CmpItem*& k, int32_t n) {
    k = alloc_n<CmpItem>(n);
    for (int32_t i = 0; i < n; i++) {
      k[i].column = in_.i4();
      k[i].direction = in_.i4();
      k[i].type_id = static_cast<TypeID>(in_.i4());
      k[i].nulls_first = in_.i1();
      // The comparison is derived from the type just read, so this line must follow the one that
      // sets type_id.
      k[i].compare = wire_cmp_of(k[i].type_id);
      // The items can be used both as an array and as a chain. With n = 3 the links run from item
      // 0 to 1 to 2 and end in null. The sort operator needs the chain, as its constructor gets no
      // key count.
      k[i].next = i + 1 < n ? &k[i + 1] : nullptr;
    }
  }

 private:
  WireIn& in_;
};

// ---- What build() needs

template <class T, class... A>
T* make(A... args) {
  // The operator is tracked as soon as it exists, so that it is freed with the rest when a later
  // step of the same read raises.
  T* s = new_scan<T>(curr_mem(), args...);
  wire_track(s);
  return s;
}

Table* open_tab(const TabRef& r) {
  // The lock is LOCK_IS even when the form's lock flag is set; that flag only goes to the
  // operator's constructor. A table that cannot be opened becomes a refusal, so callers use the
  // result without a null test.
  Table* t = open_table(r.db, r.id, LOCK_IS);
  if (!t) refuse();
  return t;
}

// The table's index of that id and kind (0 B-tree, 2 full-text).
Index* index_of(Table* t, int32_t id, int32_t kind = 0) {
  // Both id and kind must match. An id that names an index of another kind is refused and does not
  // reach a scan that could not read it.
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_id == id && x->index_type == kind) return x;
  }
  refuse();
}

JType join_type_of(int32_t v) {
  // The number comes from the wire, so its range is tested before it becomes an enum. The test
  // counts on the join types lying in one run from JT_INNER to JT_RIGHT; a type added outside that
  // run would be refused.
  if (v < JT_INNER || v > JT_RIGHT) refuse();
  return static_cast<JType>(v);
}

TabRef tab_of(const TabScan* t) { return TabRef{t->db_id, t->table_id}; }

// A sublink join's kind and comparison.
void check_link(int32_t kind, int32_t op) {
  // Both ends of each range are allowed, so ROP_NONE passes and a link may come without a
  // comparison.
  if (kind < SUBLK_EXISTS || kind > SUBLK_MATCH || op < ROP_NONE || op > ROP_NE) refuse();
}

// A link's attribute word from its two wire fields.
int link_attr(uint8_t flag, int32_t low) { return (flag ? 65536 : 0) | (low & 0xFF); }

// ---- The form records, one per shipped operator

template <int Tag>
struct PlanForm;

template <>
struct PlanForm<ST_SEQ_SCAN> {
  using Op = SeqScan;
  TabRef tab;
  Exprs targets;
  Bounds parti, subparti;
  Eval *filter = nullptr, *post = nullptr;
  uint8_t lock = 0;

  // The order of these calls is the wire layout. Moving, adding or dropping one keeps writer and
  // reader of one build in step, but a node running another build would read the fields after it
  // wrongly.
  template <class Io>
  void fields(Io& io) {
    io.table(tab);
    io.exprs(targets);
    io.bounds(parti);
    io.bounds(subparti);
    io.expr(filter);
    io.expr(post);
    io.i1(lock);
  }
  // A shallow copy: the record borrows the operator's arrays and frees nothing, so the operator
  // must stay alive until fields() has written them.
  void gather(Op* t) {
    tab = tab_of(t);
    targets = {t->targets, t->col_num};
    parti = {t->parti_lows, t->parti_highs, t->parti_num};
    subparti = {t->subparti_lows, t->subparti_highs, t->subparti_num};
    filter = t->filter;
    post = t->post_filter;
    lock = t->lock_rows;
  }
  // Runs when the record has been read to its end, so the table is opened only for a form that
  // arrived whole. step and side come from the operator's head, not from the form.
  Scan* build(uint16_t step, uint8_t side) {
    return make<SeqScan>(open_tab(tab), targets.v, int{targets.n}, parti.lo, parti.hi, int{parti.n}, subparti.lo,
                         subparti.hi, int{subparti.n}, filter, post, lock != 0, step, side);
  }
};

template <>
struct PlanForm<ST_BTIDX_SCAN> {
  using Op = BtIdxScan;
  TabRef tab;
  int32_t index = 0;
  Exprs targets;
  Bounds keys;
  Eval *index_filter = nullptr, *filter = nullptr, *post = nullptr;
  uint8_t lock = 0;
  // A union over several indexes names each key set's index; empty otherwise.
  std::vector<int32_t> set_indexes;

  template <class Io>
  void fields(Io& io) {
    io.table(tab);
    io.i4(index);
    io.exprs(targets);
    // These two empty sets stand where the sequential scan has its partition and subpartition
    // bounds. Dropping them would change the layout.
    io.no_bounds();
    io.no_bounds();
    io.bounds(keys);
    io.expr(index_filter);
    io.expr(filter);
    io.expr(post);
    io.i1(lock);
    io.ints(set_indexes);
  }
  void gather(Op* t) {
    tab = tab_of(t);
    index = t->index ? t->index->index_id : 0;
    targets = {t->targets, t->col_num};
    keys = {t->lows, t->highs, t->key_sets};
    index_filter = t->index_filter;
    filter = t->filter;
    post = t->post_filter;
    lock = t->lock_rows;
    // One id goes out per key set, in the order of the key sets. Without a set_indexes array the
    // loop does not start and the list stays empty.
    for (int i = 0; t->set_indexes && i < t->key_sets; i++) set_indexes.push_back(t->set_indexes[i]->index_id);
  }
  // step and side are not used here; get_plan() stores them in the finished operator, whatever its
  // kind.
  Scan* build(uint16_t, uint8_t) {
    Table* t = open_tab(tab);
    Index* x = index_of(t, index);
    auto sets = static_cast<int32_t>(set_indexes.size());
    // There is either no list or one index for each key set, because set_indexes is indexed by key
    // set. With 3 key sets, 0 or 3 ids pass and 2 are refused.
    if (sets && sets != keys.n) refuse();
    auto** per_set = alloc_n<Index*>(sets);
    // Looked up in the table opened above, so an id of some other table's index is refused.
    for (int32_t i = 0; i < sets; i++) per_set[i] = index_of(t, set_indexes[static_cast<size_t>(i)]);
    auto* b = make<BtIdxScan>(x, targets.v, int{targets.n}, keys.lo, keys.hi, int{keys.n}, index_filter, filter, post,
                              lock != 0, false);
    // The constructor has no parameter for these, so they are set afterwards. The pointer is null
    // when the scan uses a single index, the same state gather() tests for.
    b->set_indexes = per_set;
    return b;
  }
};

template <>
struct PlanForm<ST_FTIDX_SCAN> {
  using Op = FtIdxScan;
  TabRef tab;
  int32_t index = 0;
  Exprs targets;
  Eval *pattern = nullptr, *filter = nullptr, *post = nullptr;
  uint8_t lock = 0;

  template <class Io>
  void fields(Io& io) {
    io.table(tab);
    io.i4(index);
    io.exprs(targets);
    io.no_bounds();
    io.no_bounds();
    io.expr(pattern);
    io.expr(filter);
    io.expr(post);
    io.i1(lock);
  }
  void gather(Op* t) {
    tab = tab_of(t);
    index = t->index ? t->index->index_id : 0;
    targets = {t->targets, t->col_num};
    pattern = t->pattern;
    filter = t->filter;
    post = t->post_filter;
    lock = t->lock_rows;
  }
  Scan* build(uint16_t, uint8_t) {
    // Kind 2 makes the lookup accept full-text indexes only; a B-tree index with the same id would
    // be refused.
    Index* x = index_of(open_tab(tab), index, 2);
    return make<FtIdxScan>(x, targets.v, int{targets.n}, pattern, filter, post, lock != 0);
  }
};

// Scans of an index-organised table; the range form adds its key bounds.
template <bool Range>
struct IotForm {
  using Op = IotScan;
  TabRef tab;
  Exprs targets;
  Bounds keys;
  Eval *filter = nullptr, *post = nullptr;
  uint8_t lock = 0;

  template <class Io>
  void fields(Io& io) {
    io.table(tab);
    io.exprs(targets);
    io.no_bounds();
    io.no_bounds();
    // Range is a template constant, so the sequential form has no place for key bounds on the wire
    // at all. Its keys stay empty, and build() passes null arrays and a count of 0.
    if (Range) io.bounds(keys);
    io.expr(filter);
    io.expr(post);
    io.i1(lock);
  }
  void gather(Op* t) {
    tab = tab_of(t);
    targets = {t->targets, t->col_num};
    if (Range) keys = {t->lows, t->highs, t->key_sets};
    filter = t->filter;
    post = t->post_filter;
    lock = t->lock_rows;
  }
  Scan* build(uint16_t step, uint8_t side) {
    Table* t = open_tab(tab);
    // The table must really be index-organised. The range form also needs at least one key set:
    // both forms share one constructor, and an empty key list is what the sequential form passes.
    if (!t->iot_index || (Range && keys.n == 0)) refuse();
    return make<IotScan>(t, targets.v, int{targets.n}, keys.lo, keys.hi, int{keys.n}, filter, post, lock != 0, step,
                         side);
  }
};
// Both tags make the same operator class. The tag decides whether bounds travel and whether
// build() insists on them.
template <>
struct PlanForm<ST_IOT_SEQ_SCAN> : IotForm<false> {};
template <>
struct PlanForm<ST_IOT_IDX_SCAN> : IotForm<true> {};

template <>
struct PlanForm<ST_TID_SCAN> {
  using Op = TidScan;
  TabRef tab;
  Exprs targets;
  int64_t* positions = nullptr;
  int32_t position_num = 0;
  Eval *filter = nullptr, *post = nullptr;
  uint8_t lock = 0;

  template <class Io>
  void fields(Io& io) {
    io.table(tab);
    io.exprs(targets);
    // Count and array are read in one call, and the count is checked before the array is
    // allocated.
    io.positions(positions, position_num);
    io.expr(filter);
    io.expr(post);
    io.i1(lock);
  }
  void gather(Op* t) {
    tab = tab_of(t);
    targets = {t->targets, t->col_num};
    positions = t->positions;
    position_num = t->position_num;
    filter = t->filter;
    post = t->post_filter;
    lock = t->lock_rows;
  }
  Scan* build(uint16_t, uint8_t) {
    return make<TidScan>(open_tab(tab), targets.v, int{targets.n}, static_cast<const int64_t*>(positions),
                         int{position_num}, filter, post, lock != 0);
  }
};

template <>
struct PlanForm<ST_VT_SCAN> {
  using Op = VTScan;
  int32_t table_id = 0;
  uint8_t here_only = 0;
  Exprs targets;
  Eval* filter = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i4(table_id);
    io.i1(here_only);
    io.exprs(targets);
    io.expr(filter);
  }
  void gather(Op* v) {
    table_id = v->table_id;
    here_only = v->here_only;
    targets = {v->targets, v->col_num};
    filter = v->filter;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // This table is not opened, so nothing later would notice an unknown id, and it is tested
    // here. here_only is stored as the byte it came in, hence the test that it is 0 or 1.
    if (!vtab_id_known(table_id) || here_only > 1) refuse();
    auto* v = make<VTScan>(static_cast<Table*>(nullptr), targets.v, int{targets.n}, filter, step, side);
    // The constructor gets no Table to take the ids from, so both are set by hand. The database id
    // is not on the wire; it is 1 for every scan of this kind.
    v->db_id = 1;
    v->table_id = table_id;
    v->here_only = here_only;
    return v;
  }
};

template <>
struct PlanForm<ST_NEST_JOIN> {
  using Op = NestJoin;
  int32_t type = 0;
  uint8_t materialised = 0;
  Scan *outer = nullptr, *inner = nullptr;
  Exprs targets;
  Eval *cond = nullptr, *filter = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i4(type);
    io.i1(materialised);
    io.plan(outer);
    io.plan(inner);
    io.exprs(targets);
    io.expr(cond);
    io.expr(filter);
  }
  void gather(Op* j) {
    type = j->join_type;
    materialised = j->materialised;
    outer = j->outer;
    inner = j->inner;
    targets = {j->targets, j->col_num};
    cond = j->join_cond;
    filter = j->filter;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // join_type_of() refuses a bad type while the arguments are evaluated, so no join is made with
    // it. The children have been read by then and are tracked.
    return make<NestJoin>(int{targets.n}, targets.v, outer, inner, cond, filter, join_type_of(type),
                          materialised != 0, step, side);
  }
};

template <>
struct PlanForm<ST_HASH_JOIN> {
  using Op = HashJoin;
  int32_t type = 0;
  Scan *outer = nullptr, *inner = nullptr;
  Pairs keys;  // (outer key, inner key)
  Exprs targets;
  Eval *cond = nullptr, *filter = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i4(type);
    io.plan(outer);
    io.plan(inner);
    io.pairs(keys);
    io.exprs(targets);
    io.expr(cond);
    io.expr(filter);
  }
  void gather(Op* j) {
    type = j->join_type;
    outer = j->outer;
    inner = j->inner;
    // The outer keys are side a here and in build(). Exchanging them in one place would still
    // compile but would evaluate each key on the wrong child's rows.
    keys = {j->outer_keys, j->inner_keys, j->key_num};
    targets = {j->targets, j->col_num};
    cond = j->join_cond;
    filter = j->filter;
  }
  Scan* build(uint16_t step, uint8_t side) {
    return make<HashJoin>(int{targets.n}, targets.v, outer, inner, int{keys.n}, keys.a, keys.b, cond, filter,
                          join_type_of(type), step, side);
  }
};

template <>
struct PlanForm<ST_IDX_JOIN> {
  using Op = IndexJoin;
  int32_t type = 0;
  Scan *index_side = nullptr, *driving = nullptr;
  Exprs keys;
  Pairs hash;  // (index side, driving side)
  Exprs targets;
  Eval *cond = nullptr, *filter = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i4(type);
    io.plan(index_side);
    io.plan(driving);
    io.exprs(keys);
    io.pairs(hash);
    io.exprs(targets);
    io.expr(cond);
    io.expr(filter);
  }
  void gather(Op* j) {
    type = j->join_type;
    index_side = j->index_side;
    driving = j->driving;
    keys = {j->key_exprs, j->key_num};
    hash = {j->index_hash, j->driving_hash, j->hash_num};
    targets = {j->targets, j->col_num};
    cond = j->join_cond;
    filter = j->filter;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // The constructor wants a BtIdxScan, and the static_cast below checks nothing. This test of
    // the child's tag is what makes the cast valid.
    if (index_side->node_tag != ST_BTIDX_SCAN) refuse();
    return make<IndexJoin>(int{targets.n}, targets.v, static_cast<BtIdxScan*>(index_side), driving, int{keys.n},
                           keys.v, int{hash.n}, hash.a, hash.b, cond, filter, join_type_of(type), step, side);
  }
};

template <>
struct PlanForm<ST_SET_OPER> {
  using Op = SetOper;
  int32_t op = 0;
  uint8_t all = 0;
  TypeID* types = nullptr;
  uint32_t type_bytes = 0;
  Scan *left = nullptr, *right = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i4(op);
    io.i1(all);
    // The types come before the children, when the reader does not know the column count yet. That
    // is why their length is kept in type_bytes and compared only in build().
    io.any_block4(types, type_bytes);
    io.plan(left);
    io.plan(right);
  }
  void gather(Op* u) {
    op = u->op;
    all = u->all;
    types = u->col_types;
    type_bytes = static_cast<uint32_t>(u->col_num) * 4;
    left = u->left;
    right = u->right;
  }
  Scan* build(uint16_t step, uint8_t side) {
    if (op < SETOP_UNION || op > SETOP_EXCEPT) refuse();
    // The left child exists now and gives the column count: with 4 columns the block must have 16
    // bytes, or 0 when no types were sent.
    if (type_bytes != 0 && type_bytes != static_cast<uint32_t>(left->col_num) * 4) refuse();
    // The length decides, not the pointer, so an empty block becomes a null array whatever the
    // reader was handed for it.
    return make<SetOper>(left, right, static_cast<SetOpT>(op), all != 0, type_bytes ? types : nullptr, step, side);
  }
};

// Points every ROWNUM of a received tree at the operator whose rows it
// counts.
void bind_rownum(Eval* e, Scan* op) {
  traver_check_eval(
      e,
      [](Eval* n, void* s, void*) -> int8_t {
        // The ejector is a pointer to an operator and so cannot travel; it is set again here. The
        // lambda captures nothing, so that it can be passed as a plain function, and gets the
        // operator as its argument.
        if (n->tag == EV_EJ_ROWNUM) static_cast<EjRownum*>(n)->ejector = s;
        return -1;
      },
      op, nullptr);
}

template <>
struct PlanForm<ST_SUB_QRY> {
  using Op = SubQry;
  Scan* child = nullptr;
  Exprs targets;
  Eval *filter = nullptr, *stop = nullptr;
  uint8_t single_instance = 0;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(targets);
    io.expr(filter);
    io.expr(stop);
    io.i1(single_instance);
  }
  void gather(Op* q) {
    child = q->child;
    targets = {q->targets, q->col_num};
    filter = q->filter;
    stop = q->stop_cond;
    single_instance = q->single_instance;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // The operator has to be made first, as its address is what the ROWNUM nodes are pointed at
    // below.
    auto* q = make<SubQry>(int{targets.n}, targets.v, child, filter, stop, step, side);
    q->single_instance = single_instance;
    // Its ROWNUM counts the rows of this subquery, wherever it runs.
    for (int32_t i = 0; i < targets.n; i++) bind_rownum(targets.v[i], q);
    // Any expression tree of this form may hold a ROWNUM. A tree added to the form later needs the
    // same call, or its ROWNUM would not be bound to this operator.
    bind_rownum(filter, q);
    bind_rownum(stop, q);
    return q;
  }
};

// Hash and index sublink joins share their sublink's fields.
struct LinkKeys {
  Exprs left;
  int32_t* col_map = nullptr;
  TypeID* types = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.exprs(left);
    // Both arrays have one entry per left expression, so left must be read first. Each may be
    // missing on its own, and an absent one comes in as 0 bytes.
    io.block4(col_map, left.n, true);
    io.block4(types, left.n, true);
  }
  // Gives null when no types were sent, so the operator gets types and comparisons together or
  // neither.
  CmpFn* cmps() const { return cmps_of(types, left.n); }
};

template <>
struct PlanForm<ST_HASH_LINK> {
  using Op = HashLink;
  int32_t kind = 0, op = 0;
  Scan *outer = nullptr, *inner = nullptr;
  LinkKeys link;
  Exprs keys;
  Eval *filter = nullptr, *residual = nullptr;
  int32_t attr_low = 0, mode = 0;
  // Decided by the planner's estimates, which do not travel.
  uint8_t attr_flag = 0;
  uint8_t not_in = 0;
  int32_t swapped = 0;

  template <class Io>
  void fields(Io& io) {
    io.i4(kind);
    io.i4(op);
    io.plan(outer);
    io.plan(inner);
    link.fields(io);
    // The keys follow the link's fields here but come before them in the index sublink form, so
    // the two layouts are not interchangeable.
    io.exprs(keys);
    io.expr(filter);
    io.expr(residual);
    io.i4(attr_low);
    io.i4(mode);
    io.i1(attr_flag);
    io.i1(not_in);
    io.i4(swapped);
  }
  void gather(Op* h) {
    kind = h->kind;
    op = h->op;
    outer = h->outer;
    inner = h->inner;
    link.left = {h->left, h->left_num};
    link.col_map = h->col_map;
    link.types = h->type_ids;
    keys = {h->key_evals, h->key_num};
    filter = h->filter;
    residual = h->residual;
    attr_low = h->attr_low;
    mode = h->mode_byte;
    attr_flag = h->attr_flag;
    not_in = h->not_in;
    swapped = h->swapped;
  }
  Scan* build(uint16_t step, uint8_t side) {
    check_link(kind, op);
    // link_attr() packs the two attribute fields into one word: flag 1 with low 5 gives 65536 + 5
    // = 65541, and flag 0 gives 5. Bits of attr_low above the lowest byte are dropped.
    auto* h = make<HashLink>(int{kind}, int{op}, outer, inner, int{link.left.n}, link.left.v, link.col_map, link.types,
                             link.cmps(), int{keys.n}, keys.v, filter, residual, link_attr(attr_flag, attr_low),
                             int{mode}, not_in != 0, step, side);
    // Not a constructor argument, so it must be carried over by hand; otherwise the copy would
    // keep the constructor's value instead of the sender's.
    h->swapped = swapped;
    return h;
  }
};

template <>
struct PlanForm<ST_IDX_LINK> {
  using Op = IndexLink;
  int32_t kind = 0, op = 0;
  Scan *outer = nullptr, *subquery = nullptr;
  Exprs keys;
  LinkKeys link;
  Exprs hash;
  Eval* residual = nullptr;
  int32_t attr_low = 0, mode = 0, batch_side = 0;
  uint8_t attr_flag = 0;

  template <class Io>
  void fields(Io& io) {
    io.i4(kind);
    io.i4(op);
    io.plan(outer);
    io.plan(subquery);
    io.exprs(keys);
    link.fields(io);
    io.exprs(hash);
    io.expr(residual);
    io.i4(attr_low);
    io.i4(mode);
    io.i4(batch_side);
    io.i1(attr_flag);
  }
  void gather(Op* l) {
    kind = l->kind;
    op = l->op;
    outer = l->outer;
    subquery = l->subquery;
    keys = {l->key_exprs, l->key_num};
    link.left = {l->left, l->left_num};
    link.col_map = l->col_map;
    link.types = l->left_types;
    hash = {l->outer_hash, l->hash_num};
    residual = l->residual;
    attr_low = l->attr_low;
    mode = l->mode_byte;
    batch_side = l->batch_side;
    attr_flag = l->attr_flag;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // Runs before the constructor, so that no operator is made with a kind or comparison outside
    // the enums.
    check_link(kind, op);
    return make<IndexLink>(int{kind}, int{op}, outer, subquery, int{keys.n}, keys.v, int{link.left.n}, link.left.v,
                           link.col_map, link.types, link.cmps(), int{hash.n}, hash.v, residual,
                           link_attr(attr_flag, attr_low), int{mode}, int{batch_side}, step, side);
  }
};

template <>
struct PlanForm<ST_LEVEL_TREE> {
  using Op = LevelTree;
  Scan* child = nullptr;
  Exprs stored;
  Pairs keys;  // (PRIOR key, child key)
  Eval *connect_by = nullptr, *start_with = nullptr, *further = nullptr;
  Exprs targets;
  uint8_t nocycle = 0;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(stored);
    io.pairs(keys);
    io.expr(connect_by);
    io.expr(start_with);
    io.expr(further);
    io.exprs(targets);
    io.i1(nocycle);
  }
  void gather(Op* l) {
    child = l->child;
    stored = {l->stored, l->stored_num};
    // Side a is the PRIOR key and side b the child key, and build() passes them in the same order.
    // A swap would compile and match parent and child the wrong way round.
    keys = {l->prior_keys, l->child_keys, l->key_num};
    connect_by = l->connect_by;
    start_with = l->start_with;
    further = l->further;
    targets = {l->targets, l->col_num};
    nocycle = l->nocycle;
  }
  Scan* build(uint16_t step, uint8_t side) {
    return make<LevelTree>(child, stored.v, int{stored.n}, keys.a, keys.b, int{keys.n}, connect_by, start_with,
                           further, targets.v, int{targets.n}, nocycle != 0, step, side);
  }
};

template <>
struct PlanForm<ST_WINDOW> {
  using Op = Window;
  Scan* child = nullptr;
  Exprs in_exprs;
  int32_t grp_num = 0;
  WindGrp* grps = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(in_exprs);
    // Read with count(), since the number sizes the array of groups that the next call allocates.
    io.count(grp_num);
    io.groups(grps, grp_num);
  }
  void gather(Op* w) {
    child = w->child;
    in_exprs = {w->in_exprs, w->in_num};
    grp_num = w->grp_num;
    grps = w->grps;
  }
  Scan* build(uint16_t step, uint8_t side) {
    return make<Window>(child, int{in_exprs.n}, in_exprs.v, int{grp_num}, grps, step, side);
  }
};

// A WITH reference reads its item by the item's step, which its ejector's
// request carries: the shipped copy has no item of its own and is never run.
template <>
struct PlanForm<ST_WITH_REF> {
  using Op = WithRef;
  Exprs targets;
  Eval* filter = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.exprs(targets);
    io.expr(filter);
  }
  void gather(Op* r) {
    targets = {r->targets, r->col_num};
    filter = r->filter;
  }
  Scan* build(uint16_t step, uint8_t side) {
    return make<WithRef>(int{targets.n}, targets.v, static_cast<WithQry*>(nullptr), filter, step, side);
  }
};

template <>
struct PlanForm<ST_SORT_GROUP> {
  using Op = SortGroup;
  Scan* child = nullptr;
  int32_t key_num = 0, aggr_num = 0;
  Eval** columns = nullptr;  // key_num + aggr_num
  CmpItem* keys = nullptr;
  Aggre** aggrs = nullptr;
  bool* distinct = nullptr;
  double result_num = 0;
  Eval* having = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.count(key_num);
    io.count(aggr_num);
    // One list holds the expressions of keys and aggregates together: 2 keys and 3 aggregates make
    // 5. Both counts have to be on the wire before it.
    io.exprs_n(columns, key_num + aggr_num);
    io.items(keys, key_num);
    io.aggrs(aggrs, aggr_num);
    io.flags(distinct, aggr_num);
    io.f8(result_num);
    io.expr(having);
  }
  void gather(Op* g) {
    child = g->child;
    key_num = g->key_num;
    aggr_num = g->aggr_num;
    columns = g->columns;
    keys = g->keys;
    aggrs = g->aggrs;
    distinct = g->distinct;
    result_num = g->result_num;
    having = g->having;
  }
  Scan* build(uint16_t step, uint8_t side) {
    auto* g = make<SortGroup>(child, int{key_num}, int{aggr_num}, columns, keys, aggrs, distinct, result_num, step,
                              side);
    // The constructor does not take HAVING, so it is attached afterwards. Without this line the
    // shipped operator would return groups the original filters out.
    g->having = having;
    return g;
  }
};

// The fields hash grouping and grouping sets share, in the same places
// around those only grouping sets have.
struct GroupFields {
  Scan* child = nullptr;
  int32_t key_num = 0, aggr_num = 0;
  Eval** exprs = nullptr;  // key_num + aggr_num
  TypeID* key_types = nullptr;
  Aggre** aggrs = nullptr;
  double result_num = 0;
  Eval* having = nullptr;

  template <class Io>
  void head(Io& io) {
    io.plan(child);
    io.count(key_num);
    io.count(aggr_num);
    io.exprs_n(exprs, key_num + aggr_num);
    // Not optional, unlike the types of a sublink: the block must have exactly 4 bytes per key.
    io.block4(key_types, key_num, false);
    io.aggrs(aggrs, aggr_num);
  }
  template <class Io>
  void tail(Io& io) {
    io.f8(result_num);
    io.expr(having);
  }
  // A template because the two grouping operators are separate types whose shared members have the
  // same names.
  template <class G>
  void gather_group(G* g) {
    child = g->child;
    key_num = g->key_num;
    aggr_num = g->aggr_num;
    exprs = g->exprs;
    key_types = g->key_types;
    aggrs = g->aggrs;
    result_num = g->result_num;
    having = g->having;
  }
};

template <>
struct PlanForm<ST_HASH_GROUP> : GroupFields {
  using Op = HashGroup;

  template <class Io>
  void fields(Io& io) {
    head(io);
    tail(io);
  }
  void gather(Op* g) { gather_group(g); }
  Scan* build(uint16_t step, uint8_t side) {
    // The comparisons are derived from the key types on this side, so they fit the types that came
    // over the wire.
    auto* g = make<HashGroup>(child, int{key_num}, int{aggr_num}, exprs, key_types, cmps_of(key_types, key_num),
                              result_num, aggrs, step, side);
    g->having = having;
    return g;
  }
};

template <>
struct PlanForm<PLAN_TAG_GROUPING_SETS> : GroupFields {
  using Op = HashGrouping;
  bool* distinct = nullptr;
  int32_t chain_num = 0;
  GroupingCore* chains = nullptr;

  template <class Io>
  void fields(Io& io) {
    head(io);
    // The flags and chains stand between head() and tail(). aggr_num is already read by head(),
    // and flags() needs it.
    io.flags(distinct, aggr_num);
    io.count(chain_num);
    io.chains(chains, chain_num);
    tail(io);
  }
  void gather(Op* g) {
    gather_group(g);
    // The record's pointer is not const because the reader's flags() has to set it. The writer
    // only reads through it.
    distinct = const_cast<bool*>(g->distinct);
    chain_num = g->chain_num;
    chains = g->chains;
  }
  Scan* build(uint16_t step, uint8_t side) {
    if (key_num > HASH_GROUPING_KEYS_MAX) refuse();
    // Must come before the constructor. Until then only the block lengths have been checked, and a
    // key number may still lie outside the keys.
    check_grouping_chains(chains, chain_num, key_num);
    auto* g = make<HashGrouping>(child, int{key_num}, int{aggr_num}, exprs, key_types, cmps_of(key_types, key_num),
                                 result_num, aggrs, int{chain_num}, chains, step, side);
    // The writer sends an absent array as zeros, so an array with no flag set is turned back into
    // null here. The flags {0, 0, 0} give null, {0, 1, 0} keep the array.
    bool any = false;
    for (int32_t i = 0; i < aggr_num; i++) any = any || distinct[i];
    g->distinct = any ? distinct : nullptr;
    g->having = having;
    return g;
  }
};

template <>
struct PlanForm<ST_AGGR> {
  using Op = Aggr;
  Scan* child = nullptr;
  int32_t aggr_num = 0;
  Aggre** aggrs = nullptr;
  Eval** args = nullptr;
  bool* distinct = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.count(aggr_num);
    io.aggrs(aggrs, aggr_num);
    // There is one argument per aggregate and no key columns, so aggr_num alone gives the length.
    io.exprs_n(args, aggr_num);
    io.flags(distinct, aggr_num);
  }
  void gather(Op* a) {
    child = a->child;
    aggr_num = a->aggr_num;
    aggrs = a->aggrs;
    args = a->args;
    distinct = a->distinct;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // The flags are passed on as an array even when none is set, unlike in the grouping sets form.
    // The array is null only when there are no aggregates.
    return make<Aggr>(child, args, int{aggr_num}, aggrs, distinct, step, side);
  }
};

template <>
struct PlanForm<ST_ORDER_BY> {
  using Op = OrderBy;
  Scan* child = nullptr;
  Exprs columns;
  int32_t key_num = 0;
  CmpItem* keys = nullptr;
  int32_t ties_limit = 0;
  uint8_t distinct = 0, option = 0, marks = 0;
  int64_t top_n = 0;
  std::vector<CmpItem> key_list;  // the writer's copy of the chained keys

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(columns);
    io.count(key_num);
    io.items(keys, key_num);
    io.i4(ties_limit);
    io.i1(distinct);
    io.i1(option);
    io.i1(marks);
    io.i8(top_n);
  }
  void gather(Op* b) {
    child = b->child;
    columns = {b->columns, b->col_num};
    // The operator chains its keys and the writer wants an array and a count, so the chain is
    // copied. The copies' next pointers still lead to the original items, which does no harm
    // because items() does not use them.
    for (CmpItem* k = b->keys; k; k = k->next) key_list.push_back(*k);
    key_num = static_cast<int32_t>(key_list.size());
    // Taken after the loop, since push_back may move the storage. The pointer is good as long as
    // the record lives and key_list is not changed.
    keys = key_list.data();
    ties_limit = b->ties_limit;
    distinct = b->distinct;
    option = b->option;
    marks = b->marks;
    top_n = b->top_n;
  }
  Scan* build(uint16_t step, uint8_t side) {
    // No key count is passed; the number of keys follows from the next links that the reader's
    // items() set.
    auto* b = make<OrderBy>(child, int{columns.n}, columns.v, keys, int{ties_limit}, distinct != 0, option != 0,
                            marks != 0, step, side);
    // Not a constructor argument, so it is set on the finished operator.
    b->top_n = top_n;
    return b;
  }
};

template <>
struct PlanForm<ST_DISTINCT> {
  using Op = Distinct;
  Scan* child = nullptr;
  Exprs exprs;
  uint32_t slot_num = 0;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(exprs);
    io.u4(slot_num);
  }
  void gather(Op* d) {
    child = d->child;
    exprs = {d->exprs, d->col_num};
    slot_num = d->slot_num;
  }
  Scan* build(uint16_t step, uint8_t side) {
    return make<Distinct>(child, exprs.v, int{exprs.n}, slot_num, step, side);
  }
};

template <>
struct PlanForm<ST_EJ_COLLECTOR> {
  using Op = EjCollector;
  Scan* child = nullptr;
  Exprs targets;
  int32_t plan_wksp = 0;

  template <class Io>
  void fields(Io& io) {
    io.plan(child);
    io.exprs(targets);
    io.i4(plan_wksp);
  }
  void gather(Op* c) {
    child = c->child;
    targets = {c->targets, c->col_num};
    plan_wksp = c->plan_wksp;
  }
  Scan* build(uint16_t, uint8_t) {
    auto* c = make<EjCollector>(int{targets.n}, targets.v, child);
    // Set by hand, as the constructor takes only the columns and the child.
    c->plan_wksp = plan_wksp;
    return c;
  }
};

// ---- Both sides over the records

template <int Tag>
void put_fields(WireOut& o, Scan* s) {
  PlanForm<Tag> f;
  // The cast is unchecked, so Tag must fit the operator's real class. wire_put_plan() ensures this
  // by taking the tag from plan_wire_tag().
  f.gather(static_cast<typename PlanForm<Tag>::Op*>(s));
  PlanPut io(o);
  f.fields(io);
}

template <int Tag>
Scan* get_fields(WireIn& in, uint16_t step, uint8_t side) {
  PlanForm<Tag> f;
  PlanGet io(in);
  // The whole record is read before build() runs, so checks that compare fields with each other or
  // with a child find all of them set.
  f.fields(io);
  return f.build(step, side);
}

// Whether an operator of this node tag travels.
bool plan_kind_ships(int tag) {
  // The cases come from the same list of kinds as the writer's and the reader's switch, so the
  // three cannot differ. A kind added to that list without a PlanForm record does not compile.
  switch (tag) {
#define QV_SHIPS(tag, name) case tag:
    QV_PLAN_WIRE_KINDS(QV_SHIPS)
#undef QV_SHIPS
    return true;
    default:
      return false;
  }
}

// Every operator's head: i32 tag, i16 ship-table index, u16 1, u16 step,
// byte row slot.
constexpr uint16_t PLAN_HEAD_ONE = 1;

Scan* get_plan(WireIn& in) {
  // Children are read by recursion, so a deeply nested plan uses stack at every level; this runs
  // at each of them.
  check_stack();
  int32_t tag = in.i4();
  int index = in.i2();
  uint16_t one, step;
  // These two bytes are read only to reach the step behind them.
  in.fixed(&one, 2);
  in.fixed(&step, 2);
  uint8_t side = in.i1();
  (void)one;
  Scan* s = nullptr;
  switch (tag) {
#define QV_GET_KIND(tag, name) \
  case tag: s = get_fields<tag>(in, step, side); break;
    QV_PLAN_WIRE_KINDS(QV_GET_KIND)
#undef QV_GET_KIND
    default:
      refuse();
  }
  // Set here for every kind, because some build() functions, such as those of the index scans and
  // the collector, do not pass step and side on.
  s->step = step;
  s->side = side;
  // The sender's table index is used, not the order of arrival. The writer numbers a parent before
  // its children, while here the children are registered first, so counting along would give other
  // numbers.
  ship_register(index, s);
  return s;
}

}  // namespace

int plan_wire_tag(const Scan* s) {
  // Grouping sets are recognised by their class, whatever their node_tag says, and get a tag and
  // form of their own. s must not be null, as its node_tag is read; wire_put_plan() tests this
  // first.
  return dynamic_cast<const HashGrouping*>(s) ? PLAN_TAG_GROUPING_SETS : s->node_tag;
}

void check_grouping_chains(const GroupingCore* chains, int32_t chain_num, int32_t key_num) {
  // No chains at all is valid, with or without an array. A positive count needs one.
  if (chain_num < 0 || (chain_num > 0 && !chains)) refuse();
  for (int32_t i = 0; i < chain_num; i++) {
    const GroupingCore& c = chains[i];
    // With 3 keys a chain may sort by 0 to 3 of them and have 1 to 4 levels, as the prefix lengths
    // 0, 1, 2 and 3 are four different values. The arrays are tested for null before the loops
    // below read them.
    if (c.sort_key_num < 0 || c.sort_key_num > key_num || c.level_num < 1 || c.level_num > key_num + 1 ||
        (c.sort_key_num > 0 && !c.sort_keys) || !c.prefix)
      refuse();
    for (int32_t k = 0; k < c.sort_key_num; k++)
      if (c.sort_keys[k] < 0 || c.sort_keys[k] >= key_num) refuse();
    // A sort key is an index and stays below key_num, but a prefix is a length and may equal
    // sort_key_num. With 2 sort keys, prefixes 0, 1 and 2 pass and 3 is refused. Order and
    // repetition are not checked.
    for (int32_t l = 0; l < c.level_num; l++)
      if (c.prefix[l] < 0 || c.prefix[l] > c.sort_key_num) refuse();
  }
}

void wire_put_plan(WireOut& o, Scan* s) {
  check_stack();
  const int tag = s ? plan_wire_tag(s) : 0;
  // Decided before anything of this operator is written. A null operator has tag 0 and is refused
  // by the test of s; this also lets the switch below do without a default.
  if (!s || !plan_kind_ships(tag)) refuse();
  o.i4(tag);
  // Taken already when the body's writer placed the plan first.
  int idx = ship_find(s);
  // An operator already in the table keeps its index; taking a second one would give it two
  // numbers. The index travels in 16 bits.
  o.i2(static_cast<int16_t>(idx >= 0 ? idx : ship_take(s)));
  o.fixed(&PLAN_HEAD_ONE, 2);
  o.fixed(&s->step, 2);
  o.i1(s->side);
  switch (tag) {
#define QV_PUT_KIND(tag, name) \
  case tag: return put_fields<tag>(o, s);
    QV_PLAN_WIRE_KINDS(QV_PUT_KIND)
#undef QV_PUT_KIND
  }
}

Scan* wire_get_plan(WireIn& in) {
  // keep() comes last on purpose: if get_plan() raises, it is not reached, and the guard still
  // owns what was built so far.
  WireReadGuard g;
  Scan* s = get_plan(in);
  g.keep();
  return s;
}

Scan* dup_plan(MemCtx* mem, Scan* s) {
  // The copy is made by writing the plan and reading it back, so it follows the rules of the wire:
  // an operator kind that does not ship is refused, and what the forms leave out is missing in the
  // copy. Arg carries source and result, because the lambdas capture nothing.
  struct Arg {
    Scan* from;
    Scan* to;
  } a{s, nullptr};
  wire_copy(
      mem, nullptr, [](WireOut& o, void* p) { wire_put_plan(o, static_cast<Arg*>(p)->from); },
      [](WireIn& in, void* p) { static_cast<Arg*>(p)->to = wire_get_plan(in); }, &a);
  return a.to;
}

void msg_put_plan(char* ws, BodyWriter& w, Scan* root) {
  WireOut o = wire_msg_out(ws, w);
  wire_put_plan(o, root);
}

// The operators are made in the memory context current at the call, so the caller must have the
// right one set before reading.
Scan* msg_get_plan(BodyReader& r) {
  WireIn in = wire_msg_in(r);
  return wire_get_plan(in);
}
