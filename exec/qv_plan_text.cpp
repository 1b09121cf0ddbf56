// The EXPLAIN line of each operator kind: the kind's name, then plan step,
// flag byte, estimated cost and rows, then the names the kind refers to.
// The misspelled heads of the id-only forms are part of the output format.
#include <cstdarg>
#include <cstdio>

#include "exec/func_t_scan.h"
#include "exec/remote_scan.h"
#include "exec/vt_scan.h"
#include "query/scan.h"
#include "server/stack_guard.h"
#include "server/xvector.h"
#include "storage/heap_table.h"

namespace {

// One operator line is built in a work area of this size.
constexpr int LINE_BUF = 1024;
// The argument order is fixed: two ints, then two doubles. Costs and row counts are rounded to
// whole numbers, so step 3, flag 1, cost 12.6 and 100 rows give "[(3 1) cost=13,result_num=100]".
constexpr const char* HEAD = "[(%d %d) cost=%.0f,result_num=%.0f]";

// Appends one formatted piece to the line. The arguments are variadic, so their types must match
// the format exactly, and a null pointer must not reach a %s; the callers test or replace such
// names first.
void add_fmt(XString& out, const char* fmt, ...) {
  char buf[LINE_BUF];
  va_list ap;
  va_start(ap, fmt);
  // A longer piece is cut to 1023 characters plus the terminator. The limit holds for each call,
  // not for the whole line, because every call formats into its own buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += buf;
}

// "<kind>[(step flag) cost=..,result_num=..]"
void add_head(XString& out, const Scan* s, const char* kind) {
  out += kind;
  add_fmt(out, HEAD, static_cast<int>(s->step), static_cast<int>(s->side), s->cost, s->result_num);
}

// Returns how many entries of kids were filled. With a null child the array is left untouched, so
// entries past the returned count hold nothing usable.
int one_child(Scan* kids[2], Scan* child) {
  kids[0] = child;
  return child ? 1 : 0;
}

// Packs the inputs that exist to the front: with first null and second set, second lands in
// kids[0] and the result is 1. An entry's position therefore tells its side only when 2 is
// returned.
int two_children(Scan* kids[2], Scan* first, Scan* second) {
  int n = 0;
  if (first) kids[n++] = first;
  if (second) kids[n++] = second;
  return n;
}

// The outer-join words after a join's name; has_full: the kind prints type 2.
const char* join_kind(JType type, bool has_full) {
  switch (type) {
    case JT_LEFT: return " Left Outer";
    // Without has_full a full join yields the empty string, the same text as the default case.
    case JT_FULL: return has_full ? " Full Outer" : "";
    case JT_RIGHT: return " Right Outer";
    default: return "";
  }
}

}  // namespace

// Finds the entry by pointer identity, not by name. The result is never null: an unknown entry and
// an entry without a name both give the empty string, so it can go straight into a %s.
const char* PlanNames::with_name(const WithQry* w) const {
  for (int i = 0; i < num; ++i)
    if (withs[i] == w) return names[i] ? names[i] : "";
  return "";
}

// The default for kinds without a line of their own: nothing is written and no children are
// reported.
int Scan::plan_line(XString&, const PlanNames&, Scan*[2]) const { return 0; }

int SeqScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  check_stack();
  add_head(out, this, "SeqScan");
  // A plan may keep only the table's ids, so the number stands in when the name is missing.
  if (table && table->name) add_fmt(out, "(table=%s)", table->name);
  else add_fmt(out, "(table_id=%d)", table_id);
  return 0;
}

int IotScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  // The head depends on whether the scan has key sets; the rest of the line is the same for both.
  add_head(out, this, key_sets > 0 ? "IotIdxScan" : "IotSeqScan");
  if (table && table->name) add_fmt(out, "(table=%s)", table->name);
  else add_fmt(out, "(table_id=%d)", table_id);
  return 0;
}

int BtIdxScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  // Both names are needed. If either is missing, the whole line falls back to ids, under a
  // different head.
  if (table && table->name && index && index->index_name) {
    add_head(out, this, "BtIdxScan");
    add_fmt(out, "(table=%s)(index=%s)", table->name, index->index_name);
  } else {
    add_head(out, this, "BtIdexScan");
    // The id of the attached index object takes precedence; the scan's own index_id is used only
    // when there is no object.
    add_fmt(out, "(tab_id=%d)(idx_id=%d)", table_id, index ? index->index_id : index_id);
  }
  return 0;
}

int BmpIdxScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "BitmapScan");
  if (table && table->name)
    add_fmt(out, "(table=%s)", table->name);
  else
    add_fmt(out, "(tab_id=%d)", table_id);
  return 0;
}

int FtIdxScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "FTIdxScan");
  // Names are printed only as a pair here too; one missing name turns both into ids.
  if (table && table->name && index && index->index_name)
    add_fmt(out, "(table=%s,index=%s)", table->name, index->index_name);
  else
    add_fmt(out, "(tab_id=%d,idx_id=%d)", table_id, index ? index->index_id : index_id);
  return 0;
}

int RtIdxScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "RtdxScan");
  if (table && table->name && index && index->index_name)
    add_fmt(out, "(table=%s,index=%s)", table->name, index->index_name);
  else
    add_fmt(out, "(tab_id=%d,idx_id=%d)", table_id, index ? index->index_id : index_id);
  return 0;
}

int FuncTScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "FuncTScan");
  return 0;
}

int RemoteScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "RemoteScan");
  // A missing remote name prints as "(table=)".
  add_fmt(out, "(table=%s)", remote_name ? remote_name : "");
  return 0;
}

int TidScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  add_head(out, this, "TidScan");
  if (table && table->name) add_fmt(out, "(table=%s)", table->name);
  else add_fmt(out, "(table_id=%d)", table_id);
  return 0;
}

int WithRef::plan_line(XString& out, const PlanNames& names, Scan*[2]) const {
  add_head(out, this, "WithRef");
  // A reference not found in names still prints, as "(WithQry=)".
  add_fmt(out, "(WithQry=%s)", names.with_name(with));
  return 0;
}

int NestJoin::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "NestJoin");
  return two_children(kids, outer, inner);
}

int HashJoin::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  char name[40];
  // The longest result, "HashJoin Right Outer", takes 20 characters plus the terminator, well
  // within the 40 bytes.
  snprintf(name, sizeof name, "HashJoin%s", join_kind(join_type, true));
  add_head(out, this, name);
  return two_children(kids, outer, inner);
}

// The join type is not printed for this kind.
int MergeJoin::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "MergeJoin");
  return two_children(kids, outer, inner);
}

int IndexJoin::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  char name[40];
  // Passing false means a full join prints as plain "IndexJoin".
  snprintf(name, sizeof name, "IndexJoin%s", join_kind(join_type, false));
  add_head(out, this, name);
  // The driving input is the outer side, the index side the inner one.
  return two_children(kids, driving, index_side);
}

int SetOper::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  // The all flag changes the name only for a union; any operation other than union or intersect
  // prints as "Except".
  const char* name = op == SETOP_UNION ? (all ? "Union All" : "Union")
                     : op == SETOP_INTERSECT ? "Intersect"
                                             : "Except";
  add_head(out, this, name);
  return two_children(kids, left, right);
}

int SubQry::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "SubQuery");
  return one_child(kids, child);
}

int HashLink::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  out += "HashLink";
  // HEAD cannot be reused because dir stands inside the closing bracket.
  add_fmt(out, "[(%d %d) cost=%.0f,result_num=%.0f,dir=%d]", static_cast<int>(step), static_cast<int>(side), cost,
          result_num, swapped);
  return two_children(kids, outer, inner);
}

int IndexLink::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  out += "IndexLink";
  // Same layout as HashLink, but dir carries batch_side here.
  add_fmt(out, "[(%d %d) cost=%.0f,result_num=%.0f,dir=%d]", static_cast<int>(step), static_cast<int>(side), cost,
          result_num, batch_side);
  return two_children(kids, outer, subquery);
}

int SortGroup::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "SortGroup");
  return one_child(kids, child);
}

int HashGroup::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "HashGroup");
  return one_child(kids, child);
}

int HashGrouping::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  // Prints the same head as HashGroup, so the text alone does not tell the two kinds apart.
  add_head(out, this, "HashGroup");
  return one_child(kids, child);
}

int Aggr::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "Aggr");
  return one_child(kids, child);
}

int OrderBy::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "Sort");
  // A limit of zero or less prints nothing; a limit of 10 adds "(top=10)".
  if (top_n > 0) add_fmt(out, "(top=%lld)", static_cast<long long>(top_n));
  return one_child(kids, child);
}

int Distinct::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  add_head(out, this, "Distinct");
  return one_child(kids, child);
}

int VTScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  // No step, cost or row count follows this name.
  out += "VTScan";
  return 0;
}

int Window::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  // The trailing blanks are part of the text, and no bracketed head follows.
  out += "Window  ";
  return one_child(kids, child);
}

int LevelTree::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  out += "ConnectBy  ";
  return one_child(kids, child);
}

int EjCollector::plan_line(XString& out, const PlanNames&, Scan* kids[2]) const {
  out += "EjCollector ";
  return one_child(kids, child);
}
