// Instruction words, the constant area and the two debugger tables of a unit.
#include <cstddef>
#include <cstring>

#include "parser/node.h"
#include "pl/compile/pl_compiler.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "types/ttype.h"

namespace {

// Reallocates `block` to `bytes`, zero-filling what was added: words the
// compiler reserves and never writes must read 0.
template <class T>
T* grow_zeroed(T* block, int64_t old_bytes, int64_t bytes) {
  // Sizes arrive as int64_t so that a caller's sum cannot wrap. The limit is INT32_MAX because
  // callers narrow their new capacity to int32_t afterwards.
  if (bytes > INT32_MAX) raise_mem_err(64);
  // A grown block stays with the memory context that owns it; only a first allocation comes from
  // the current one. The block may move, so callers keep offsets into it, not pointers.
  auto* p = static_cast<char*>(block ? mc_realloc(mc_owner(block), block, static_cast<uint64_t>(bytes))
                                     : mc_alloc(curr_mem(), static_cast<uint64_t>(bytes)));
  memset(p + old_bytes, 0, static_cast<size_t>(bytes - old_bytes));
  return reinterpret_cast<T*>(p);
}

// code_len counts words while code_cap counts bytes, hence the factor 4. The check runs once per
// instruction, so PL_CODE_MARGIN must cover the longest one.
void code_room(Compiler* c) {
  if (static_cast<int64_t>(c->code_len) * 4 < c->code_cap - PL_CODE_MARGIN) return;
  int64_t cap = static_cast<int64_t>(c->code_cap) + PL_CODE_STEP;
  c->code = grow_zeroed(c->code, c->code_cap, cap);
  c->code_cap = static_cast<int32_t>(cap);
}

// Room for an entry of n payload bytes; returns its offset.
int32_t const_entry(Compiler* c, int32_t n) {
  // PL_CONST_RESERVE has to cover what n leaves out: the head, up to 3 bytes of alignment and the
  // two bytes after the payload.
  if (static_cast<int64_t>(n) + c->const_len + PL_CONST_RESERVE >= c->const_cap) {
    int64_t cap = static_cast<int64_t>(c->const_cap) + n + PL_CONST_START;
    c->consts = grow_zeroed(c->consts, c->const_cap, cap);
    c->const_cap = static_cast<int32_t>(cap);
  }
  // Entries start on a multiple of 4: a const_len of 13 gives offset 16. const_len itself is not
  // moved here; the caller must do that once the payload is in place, or the next entry overwrites
  // this one.
  int32_t off = (c->const_len + 3) & ~3;
  const PlConstHead head{n};
  memcpy(c->consts + off, &head, sizeof head);
  return off;
}

int32_t type_id_of(const TType* t) { return t ? t->type_id : 0; }

// Unlike the code and constant areas, var_cap counts entries, not bytes. add_var_info does not
// check for room, so this must run first with the full number of entries to come.
void var_room(Compiler* c, int32_t more) {
  if (c->var_len + more <= c->var_cap) return;
  int64_t cap = c->var_cap;
  while (c->var_len + more > cap) cap += PL_VAR_STEP;
  c->vars = grow_zeroed(c->vars, static_cast<int64_t>(c->var_cap) * sizeof(PlVarInfo),
                        cap * static_cast<int64_t>(sizeof(PlVarInfo)));
  c->var_cap = static_cast<int32_t>(cap);
}

// The range ends at the last word emitted so far, so the symbol's scope must be fully compiled
// before this is called.
void add_var_info(Compiler* c, const PlSymbol* s, int32_t first_ip) {
  PlVarInfo& v = c->vars[c->var_len++];
  v.name = s->name;
  v.type_id = s->has_type ? type_id_of(s->type) : 0;
  v.typmod = s->has_type ? s->typmod : 0;
  v.first_ip = first_ip;
  v.last_ip = c->code_len - 1;
  v.slot = s->addr;
}

}  // namespace

int32_t emit_word(Compiler* c, int32_t word) {
  // Must come before c->code is indexed, since growing may replace the block.
  code_room(c);
  c->code[c->code_len] = word;
  return c->code_len++;
}

int32_t emit_op(Compiler* c, PlOp op) { return emit_words(c, op, PlLayout::NO_OPERAND, nullptr, 0); }

// Returns the index of the opcode word; the operands follow from the next index on.
int32_t emit_words(Compiler* c, PlOp op, PlLayout layout, const int32_t* words, int32_t n) {
  // n leaves out the opcode word and pl_op_words counts it, so an instruction with 3 operand words
  // must report 4.
  QV_ASSERT(pl_op_layout(op) == layout && pl_op_words(op) == n + 1);
  code_room(c);
  int32_t ip = c->code_len;
  c->code[c->code_len++] = op;
  for (int32_t i = 0; i < n; ++i) c->code[c->code_len++] = words[i];
  return ip;
}

// Fills in a word emitted earlier as a placeholder, such as a jump target or an exception table
// entry, once its value is known.
void patch_word(Compiler* c, int32_t ip, int32_t value) {
  QV_ASSERT(ip >= 0 && ip < c->code_len);
  c->code[ip] = value;
}

