/*
 * Takes PL source text through parser and compiler and turns the outcome into strings that a test
 * can compare. The code words of a Compiler are decoded one instruction at a time, with the
 * constant area supplying the texts and numbers that operands only point to. Queued errors are
 * printed from the thread, and printing them empties the queue, so one case doesn't show up in the
 * next. The fixtures work on the current thread and its memory. SqlUnitTest also lends that thread
 * its own session object in SetUp, which TearDown has to take back.
 */
#include "tests/pl/pl_fixture.h"

#include <cstdio>
#include <cstring>

#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/decimal.h"

namespace pltest {

tabrows::TableRow table_t() {
  tabrows::TableRow t;
  t.id = 6101;
  t.name = "T";
  tabrows::ColumnRow b{"B", "CHAR", 10};
  b.not_null = true;
  t.cols = {{"A"}, b};
  return t;
}

namespace {

// The value spans two 32-bit code words and may start at an odd one, so it is copied instead of
// read through an int64_t pointer.
int64_t word64(const Compiler& c, int ip) {
  int64_t v;
  memcpy(&v, c.code + ip, 8);
  return v;
}

// An entry is an i32 length followed by the bytes. An operand that can't be an offset is printed
// as a number, so -1 shows as @-1.
std::string text_const(const Compiler& c, int off) {
  if (off < 0 || off + 4 > c.const_len) return "@" + std::to_string(off);
  int32_t n;
  memcpy(&n, c.consts + off, 4);
  return "'" + std::string(c.consts + off + 4, static_cast<size_t>(n)) + "'";
}

// The entry is an i32 length and the stored NUMERIC, whose first byte holds the scale in the bits
// of DEC_SCALE_MASK. An entry of length 0 has no such byte and shows scale 0.
std::string num_const(const Compiler& c, int off) {
  int32_t n;
  memcpy(&n, c.consts + off, 4);
  char buf[80];
  numeric2str(reinterpret_cast<const uint8_t*>(c.consts + off + 4), n, buf);
  int scale = n > 0 ? (static_cast<uint8_t>(c.consts[off + 4]) & DEC_SCALE_MASK) : 0;
  return std::string(buf) + " s" + std::to_string(scale) + "/" + std::to_string(n);
}

}  // namespace

std::string words(const Compiler& c, int from, int to) {
  if (to < 0) to = c.code_len;
  std::string out;
  for (int i = from; i < to; ++i) out += (i > from ? " " : "") + std::to_string(c.code[i]);
  return out;
}

std::string listing(const Compiler& c, int from) {
  std::string out;
  for (int ip = from; ip < c.code_len;) {
    int32_t op = c.code[ip];
    int n = pl_op_words(op);
    if (!out.empty()) out += "; ";
    // The length counts the opcode word too, so 0 means an unknown number. The loop has to end
    // here, since adding 0 to ip would repeat it forever.
    if (n == 0) return out + "?" + std::to_string(op);
    out += pl_op_name(op);
    switch (op) {
      case OPC_CONST_STR:
      case OPC_CONST_UTFSTR:
      case OPC_CONST_CLOB:
      case OPC_TRANS_RB_TO:
      case OPC_TRANS_SAVEPOINT: out += " " + text_const(c, c.code[ip + 1]); break;
      case OPC_CONST_N: out += " " + num_const(c, c.code[ip + 1]); break;
      case OPC_CONST_F: {
        float f;
        // The code word holds the float's bit pattern, not a converted number, hence the copy;
        // nine digits identify any float.
        memcpy(&f, c.code + ip + 1, 4);
        char buf[40];
        snprintf(buf, sizeof buf, " %.9g", static_cast<double>(f));
        out += buf;
        break;
      }
      case OPC_CONST_D: {
        double d;
        memcpy(&d, c.code + ip + 1, 8);
        char buf[40];
        snprintf(buf, sizeof buf, " %.17g", d);
        out += buf;
        break;
      }
      case OPC_CONST_L: out += " " + std::to_string(word64(c, ip + 1)); break;
      default:
        for (int i = 1; i < n; ++i) out += " " + std::to_string(c.code[ip + i]);
    }
    ip += n;
  }
  return out;
}

std::string positions(const Compiler& c) {
  std::string out;
  for (int i = 0; i < c.pos_len; ++i) {
    const CodeSrcPos& p = c.pos[i];
    if (i) out += "; ";
    // start_pos holds a zero-based line in the upper 16 bits and a zero-based column in the lower:
    // 0x00020004 prints as L3 C5.
    out += std::to_string(p.first_ip) + ".." + std::to_string(p.last_ip) + " L" +
           std::to_string((p.start_pos >> 16) + 1) + " C" + std::to_string((p.start_pos & 0xFFFF) + 1);
  }
  return out;
}

ProcDef* PlTest::routine(const char* text) {
  auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
  // A CREATE statement wraps the routine in a node of its own, while a block parses straight to a
  // ProcDef.
  if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
  EXPECT_EQ(n->tag, T_ProcDef) << text;
  return reinterpret_cast<ProcDef*>(n);
}

Compiler PlTest::compile_text(const char* text) { return compile(curr_mem(), routine(text), text); }

std::string take_errors(Thd& thd, bool positions) {
  std::string out;
  for (List* cell = thd.parse_errors; cell; cell = lnext(cell)) {
    auto* e = static_cast<ParseErr*>(lfirst(cell));
    if (!out.empty()) out += " | ";
    out += "E" + std::to_string(e->code);
    // Position 0 stands for none, so an error at the very first character is printed without line
    // and column too.
    if (positions && e->pos)
      out += " L" + std::to_string((e->pos >> 16) + 1) + " C" + std::to_string((e->pos & 0xFFFF) + 1);
    out += std::string(" ") + e->text;
  }
  thd.parse_errors = nullptr;
  return out;
}

std::string PlTest::errors() { return take_errors(scope_.thd(), true); }

Node* PlTest::literal(const char* text) { return static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR))); }

