// The session functions of the CHAR type file that reach beyond their value:
// SEND_MSG (a message to the client in the middle of a statement),
// WRITE_MSG (a TRACE.LOG line), and SET_IVAR/FVAR/DVAR/SVAR, GET_IVAR/FVAR/
// DVAR/SVAR and CLR_VARS over the variables the connection keeps. The
// connection's variable list and its message writer belong to the session
// layer, which fills g_sess_hooks at start-up; until then (and for
// connections that keep no variables) nothing is kept and messages are
// dropped.
#pragma once

#include "types/qvvar.h"

struct CharSet;
struct DBC;
struct MemCtx;

struct SessHooks {
  // The value cell of the connection's variable `name` (len bytes, ASCII
  // case ignored) and its kind letter ('I', 'F', 'R', 'S'); null when none.
  QVVar* (*find_var)(DBC* conn, const char* name, int len, char* kind);
  // The variable's value cell, found and emptied or newly made, with its
  // kind set, and room charged for `value_bytes` bytes the caller stores
  // beside the cell; null when the connection keeps no variables. Raises 64,
  // and 569 when the connection's variables would pass their budget
  // (nothing changed then).
  QVVar* (*make_var)(DBC* conn, const char* name, int len, char kind, uint32_t value_bytes);
  // Drops every variable of the connection.
  void (*clear_vars)(DBC* conn);
  // The context the variables' values live in.
  MemCtx* (*var_mem)(DBC* conn);
  // Sends "M", the text converted from `from` to the client's set with its
  // length, and flushes; a null text goes out as "NULL".
  void (*send_msg)(DBC* conn, const char* text, int len, const CharSet* from);
  // convert_data (conv_table.h), reached through here so that the client
  // library, which compiles the CHAR type file without the conversion
  // table, links.
  bool (*convert)(QVVar* src, int32_t from, QVVar* dst, int32_t to, int param);
};
extern SessHooks g_sess_hooks;

void send_msg(QVVar* args, QVVar* result);
void write_msg(QVVar* args, QVVar* result);
void clr_sess_vars(QVVar* args, QVVar* result);
void set_ivar(QVVar* args, QVVar* result);
void set_fvar(QVVar* args, QVVar* result);
void set_dvar(QVVar* args, QVVar* result);
void set_svar(QVVar* args, QVVar* result);
void get_ivar(QVVar* args, QVVar* result);
void get_fvar(QVVar* args, QVVar* result);
void get_dvar(QVVar* args, QVVar* result);
void get_svar(QVVar* args, QVVar* result);
