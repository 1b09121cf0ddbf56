// Instruction listings of compiled units (DISASSEMBLE): a header, the unit's
// named variables with their slots and one line per listed instruction
// index. Only the code reachable from the entry and from the handlers of
// the exception tables is listed; each index at most once. The listing reads
// compiled code and never runs it; it prints no server address (calls show
// the callee's name). Lines end in "\r\n".
#pragma once

#include <cstdint>
#include <string>

struct Procedure;
struct PLPackage;
struct Node;

// The listing of one routine; an invalid routine or one without code gets
// the one-line text of its kind.
std::string disassemble_proc(const Procedure* routine);
// The listings of a package's member routines in member order, without the
// initialisation unit; empty for a package without members.
std::string disassemble_package(const PLPackage* package);

// The listing row of an opcode, for the cross-check against the emitter's
// table: mnemonic (null for a number that is no instruction) and words.
const char* listing_op_name(int32_t op);
int listing_op_words(int32_t op);

// DISASSEMBLE name: one "A" of one CHAR column and one "R" with the text.
void ddl_disassemble(Node* node);
// Installs DISASSEMBLE in the statement dispatcher.
void register_listing();
