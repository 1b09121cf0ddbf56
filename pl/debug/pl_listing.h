// Instruction listings of compiled units (DISASSEMBLE): a header, the unit's
// named variables with their slots and one line per listed instruction
// index. Only the code reachable from the entry and from the handlers of
// the exception tables is listed; each index at most once. The listing reads
// compiled code and never runs it; it prints no server address (calls show
// the callee's name). Lines end in "\r\n".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Procedure;
struct PLPackage;
struct Node;

// The listing of one routine; an invalid routine or one without code gets
// the one-line text of its kind.
std::string disassemble_proc(const Procedure* routine);
// The listings of a package's member routines in member order, without the
// initialisation unit; empty for a package without members.
std::string disassemble_package(const PLPackage* package);

// One listed instruction: its index, opcode, line (empty for one the
// listing shows no line for) and its operands as the listing decoded them,
// one value per field of its layout (pl_opcodes.h), in field order.
struct ListedInstr {
  int32_t ip;
  int32_t op;
  std::string line;
  std::vector<int64_t> operands;
};
// The instructions disassemble_proc lists, in the order it walks them.
std::vector<ListedInstr> list_instructions(const Procedure* routine);

// The first fault of the instructions listed from `routine`, empty when
// none: an operand its kind does not allow (a jump not onto a listed
// instruction, a constant offset outside the area or onto no statement
// record, a call without a callee or of an unnamed function, ...) or
// operands that do not read back to the code's words. Run on every unit the
// checked builds compile.
std::string check_listed_code(const Procedure* routine);

// The name of the function a SYS_CALL enters: a built-in routine's, an SQL
// function's or an operator's; empty for an entry none of them has.
std::string pl_entry_name(int64_t entry);

// DISASSEMBLE name: one "A" of one CHAR column and one "R" with the text.
void ddl_disassemble(Node* node);
// Installs DISASSEMBLE in the statement dispatcher.
void register_listing();