PlDType PlTest::type(const char* text) {
  auto* t = static_cast<Typenam*>(lfirst(parse_fragment(text, PSQL_START_TYPE)));
  // compile_typenam needs a unit to work in; an empty one is enough for a type name alone.
  Compiler c = unit();
  return compile_typenam(&c, t);
}

Compiler PlTest::unit() {
  Compiler c;
  init_unit(&c, curr_mem(), "");
  return c;
}

void SqlUnitTest::SetUp() {
  TableRowsTest::SetUp();
  if (HasFatalFailure()) return;
  tabrows::TableRow t = table_t();
  write_table(t);
  run_as_internal_user();
  // The thread's session is remembered, then replaced by the fixture's own.
  saved_dbc_ = curr_thd()->dbc;
  curr_thd()->dbc = &dbc_;
}

void SqlUnitTest::TearDown() {
  // The thread must not keep pointing at dbc_, a member that goes away with the fixture.
  curr_thd()->dbc = saved_dbc_;
  curr_thd()->parse_errors = nullptr;
  TableRowsTest::TearDown();
}

std::string SqlUnitTest::unit_text(const char* text) {
  Compiler c;
  // The parse is inside the try as well, because it raises the same exception as the compile.
  try {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
    if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
    c = compile(curr_mem(), reinterpret_cast<ProcDef*>(n), text);
  } catch (const QVEx& x) {
    // The errors the parse queued before it gave up must not show in the
    // next case.
    std::string raised = "raised E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
    take_errors(*curr_thd(), false);
    return raised;
  }
  std::string l = listing(c, 1);
  // The SQL constant is CONST_DML's first operand and CONST_CURSOR's second.
  const struct {
    const char* op;
    int skip;
  } sql_ops[] = {{"CONST_DML ", 0}, {"CONST_CURSOR ", 1}};
  for (const auto& k : sql_ops) {
    // The text is inserted behind the match, so the position found stays valid and the search can
    // go on from the next character.
    for (size_t at = l.find(k.op); at != std::string::npos; at = l.find(k.op, at + 1)) {
      size_t operand = at + strlen(k.op);
      // Steps over one operand per skip: in "CONST_CURSOR 3 40;" it moves from the 3 to the 40,
      // and the line becomes "CONST_CURSOR 3 40 [text];".
      for (int i = 0; i < k.skip; ++i) operand = l.find(' ', operand) + 1;
      int off = std::stoi(l.substr(operand));
      l.insert(l.find(';', operand), " [" + sql_text(c, off) + "]");
    }
  }
  std::string e = take_errors(*curr_thd(), false);
  return l + (e.empty() ? "" : " | " + e);
}

std::string SqlUnitTest::sql_text(const Compiler& c, int off) {
  int32_t tag, n;
  // Bounds are checked before anything is read. A broken record yields a phrase instead of the
  // SQL, which then fails the comparison of the listing.
  if (off < 0 || off + 40 > c.const_len) return "bad record";
  memcpy(&tag, c.consts + off, 4);
  memcpy(&n, c.consts + off + 24, 4);
  // The record starts at a multiple of 4: the tag, 20 zero bytes, the length n at 24, a zero flag
  // at 28, the text from 29 and a zero behind it. With n = 10 the text fills bytes 29 to 38, the
  // closing zero is byte 39, and 50 bytes must fit in the constant area.
  if (tag != 877 || off % 4 || off + 40 + n > c.const_len) return "bad record";
  for (int i = 4; i < 24; ++i)
    if (c.consts[off + i]) return "plan not zero";
  if (c.consts[off + 28] || c.consts[off + 29 + n]) return "flag or end not zero";
  return std::string(c.consts + off + 29, static_cast<size_t>(n));
}

void SqlUnitTest::check(const Case* cases, size_t n) {
  // EXPECT lets the remaining cases run after a mismatch, and the source text names the one that
  // failed.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(unit_text(cases[i].text), cases[i].expected) << cases[i].text;
}

}  // namespace pltest