int32_t make_const_utfstr(Compiler* c, const char* text, int32_t len) {
  // A length below 1 means "measure it", so text must then be zero-terminated.
  if (len < 1) len = static_cast<int32_t>(strlen(text));
  int32_t off = const_entry(c, len);
  char* bytes = c->consts + off + PL_CONST_BYTES_AT;
  if (len) memcpy(bytes, text, static_cast<size_t>(len));
  // Two zero bytes end the text. The head's length excludes them, but const_len below includes
  // them.
  bytes[len] = 0;
  bytes[len + 1] = 0;
  c->const_len = off + PL_CONST_BYTES_AT + len + 2;
  return off;
}

int32_t make_const_str(Compiler* c, const char* text) { return make_const_utfstr(c, text, 0); }

int32_t make_const_sql(Compiler* c, const char* text, const PlParamTypes& types) {
  auto n = static_cast<int32_t>(strlen(text));
  auto k = static_cast<int32_t>(types.size());
  // The type list, when there is one, follows the text 8-aligned.
  int32_t list_at = k ? ((PL_SQL_TEXT_AT + n + 1 + 7) & ~7) : 0;
  // list_at is relative to the record and stays 0 without parameters. With them, a text whose
  // terminator ends at byte 21 puts the list at 24.
  int32_t size = k ? list_at + static_cast<int32_t>(sizeof(PlSqlTypes) + k * sizeof(PlSqlParamType))
                   : PL_SQL_TEXT_AT + n + PL_SQL_TAIL;
  // The extra 8 bytes cover the gap of at most 7 that the offset calculation below leaves before
  // the record.
  if (static_cast<int64_t>(size) + 8 + c->const_len + PL_CONST_RESERVE >= c->const_cap) {
    int64_t cap = static_cast<int64_t>(c->const_cap) + size + 8 + PL_CONST_START;
    c->consts = grow_zeroed(c->consts, c->const_cap, cap);
    c->const_cap = static_cast<int32_t>(cap);
  }
  // Leaves at least 4 bytes free before the record, then aligns to 4: a const_len of 13 or of 16
  // both give 20.
  int32_t off = (c->const_len + 4 + 3) & ~3;
  char* rec = c->consts + off;
  // Supplies the text's terminator and the padding before the type list, neither of which is
  // written below.
  memset(rec, 0, static_cast<size_t>(size));
  const int32_t tag = PL_CONST_SQL_TAG;
  memcpy(rec + offsetof(PlSqlRecord, tag), &tag, sizeof tag);
  memcpy(rec + PL_SQL_TYPES_AT, &list_at, sizeof list_at);
  memcpy(rec + PL_SQL_LEN_AT, &n, sizeof n);
  memcpy(rec + PL_SQL_TEXT_AT, text, static_cast<size_t>(n));
  if (k) {
    const PlSqlTypes head{k, 0};
    memcpy(rec + list_at, &head, sizeof head);
    memcpy(rec + list_at + sizeof head, types.data(), types.size() * sizeof(PlSqlParamType));
  }
  c->const_len = off + size;
  return off;
}

int32_t make_const_num(Compiler* c, const uint8_t* dec, int32_t len) {
  int32_t off = const_entry(c, len);
  memcpy(c->consts + off + PL_CONST_BYTES_AT, dec, static_cast<size_t>(len));
  // Counts two bytes after the digits, as a text entry does, though nothing is stored in them
  // here.
  c->const_len = off + PL_CONST_BYTES_AT + len + 2;
  return off;
}

// Call this after the statement's code is emitted: the range closes at the last word present.
void reg_stmt_info(Compiler* c, int32_t first_ip, int32_t start_pos, int32_t end_pos) {
  if (c->pos_len == c->pos_cap) {
    int64_t cap = static_cast<int64_t>(c->pos_cap) + PL_POS_STEP;
    c->pos = grow_zeroed(c->pos, static_cast<int64_t>(c->pos_cap) * sizeof(CodeSrcPos),
                         cap * static_cast<int64_t>(sizeof(CodeSrcPos)));
    c->pos_cap = static_cast<int32_t>(cap);
  }
  c->pos[c->pos_len++] = CodeSrcPos{first_ip, c->code_len - 1, start_pos, end_pos};
}

void reg_stmt_info(Compiler* c, int32_t first_ip, const Node* stmt) {
  const auto* raw = reinterpret_cast<const RawNode*>(stmt);
  reg_stmt_info(c, first_ip, raw->loc.start_pos, raw->loc.end_pos);
}

// Room for the whole list is made once, up front. All the symbols get the same range, from
// first_ip to the current end of code.
void reg_local_var_info(Compiler* c, int32_t first_ip, List* symbols) {
  var_room(c, length(symbols));
  for (List* cell = symbols; cell; cell = lnext(cell)) add_var_info(c, static_cast<PlSymbol*>(lfirst(cell)), first_ip);
}

void reg_proc_para_info(Compiler* c, int32_t header_ip, PlRoutine* r) {
  var_room(c, length(r->params));
  for (List* cell = r->params; cell; cell = lnext(cell)) add_var_info(c, static_cast<PlSymbol*>(lfirst(cell)), header_ip);
}
