// The compiler tests' fixture: routines parsed by the real parser and
// compiled, the queued errors read back, and a small printer of code words.
#pragma once

#include <string>

#include "pl/compile/pl_compiler.h"
#include "tests/catalog/cata_fixture.h"
#include "server/dbc.h"
#include "tests/catalog/table_rows_fixture.h"

struct ProcDef;
struct Thd;

namespace pltest {

// Words [from, to) as decimal numbers separated by blanks (to -1: the end).
std::string words(const Compiler& c, int from = 0, int to = -1);
// Instructions from ip `from` to the end as "MNEMONIC operands; ...": text
// constants shown quoted, NUMERIC ones as "value s<scale>/<entry length>",
// 64-bit operands as one number. A number that is no instruction is shown
// as "?n" and ends the listing.
std::string listing(const Compiler& c, int from);
// The position table as "first..last Lline Ccol" entries (1-based).
std::string positions(const Compiler& c);

// Table T (6101) with A INTEGER and B CHAR(10) NOT NULL, the table the
// compiler tests name in SQL and %TYPE/%ROWTYPE.
tabrows::TableRow table_t();
// The thread's queued errors as "E<code>[ L<line> C<col>] <text>" joined by
// " | ", the queue cleared.
std::string take_errors(Thd& thd, bool positions);

class PlTest : public cattest::CatalogTest {
 protected:
  // The routine of a CREATE PROCEDURE/FUNCTION text or of a block.
  ProcDef* routine(const char* text);
  // The routine compiled.
  Compiler compile_text(const char* text);
  // Queued errors as "E<code> L<line> C<col> <text>" (or "E<code> <text>"
  // without a position) joined by " | ", and the queue cleared.
  std::string errors();
  // A literal (or any expression) parsed alone.
  Node* literal(const char* text);
  // The declared type of a type name.
  PlDType type(const char* text);
  // A fresh unit in the thread's context.
  Compiler unit();
};

struct Case {
  const char* text;
  const char* expected;
};

// Routines over table T read from catalog rows, in a session (for the
// tables a routine creates), compiled and shown as their listing.
class SqlUnitTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The listing after the header word with each SQL constant's text shown
  // after CONST_DML and CONST_CURSOR (its second operand), then " | errors"
  // when any; "raised E<n> text" when the compilation raised.
  std::string unit_text(const char* text);
  // The text of the SQL constant record at `off`, checking its layout.
  static std::string sql_text(const Compiler& c, int off);
  void check(const Case* cases, size_t n);

  DBC dbc_{};
  DBC* saved_dbc_ = nullptr;
};

}  // namespace pltest
