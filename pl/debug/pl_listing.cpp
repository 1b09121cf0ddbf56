// DISASSEMBLE: the instruction listing of a compiled unit, driven by the
// instruction table (pl_opcodes.h): each row's listing line, its operands
// printed by their kinds, and the walk following their jump targets.
#include "pl/debug/pl_listing.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_trigger.h"
#include "net/dispatch.h"
#include "net/var_reply.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/pl_nodes.h"
#include "pl/builtin/bldin.h"
#include "pl/compile/pl_consts.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_packages.h"
#include "pl/pl_routines.h"
#include "pl/procedure.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_trigger.h"
#include "storage/heap_table.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"
#include "types/decimal.h"
#include "types/ttype.h"

namespace {

// Working state of one listing, filled by walk_unit and handed by reference through push,
// list_handlers and walk_from. An instruction index moves from pending to seen, and its result
// lands twice: as text in lines, indexed by code position, and as a ListedInstr in decoded, in
// walking order. lines and seen have the same size, which bounds the walk together with code_len.
// The pointers are borrowed from p, so a Walk must not outlive the unit.
struct Walk {
  const Procedure* p;
  const int32_t* code;
  int32_t code_len;
  const char* consts;
  int32_t const_len;
  std::vector<std::string> lines;
  // An index may be queued twice before it is walked; walk_from drops the second one through seen.
  std::vector<int32_t> pending;  // start indexes still to walk
  std::vector<uint8_t> seen;     // indexes walked (also those without a line)
  std::vector<ListedInstr> decoded;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Formats into a stack buffer first and falls back to the heap for long results. vsnprintf returns
// the full length without the zero byte, so 511 characters still fit buf, while 512 take the
// second pass.
std::string line_format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf has used up ap, so the argument list must be started afresh before it is
  // read again.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  // The extra byte held the terminating zero; dropping it makes size() equal to the text length.
  big.resize(static_cast<size_t>(n));
  return big;
}
#pragma GCC diagnostic pop

// The text of a constant whose bytes start at `at`, up to its zero byte and
// never past the constant area; empty for an offset outside it.
std::string const_text(const Walk& w, int64_t at) {
  if (at < 0 || at >= w.const_len || !w.consts) return std::string();
  // strnlen stops at the end of the area, so a text without a zero byte is cut there instead of
  // being read past it.
  return std::string(w.consts + at, strnlen(w.consts + at, static_cast<size_t>(w.const_len - at)));
}
// An operand's offset points at the constant's head, and the text begins PL_CONST_BYTES_AT further
// on. The sum is taken in 64 bits so that a huge offset cannot wrap back into the area.
std::string text_const(const Walk& w, int32_t off) {
  return off < 0 ? std::string() : const_text(w, int64_t{off} + PL_CONST_BYTES_AT);
}
std::string sql_const(const Walk& w, int32_t off) {
  return off < 0 ? std::string() : const_text(w, int64_t{off} + PL_SQL_TEXT_AT);
}

// Yields an empty text unless both the head and the digits it announces lie inside the constant
// area; buf starts out empty for that reason.
std::string numeric_const(const Walk& w, int32_t off) {
  char buf[128] = "";
  if (off >= 0 && int64_t{off} + PL_CONST_BYTES_AT <= w.const_len) {
    PlConstHead head;
    // The head is copied out, as an offset into a byte area promises no alignment for PlConstHead.
    memcpy(&head, w.consts + off, sizeof head);
    if (head.len > 0 && int64_t{off} + PL_CONST_BYTES_AT + head.len <= w.const_len)
      numeric2str(reinterpret_cast<const uint8_t*>(w.consts + off + PL_CONST_BYTES_AT), head.len, buf);
  }
  return buf;
}

// Queues an index for drain. One that is out of range or already walked is dropped silently, so
// callers pass operands on unchecked.
void push(Walk& w, int32_t at) {
  if (at >= 0 && at < w.code_len && at < static_cast<int32_t>(w.lines.size()) && !w.seen[static_cast<size_t>(at)])
    w.pending.push_back(at);
}

// The exception table at xp: its size line, one line per entry, each
// handler walked.
void list_extab(Walk& w, int32_t xp) {
  // Index 0 or below means the frame has no exception table.
  if (xp <= 0 || xp >= w.code_len || xp >= static_cast<int32_t>(w.lines.size())) return;
  int32_t n = w.code[xp];
  w.lines[static_cast<size_t>(xp)] = line_format("EXTAB: SIZE(%d)", n);
  for (int32_t k = 0; k < n; ++k) {
    // The entry index is computed in 64 bits and tested before the entry is read, so a size word
    // larger than the remaining code ends the loop early.
    int64_t at = pl_extab_entry_ip(xp, k);
    if (at + PL_EXTAB_ENTRY_WORDS > w.code_len || at >= static_cast<int64_t>(w.lines.size())) break;
    PlExTabEntry e = pl_extab_entry(w.code + xp, k);
    w.lines[static_cast<size_t>(at)] = line_format("WHEN EX %d THEN %d", e.error, e.handler);
    push(w, e.handler);
  }
}

// A frame's handlers: a TSQL unit's frame names its CATCH statements, any
// other unit's its exception table.
void list_handlers(Walk& w, int32_t xp) {
  // The same operand has two meanings: here it is the index of code to walk, below it is the index
  // of a table to decode. operand_fault makes the same distinction.
  if (w.p->language == PL_LANG_TSQL) {
    if (xp > 0) push(w, xp);
  } else {
    list_extab(w, xp);
  }
}

// The operand as its kind prints.
std::string operand_text(const Walk& w, PlKind kind, int64_t v) {
  auto i4 = static_cast<int32_t>(v);
  switch (kind) {
    // Three-valued: 1 prints TRUE, 0 prints FALSE and -1 prints UNKNOW.
    case PlKind::BOOL: return i4 > 0 ? "TRUE" : i4 == 0 ? "FALSE" : "UNKNOW";
    // The operand word holds the float's bits, not a number to convert, hence the memcpy in place
    // of a cast.
    case PlKind::FLOAT: {
      float f;
      memcpy(&f, &i4, 4);
      return line_format("%.6g", static_cast<double>(f));
    }
    case PlKind::LONG: return line_format("%ld", static_cast<long>(v));
    case PlKind::DOUBLE: {
      double d;
      memcpy(&d, &v, 8);
      return line_format("%.16g", d);
    }
    case PlKind::TEXT: return text_const(w, i4);
    case PlKind::NUMERIC: return numeric_const(w, i4);
    case PlKind::SQL: return sql_const(w, i4);
    // The operand is the callee's address; its name is printed, and a null callee or name gives an
    // empty text.
    case PlKind::PROC: {
      const auto* callee = reinterpret_cast<const Procedure*>(static_cast<intptr_t>(v));
      return callee && callee->name ? callee->name : "";
    }
    case PlKind::ENTRY: return pl_entry_name(v);
    // A plan operand is a pointer with no name to show, so its field simply vanishes from the
    // line.
    case PlKind::PLAN: return std::string();
    case PlKind::INT:
    case PlKind::SLOT:
    case PlKind::GLOBAL:
    case PlKind::TARGET:
    case PlKind::ROUTINE:
    case PlKind::EXTAB:
    case PlKind::TYPE: break;
  }
  return line_format("%d", i4);
}

// The listing row's line: each "{field}" replaced by that operand's text.
std::string render(const Walk& w, const PlOpInfo& row, std::span<const PlOperand> fields, const int64_t* values) {
  std::string out;
  for (const char* t = row.listing; *t;) {
    // A brace that is never closed is copied as plain text. With a field a of value 5, "X {a}"
    // becomes "X 5".
    const char* close = *t == '{' ? strchr(t, '}') : nullptr;
    if (!close) {
      out += *t++;
      continue;
    }
    std::string_view name(t + 1, static_cast<size_t>(close - t - 1));
    // A name that matches no field adds nothing, so a misspelt field in a listing row disappears
    // without an error.
    for (size_t k = 0; k < fields.size(); ++k)
      if (name == fields[k].name) out += operand_text(w, fields[k].kind, values[k]);
    t = close + 1;
  }
  return out;
}

// One straight run from `i`; jump targets are queued.
void walk_from(Walk& w, int32_t i) {
  const auto nlines = static_cast<int32_t>(w.lines.size());
  // The seen test ends loops in the code: a backward jump arrives at an index already walked and
  // the run stops there.
  while (i >= 0 && i < nlines && i < w.code_len && !w.seen[static_cast<size_t>(i)]) {
    w.seen[static_cast<size_t>(i)] = 1;
    int32_t op = w.code[i];
    // A word that is no opcode is stepped over singly, without a line; its index still counts as
    // seen.
    if (!pl_op_valid(op)) {
      ++i;
      continue;
    }
    const PlOpInfo& row = kPlOps[static_cast<size_t>(op)];
    const int words = pl_op_words(op);
    // With code_len 10, a three-word instruction at index 8 has two words left and ends the run
    // before its operands are read.
    if (words > w.code_len - i) return;  // a cut-off instruction
    std::span<const PlOperand> fields = pl_layout_fields(row.layout);
    int64_t values[PL_OP_MAX_WORDS] = {};
    int32_t next = i + words;
    for (size_t k = 0; k < fields.size() && k < std::size(values); ++k) {
      // Operand word 0 is the one right after the opcode, hence the 1 added to i.
      const int32_t* at = w.code + i + 1 + fields[k].word;
      // Two-word operands are copied bytewise because they may start at any 4-byte index; one-word
      // operands are sign-extended to 64 bits.
      if (pl_kind_words(fields[k].kind) == 2) memcpy(&values[k], at, 8);
      else values[k] = *at;
      auto v = static_cast<int32_t>(values[k]);
      // An unconditional jump continues this run at its target, so the words behind it are reached
      // only if something else leads there. Other instructions queue the target and carry on with
      // the next one.
      if (fields[k].kind == PlKind::TARGET) {
        if (row.flow == PlFlow::JUMP) next = v;
        else push(w, v);
      }
    }
    w.lines[static_cast<size_t>(i)] = render(w, row, fields, values);
    w.decoded.push_back(
        ListedInstr{i, op, w.lines[static_cast<size_t>(i)], std::vector<int64_t>(values, values + fields.size())});
    for (size_t k = 0; k < fields.size(); ++k)
      if (fields[k].kind == PlKind::EXTAB) list_handlers(w, static_cast<int32_t>(values[k]));
    // The handlers above are queued before this return, so an instruction that ends the run still
    // gets its handlers listed.
    if (row.flow == PlFlow::END) return;
    i = next;
  }
}

void drain(Walk& w) {
  // Every queued index is listed or skipped once it is popped; each listed
  // instruction queues at most two more, so the queue stays within the code.
  while (!w.pending.empty()) {
    // Taken from the back, so the target queued last is walked first. Decoded order is therefore
    // not code order.
    int32_t at = w.pending.back();
    w.pending.pop_back();
    walk_from(w, at);
  }
}

// Walks p's code from its entry and from its handlers; false when p has no
// code to walk (the caller prints why).
bool walk_unit(const Procedure* p, Walk& w) {
  if (!p->valid || !p->code || p->pos_num <= 0 || !p->pos) return false;
  // The last position record sets the size of the listing: a last_ip of 40 gives 140 indexes, and
  // code from index 140 on is not walked.
  int32_t last = p->pos[p->pos_num - 1].last_ip;
  w = Walk{p, p->code, p->code_len, p->consts, p->const_len, {}, {}, {}, {}};
  w.lines.resize(static_cast<size_t>(last < 0 ? 0 : last) + 100);
  w.seen.resize(w.lines.size());
  if (p->entry >= 0 && p->entry < p->code_len) {
    // The entry index names the unit's header; the first instruction follows it.
    push(w, p->entry + PL_UNIT_HEADER_WORDS);
    drain(w);
    // The unit's own handlers hang on the header, not on an instruction, so walk_from would not
    // find them.
    list_handlers(w, pl_unit_header(p->code, p->entry).extab);
    drain(w);
  }
  // An entry outside the code still returns true and leaves the lines empty, which is a different
  // result from having no code.
  return true;
}

}  // namespace

std::vector<ListedInstr> list_instructions(const Procedure* p) {
  Walk w{};
  if (!walk_unit(p, w)) return {};
  // The move is spelt out because a member of a local is not moved automatically on return.
  return std::move(w.decoded);
}

// Searches linearly in a fixed order: built-in routines, methods, operators, then the blades'
// methods and operators. The first match wins, so a function registered twice shows its earlier
// name. Built-in methods and operators are numbered from 1, while the blade lists start at 0 and
// end at the first null.
std::string pl_entry_name(int64_t entry) {
  for (int i = 0; i < buildin_func_count; ++i)
    if (reinterpret_cast<int64_t>(buildin_funcs[i].handler) == entry) return buildin_funcs[i].name;
  for (int n = 1; n <= buildin_mthd_count(); ++n)
    if (const Method* m = get_method(n); reinterpret_cast<int64_t>(m->fn) == entry) return m->name ? m->name : "";
  for (int n = 1; n <= buildin_op_count(); ++n)
    if (const Operator* o = get_operator(n); reinterpret_cast<int64_t>(o->fn) == entry) return o->name ? o->name : "";
  for (int i = 0; const Method* m = blade_method_at(i); ++i)
    if (reinterpret_cast<int64_t>(m->fn) == entry) return m->name ? m->name : "";
  for (int i = 0; const Operator* o = blade_operator_at(i); ++i)
    if (reinterpret_cast<int64_t>(o->fn) == entry) return o->name ? o->name : "";
  return std::string();
}

namespace {

// Why operand v of kind `kind` cannot be what its kind says; null when it
// can. `starts` marks the listed instructions' indexes.
const char* operand_fault(const Procedure* p, const std::vector<uint8_t>& starts, PlKind kind, int64_t v) {
  auto i4 = static_cast<int32_t>(v);
  const int64_t clen = p->const_len;
  switch (kind) {
    case PlKind::TARGET:
      // The range test must come first, since starts has exactly code_len elements.
      return i4 >= 0 && i4 < p->code_len && starts[static_cast<size_t>(i4)] ? nullptr : "a jump not onto an instruction";
    case PlKind::SLOT: return i4 >= 0 ? nullptr : "a negative frame slot";
    case PlKind::GLOBAL: return i4 >= 0 ? nullptr : "a negative package variable";
    case PlKind::TYPE: return i4 >= 0 ? nullptr : "a negative type id";
    case PlKind::ROUTINE: return i4 >= 0 && i4 < p->code_len ? nullptr : "a local routine outside the code";
    case PlKind::EXTAB: {
      if (i4 == 0) return nullptr;
      if (p->language == PL_LANG_TSQL) return operand_fault(p, starts, PlKind::TARGET, v);
      if (i4 < 0 || i4 >= p->code_len) return "an exception table outside the code";
      int32_t n = p->code[i4];
      // The index of entry n is one past the last entry, so a table may end exactly at code_len.
      return n >= 0 && int64_t{pl_extab_entry_ip(i4, n)} <= p->code_len ? nullptr : "an exception table past the code";
    }
    case PlKind::TEXT:
    case PlKind::NUMERIC: {
      // For a text, -1 stands for no constant and prints as empty; a numeric has no such value.
      if (kind == PlKind::TEXT && i4 == -1) return nullptr;
      if (i4 < 0 || i4 + int64_t{PL_CONST_BYTES_AT} > clen) return "a constant outside the constant area";
      PlConstHead head;
      memcpy(&head, p->consts + i4, sizeof head);
      return head.len >= 0 && i4 + int64_t{PL_CONST_BYTES_AT} + head.len <= clen ? nullptr : "a constant past the area";
    }
    case PlKind::SQL: {
      if (i4 < 0 || i4 + int64_t{PL_SQL_TEXT_AT} > clen) return "a statement record outside the constant area";
      PlSqlRecord head;
      // Just the fixed fields ahead of the text are copied, as the text's length varies and is
      // checked separately below.
      memcpy(&head, p->consts + i4, offsetof(PlSqlRecord, text));
      if (head.tag != PL_CONST_SQL_TAG) return "a statement record without its tag";
      int64_t end = i4 + int64_t{PL_SQL_TEXT_AT} + head.text_len;
      // end is the index of the terminating zero and must itself lie inside the area, hence < here
      // where plain constants allow <=.
      return head.text_len >= 0 && end < clen && p->consts[end] == 0 ? nullptr : "a statement text past the area";
    }
    case PlKind::PROC: return v ? nullptr : "a call without a callee";
    case PlKind::ENTRY: return v && !pl_entry_name(v).empty() ? nullptr : "a call of an unnamed function";
    case PlKind::PLAN: return v ? nullptr : "a subquery without a plan";
    case PlKind::INT:
    case PlKind::BOOL:
    case PlKind::FLOAT:
    case PlKind::LONG:
    case PlKind::DOUBLE: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::string check_listed_code(const Procedure* p) {
  std::vector<ListedInstr> listed = list_instructions(p);
  std::vector<uint8_t> starts(static_cast<size_t>(p->code_len > 0 ? p->code_len : 0));
  // walk_from lists no index at or beyond code_len, so each ip fits the array.
  for (const ListedInstr& l : listed) starts[static_cast<size_t>(l.ip)] = 1;
  // No listed instruction starts inside another's operands.
  for (const ListedInstr& l : listed)
    for (int32_t k = 1; k < pl_op_words(l.op); ++k)
      if (starts[static_cast<size_t>(l.ip + k)])
        return line_format("%d %s: an instruction listed at %d inside it", l.ip, pl_op_name(l.op), l.ip + k);
  // The header is no listed instruction, so its handler operand is checked here separately.
  if (p->entry >= 0 && p->entry < p->code_len)
    if (const char* why = operand_fault(p, starts, PlKind::EXTAB, pl_unit_header(p->code, p->entry).extab))
      return line_format("header %d: %s", p->entry, why);
  for (const ListedInstr& l : listed) {
    std::span<const PlOperand> fields = pl_layout_fields(pl_op_layout(l.op));
    // The operands written back by their descriptions are the code's words.
    int32_t words[PL_OP_MAX_WORDS] = {};
    for (size_t k = 0; k < fields.size(); ++k) {
      int64_t v = l.operands[k];
      // For a one-word kind the first 4 bytes of v are taken, which are its low word on a
      // little-endian machine.
      memcpy(&words[fields[k].word], &v, static_cast<size_t>(pl_kind_words(fields[k].kind)) * 4);
      if (const char* why = operand_fault(p, starts, fields[k].kind, v))
        return line_format("%d %s %s=%ld: %s", l.ip, pl_op_name(l.op), fields[k].name, static_cast<long>(v), why);
    }
    // words starts zeroed, so an operand word that no field describes must be 0 in the code, or
    // the instruction is reported.
    if (memcmp(words, p->code + l.ip + 1, static_cast<size_t>(pl_op_words(l.op) - 1) * 4) != 0)
      return line_format("%d %s: its operands do not read back", l.ip, pl_op_name(l.op));
  }
  return std::string();
}

std::string disassemble_proc(const Procedure* p) {
  const char* name = p->name;
  // Tested ahead of walk_unit, which also refuses an invalid unit, so that the two cases get
  // different texts.
  if (!p->valid) return name ? line_format("\r\nProcedure %s: Invalid\r\n", name) : "\r\nProcedure: Invalid\r\n";
  Walk w{};
  if (!walk_unit(p, w))
    return name ? line_format("\r\nProcedure %s: No code\r\n", name) : "\r\nProcedure: No code\r\n";
  std::string out = line_format("\r\nProcedure %s \r\nVarriables:\r\n", name ? name : "");
  for (int32_t k = 0; k < p->var_num; ++k)
    out += line_format("\t%d\t%s\r\n", p->vars[k].slot, p->vars[k].name ? p->vars[k].name : "");
  out += "Codes:\r\n";
  // Printing by index puts the lines in code order whatever order the walk took; indexes without a
  // line are skipped.
  for (size_t k = 0; k < w.lines.size(); ++k)
    if (!w.lines[k].empty()) out += line_format("\t%d\t%s\r\n", static_cast<int>(k), w.lines[k].c_str());
  return out;
}

std::string disassemble_package(const PLPackage* package) {
  std::string out;
  // An invalid member adds its one-line text and the members after it still follow.
  for (List* l = package->routines; l; l = lnext(l)) out += disassemble_proc(&static_cast<PackRoutine*>(lfirst(l))->proc);
  return out;
}

namespace {

// Raises the same error for a missing object and for one of an unsuitable kind. Being noreturn, it
// lets callers use their pointers right after the null test.
[[noreturn]] void no_routine(const char* name) { qv_raise(ERR_ERROR, err::PROC_NO_EXIST, name); }

// The listing of the trigger `info`: its table's owner or a user whose
// rights cover every trigger may read the body's statements.
std::string trigger_listing(int32_t db, const ObjInfo& info, const char* name) {
  Thd* thd = curr_thd();
  ObjInfo on = get_trig_obj_info(db, info.obj_id);
  if (on.obj_type != OBJ_TABLE) no_routine(name);
  if (thd->user_id != on.owner_id &&
      !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TRIGGER, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  Table* t = open_table(db, on.obj_id, LOCK_S);
  if (!t) no_routine(name);
  for (List* l = t->triggers; l; l = lnext(l)) {
    auto* tr = static_cast<Trigger*>(lfirst(l));
    if (tr->id != info.obj_id) continue;
    // Must run before tr->unit is read; if the unit is still null afterwards, the trigger is
    // reported as nonexistent.
    prepare_trigger(tr);
    auto* unit = static_cast<Procedure*>(tr->unit);
    if (!unit) no_routine(name);
    // The body is compiled under an internal unit name: the listing
    // carries the trigger's own.
    Procedure named = *unit;
    // Renames the local copy, so the unit held by the table keeps its internal name.
    named.name = tr->name;
    return disassemble_proc(&named);
  }
  // Reached when the table's trigger list does not hold the id that the catalog lookup gave.
  no_routine(name);
}

std::string listing_of(const char* name) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  ObjInfo info = get_obj_info(db, 0, name);
  // Each branch checks the user's rights on the looked-up object before its body is read.
  switch (info.obj_type) {
    case OBJ_PROCEDURE: {
      if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PROCEDURE, AUTH_EXECUTE))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      StoredProc* sp = open_procedure(db, 0, name, LOCK_S);
      if (!sp) no_routine(name);
      // A stored procedure without a compiled unit gets the same text as one marked invalid.
      if (!sp->proc) return line_format("\r\nProcedure %s: Invalid\r\n", sp->name ? sp->name : name);
      return disassemble_proc(sp->proc);
    }
    case OBJ_PACKAGE: {
      if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PACKAGE, AUTH_EXECUTE))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      StoredPack* sp = open_package(db, 0, name, LOCK_S);
      if (!sp) no_routine(name);
      return sp->pack ? disassemble_package(sp->pack) : std::string();
    }
    case OBJ_TRIGGER: return trigger_listing(db, info, name);
    default: no_routine(name);
  }
}

}  // namespace

void ddl_disassemble(Node* node) {
  auto* st = reinterpret_cast<DisassembleStmt*>(node);
  const char* name = st->name ? st->name : "";
  run_ddl([&] {
    // The text is complete before the reply starts, so an error raised while listing leaves no
    // half-sent result.
    std::string text = listing_of(name);
    send_str_var(curr_thd()->dbc, "DISASSEMBLE", text.c_str());
  });
}

void register_listing() { set_stmt_executor(T_DisassembleStmt, ddl_disassemble); }
