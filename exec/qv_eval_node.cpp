// Builders of evaluation nodes and the tree walker. Nodes are zero-filled
// blocks of the builder's context and live as long as it; values copied into
// nodes (constants, separators, IN items) are owned by the node's context.
#include <cstring>

#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "types/value_hash.h"
#include "types/value_obj.h"

namespace {

// No constructor runs here: the block is only zeroed, so T has to be a type for which all-zero
// bytes are a usable state. The builders below rely on this and leave out each field whose right
// value is null or 0.
template <class T>
T* node(MemCtx* ctx, int tag, TypeID type) {
  T* n = static_cast<T*>(mc_alloc0(ctx, sizeof(T)));
  n->tag = tag;
  n->type = type;
  return n;
}

// Copies a value into a node's cell: objects cloned, longer values into a
// buffer of ctx, short ones inline.
void copy_value(MemCtx* ctx, const QVVar* src, QVVar* dst) {
  src = var_deref(src);
  *dst = QVVar{};
  // The cell was reset just above, so an absent source yields a cell that has no VAR_PRESENT flag
  // and owns nothing.
  if (!var_present(src)) return;
  uint32_t len = var_len(src);
  // Objects have to be told apart before the length is looked at: their data.ptr leads to a
  // PlsObj, not to plain bytes, so the byte copies below would not give an independent value.
  if (src->len & VAR_OBJECT) {
    dst->data.ptr = clone_obj(ctx, static_cast<const PlsObj*>(src->data.ptr));
    dst->len = len | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
    dst->cap = CAP_OWNED;
    return;
  }
  // A value of exactly VAR_INLINE_MAX bytes still goes inline. The len word carries the length and
  // the flags together, and VAR_OUTLINE is what tells a reader that the cell holds a pointer and
  // not the bytes themselves.
  if (len > VAR_INLINE_MAX) {
    char* b = static_cast<char*>(mc_alloc(ctx, len));
    memcpy(b, var_bytes(src), len);
    dst->data.ptr = b;
    dst->len = len | VAR_PRESENT | VAR_OUTLINE;
    return;
  }
  memcpy(dst->data.bytes, var_bytes(src), len);
  dst->len = len | VAR_PRESENT;
}

// The block is a ColData although the result is typed as Eval; callers that add character sets or
// a separator depend on that when they cast it back.
Eval* col_node(MemCtx* ctx, int tag, int column, TypeID type) {
  ColData* n = node<ColData>(ctx, tag, type);
  n->column = column;
  return n;
}

Eval* bool_node(MemCtx* ctx, int tag, Eval* a, Eval* b) {
  BoolNode* n = node<BoolNode>(ctx, tag, TYPE_BOOL);
  n->a = a;
  n->b = b;
  return n;
}

// The node leaves with TYPE_NULL, and none of the member builders below sets another type. Members
// picked by field pass a null index; those picked by index pass field 0.
Eval* member(MemCtx* ctx, int tag, Eval* obj, Eval* index, int field) {
  MemberNode* n = node<MemberNode>(ctx, tag, TYPE_NULL);
  n->obj = obj;
  n->index = index;
  n->field = field;
  return n;
}

// Only the array of pointers is copied; the argument nodes stay shared with the caller. A null
// args with n > 0 gives n null slots for the caller to fill, and n <= 0 gives a null array, so
// readers must go by the count and not by the pointer.
Eval** copy_args(MemCtx* ctx, Eval** args, int n) {
  if (n <= 0) return nullptr;
  Eval** a = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
  if (args) memcpy(a, args, sizeof(Eval*) * n);
  return a;
}

}  // namespace

Eval* make_field_val(MemCtx* ctx, Table* t, int column, unsigned src_cset, unsigned dst_cset) {
  FieldVal* n = node<FieldVal>(ctx, EV_FIELD, TYPE_BIGINT);
  n->column = column;
  // Negative numbers stand for pseudo columns. They return before t is touched, so t matters only
  // for real columns, where column must be a valid index of t->fields. The type stays TYPE_BIGINT
  // for each pseudo column but PC_ROWID.
  if (column < 0) {
    if (column == PC_ROWID) n->type = TYPE_ROWID;
    n->obj_id = -1;
    return n;
  }
  const Field& f = t->fields[column];
  n->type = static_cast<TypeID>(f.type->type_id);
  n->obj_id = f.SCALE;
  n->col_eval = f.def_val;
  n->src_cset = src_cset;
  n->dst_cset = dst_cset;
  return n;
}

Eval* make_new_data(MemCtx* ctx, int column, TypeID type, unsigned src_cset, unsigned dst_cset) {
  auto* n = static_cast<ColData*>(col_node(ctx, EV_NEW_DATA, column, type));
  n->src_cset = src_cset;
  n->dst_cset = dst_cset;
  return n;
}
Eval* make_old_data(MemCtx* ctx, int column, TypeID type, unsigned src_cset, unsigned dst_cset) {
  auto* n = static_cast<ColData*>(col_node(ctx, EV_OLD_DATA, column, type));
  n->src_cset = src_cset;
  n->dst_cset = dst_cset;
  return n;
}
Eval* make_prior_col(MemCtx* ctx, int column, TypeID type) { return col_node(ctx, EV_PRIOR_COL, column, type); }
Eval* make_ltree_col(MemCtx* ctx, int column, TypeID type) { return col_node(ctx, EV_LTREE_COL, column, type); }
Eval* make_connect_by_root(MemCtx* ctx, int column, TypeID type) { return col_node(ctx, EV_CB_ROOT, column, type); }
// The separator is copied into the node, so the caller's cell may go away afterwards. A null
// separator leaves the node's cell zeroed.
Eval* make_connect_by_path(MemCtx* ctx, int column, QVVar* separator) {
  auto* n = static_cast<ColData*>(col_node(ctx, EV_CB_PATH, column, TYPE_CHAR));
  if (separator) copy_value(ctx, separator, &n->separator);
  return n;
}

Eval* make_scan_data(MemCtx* ctx, Scan* scan, int column, TypeID type) {
  ScanData* n = node<ScanData>(ctx, EV_SCAN_DATA, type);
  n->scan = scan;
  n->column = column;
  return n;
}

Eval* make_cursor_data(MemCtx* ctx, Cursor* cursor, int tab_index, int column, TypeID type) {
  CursorData* n = node<CursorData>(ctx, EV_CURSOR_DATA, type);
  n->type2 = type;
  n->cursor = cursor;
  n->tab_index = tab_index;
  n->column = column;
  return n;
}

// The kind decides how routine may be read: only kind 0 is taken as a Method. For other kinds
// func_no stays 0 and form stays null, and the pointer is just stored.
Eval* make_funcall_node(MemCtx* ctx, void* routine, Eval** args, int nargs, int kind) {
  FunCall* n = node<FunCall>(ctx, EV_FUNCALL, TYPE_NULL);
  n->kind = kind;
  n->routine = routine;
  if (kind == 0 && routine) n->func_no = static_cast<Method*>(routine)->number;
  n->nargs = nargs;
  n->args = copy_args(ctx, args, nargs);
  // This comes after the arguments are copied because the operand test works on the node's own
  // array. The form is set only if the function has one and its operands pass; otherwise it stays
  // null.
  if (kind == 0 && routine) {
    const CmpForm* f = cmp_form_of(static_cast<Method*>(routine)->fn);
    if (f && cmp_in_place_operands(f, n->args, nargs)) n->form = f;
  }
  return n;
}

Eval* make_constructor(MemCtx* ctx, TType* type, Procedure* ctor, int nargs, List* args, int) {
  CtorNode* n = node<CtorNode>(ctx, EV_CTOR, type ? static_cast<TypeID>(type->type_id) : TYPE_NULL);
  n->otype = type;
  n->ctor = ctor;
  n->nargs = nargs;
  n->args = copy_args(ctx, nullptr, nargs);
  int i = 0;
  // The list and nargs may differ in length. With nargs 3 and two list entries, args[2] stays
  // null, which the tree walker skips; entries past nargs are ignored.
  for (List* c = args; c && i < nargs; c = lnext(c)) n->args[i++] = static_cast<Eval*>(lfirst(c));
  return n;
}

Eval* make_cast_node(MemCtx* ctx, Eval* arg, TypeID from, TypeID to, int param) {
  CastNode* n = node<CastNode>(ctx, EV_CAST, to);
  n->arg = arg;
  n->from = from;
  n->to = to;
  n->param = param;
  return n;
}

// op must not be null, while its result type and its function may be: they then give TYPE_NULL and
// no comparison form.
Eval* make_oper_node(MemCtx* ctx, Operator* op, Eval* a, Eval* b, Eval* c) {
  OperNode* n = node<OperNode>(ctx, EV_OPER, op->result ? static_cast<TypeID>(op->result->type_id) : TYPE_NULL);
  n->op_no = op->number;
  n->fn = op->fn;
  n->args[0] = a;
  n->args[1] = b;
  n->args[2] = c;
  const CmpForm* f = op->fn ? cmp_form_of(op->fn) : nullptr;
  // The operand count is taken from the last operand given: a and b without c count as 2, a alone
  // as 1.
  if (f && cmp_in_place_operands(f, n->args, c ? 3 : b ? 2 : 1)) n->form = f;
  return n;
}

Eval* make_isnul(MemCtx* ctx, Eval* a) { return bool_node(ctx, EV_ISNUL, a, nullptr); }
Eval* make_notnul(MemCtx* ctx, Eval* a) { return bool_node(ctx, EV_NOTNUL, a, nullptr); }
Eval* make_bool_not(MemCtx* ctx, Eval* a) { return bool_node(ctx, EV_NOT, a, nullptr); }
Eval* make_bool_and(MemCtx* ctx, Eval* a, Eval* b) { return bool_node(ctx, EV_AND, a, b); }
Eval* make_bool_or(MemCtx* ctx, Eval* a, Eval* b) { return bool_node(ctx, EV_OR, a, b); }

// The result type comes from a alone, so b should already have been brought to the same type.
Eval* make_max(MemCtx* ctx, CmpFn cmp, Eval* a, Eval* b) {
  MinMaxNode* n = node<MinMaxNode>(ctx, EV_MAX, a ? a->type : TYPE_NULL);
  n->cmp = cmp;
  n->a = a;
  n->b = b;
  return n;
}
// Minimum and maximum share one node layout and differ only in the tag, so the finished node is
// simply retagged. A field added for one is there for the other too.
Eval* make_min(MemCtx* ctx, CmpFn cmp, Eval* a, Eval* b) {
  Eval* n = make_max(ctx, cmp, a, b);
  n->tag = EV_MIN;
  return n;
}

Eval* make_least(MemCtx* ctx, TypeID type, CmpFn cmp, Eval** args, int nargs) {
  LeastEval* n = node<LeastEval>(ctx, EV_LEAST, type);
  n->cmp = cmp;
  n->args = copy_args(ctx, args, nargs);
  n->nargs = nargs;
  return n;
}
// Built as a LEAST node and retagged, so both tags must keep the LeastEval layout that the walker
// casts to.
Eval* make_greatest(MemCtx* ctx, TypeID type, CmpFn cmp, Eval** args, int nargs) {
  Eval* n = make_least(ctx, type, cmp, args, nargs);
  n->tag = EV_GREATEST;
  return n;
}

Eval* make_row_member(MemCtx* ctx, Eval* obj, int field) { return member(ctx, EV_ROW_MEMBER, obj, nullptr, field); }
Eval* make_cur_member(MemCtx* ctx, Eval* obj, int field) { return member(ctx, EV_CUR_MEMBER, obj, nullptr, field); }
Eval* make_rec_member(MemCtx* ctx, Eval* obj, int field) { return member(ctx, EV_REC_MEMBER, obj, nullptr, field); }
Eval* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index) { return member(ctx, EV_TAB_MEMBER, coll, index, 0); }
Eval* make_itab_member(MemCtx* ctx, Eval* coll, Eval* index) { return member(ctx, EV_ITAB_MEMBER, coll, index, 0); }
Eval* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index) {
  return member(ctx, EV_VARRAY_MEMBER, coll, index, 0);
}
Eval* make_cvarray_member(MemCtx* ctx, Eval* coll, Eval* index) {
  return member(ctx, EV_CVARRAY_MEMBER, coll, index, 0);
}

Eval* make_rownum_node(MemCtx* ctx, Scan* scan) {
  ScanData* n = node<ScanData>(ctx, EV_ROWNUM, TYPE_INTEGER);
  n->scan = scan;
  return n;
}

Eval* make_sublk_ref(MemCtx* ctx, SubLk* sublk, int column, TypeID type) {
  SublkRef* n = node<SublkRef>(ctx, EV_SUBLK_REF, type);
  n->sublk = sublk;
  n->column = column;
  return n;
}

// The type is that of the first WHEN result; later branches and else_val are not consulted, so the
// caller has to make the branch types agree. The WHEN chain is linked in, not copied.
Eval* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_val) {
  CaseEval* n = node<CaseEval>(ctx, EV_CASE, whens && whens->result ? whens->result->type : TYPE_NULL);
  n->whens = whens;
  n->else_val = else_val;
  return n;
}

// The type follows if_null only; if_not_null has to match it already.
Eval* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null) {
  NvlEval* n = node<NvlEval>(ctx, EV_NVL, if_null ? if_null->type : TYPE_NULL);
  n->tested = tested;
  n->if_null = if_null;
  n->if_not_null = if_not_null;
  return n;
}

// A null pointer and an absent value both end as a cell without a value, that is, a typed NULL
// constant.
Eval* make_const_node(MemCtx* ctx, QVVar* value, TypeID type) {
  ConstEval* n = node<ConstEval>(ctx, EV_CONST, type);
  if (value) copy_value(ctx, value, &n->value);
  return n;
}

Eval* make_count_star(MemCtx* ctx, int db_id, int table_id) {
  CountStar* n = node<CountStar>(ctx, EV_COUNT_STAR, TYPE_BIGINT);
  n->db_id = db_id;
  n->table_id = table_id;
  return n;
}

Eval* make_param_node(MemCtx* ctx, TypeID type, const char* name, int number) {
  ParamVal* n = node<ParamVal>(ctx, EV_PARAM, type);
  // An empty name is treated like no name: n->name stays null and only the number identifies the
  // parameter.
  if (name && *name) n->name = mc_strdup(ctx, name);
  n->number = number;
  return n;
}

// Builds a chained hash table over the items. Items are taken to be of the argument's type
// already, since that type selects both the comparison and the hash. Duplicates are kept, each
// with its own entry.
Eval* make_in(MemCtx* ctx, Eval* arg, const QVVar* items, int n, bool not_in) {
  InNode* in = node<InNode>(ctx, EV_IN, TYPE_BOOL);
  in->arg = arg;
  in->arg_type = arg ? arg->type : TYPE_NULL;
  const TType* t = in->arg_type > 0 && in->arg_type < SYS_DTYPE_SLOTS ? sys_dtypes[in->arg_type] : nullptr;
  in->cmp = t ? t->compare : nullptr;
  in->not_in = not_in;
  // At least one bucket is made even for an empty list, so that reducing a hash by bucket_num
  // never divides by zero. Absent items count too: four items with one NULL give four buckets and
  // three entries.
  in->bucket_num = n > 0 ? n : 1;
  in->buckets = static_cast<InItem**>(mc_alloc0(ctx, sizeof(InItem*) * in->bucket_num));
  for (int i = 0; i < n; i++) {
    const QVVar* v = var_deref(&items[i]);
    if (!var_present(v)) {
      // A NULL cannot be found by comparison, yet it changes the SQL answer: 2 NOT IN (1, NULL) is
      // unknown, not true. So it is noted here and not stored.
      in->has_null = 1;
      continue;
    }
    InItem* it = static_cast<InItem*>(mc_alloc0(ctx, sizeof(InItem)));
    copy_value(ctx, v, &it->val);
    // A lookup has to use the same hash function, type and modulus, or it searches the wrong
    // bucket. With four buckets, hash 10 goes to bucket 10 % 4 = 2.
    uint32_t h =
        static_cast<uint32_t>(op_value_hash(0, in->arg_type, var_bytes(&it->val), static_cast<int>(var_len(&it->val))));
    // head is a reference to the bucket slot, so assigning it pushes the item at the front; a
    // chain runs from the last item added to the first.
    InItem*& head = in->buckets[h % static_cast<uint32_t>(in->bucket_num)];
    it->next = head;
    head = it;
  }
  return in;
}

// For (a, b) IN ((1, 2), (3, 4)) arity is 2 and rows is 2: left and cmps have two entries, and
// lists has two arrays of two. The pointer arrays are copied, the expressions shared.
Eval* make_vin(MemCtx* ctx, Eval** left, int arity, Eval*** lists, int rows, bool not_in) {
  VInNode* n = node<VInNode>(ctx, EV_VIN, TYPE_BOOL);
  n->arity = arity;
  n->rows = rows;
  n->left = copy_args(ctx, left, arity);
  n->not_in = not_in;
  if (arity > 0) n->cmps = static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * arity));
  for (int i = 0; i < arity; i++) {
    TypeID t = left[i] ? left[i]->type : TYPE_NULL;
    // A column whose type has no entry in sys_dtypes keeps a null comparison.
    if (t > 0 && t < SYS_DTYPE_SLOTS && sys_dtypes[t]) n->cmps[i] = sys_dtypes[t]->compare;
  }
  if (rows > 0) n->lists = static_cast<Eval***>(mc_alloc0(ctx, sizeof(Eval**) * rows));
  for (int r = 0; r < rows; r++) n->lists[r] = copy_args(ctx, lists[r], arity);
  return n;
}

Eval* make_grouping(MemCtx* ctx, Eval* bits, int mask, bool grouping_id) {
  GroupingNode* n = node<GroupingNode>(ctx, grouping_id ? EV_GROUPING_ID : EV_GROUPING, TYPE_INTEGER);
  n->bits = bits;
  n->mask = mask;
  return n;
}

// Calls cb on nodes from the top down. An answer of 0 or more ends the walk and is returned; a
// negative one lets it go on. The last child is followed by the loop and not by recursion, so a
// long right-leaning AND chain uses little stack, while a left-leaning one recurses at each level,
// hence the stack check. A null e returns -1, so optional children need no test before walk.
int8_t traver_check_eval(Eval* e, EvalCheckFn cb, void* a, void* b) {
  check_stack();
  int8_t r;
  // Both helpers leave their answer in r and are joined by ||, so the r returned after a hit is
  // the one that stopped the walk.
  auto answer = [&](Eval* n) { return (r = cb(n, a, b)) >= 0; };
  auto walk = [&](Eval* n) { return (r = traver_check_eval(n, cb, a, b)) >= 0; };
  while (e) {
    switch (e->tag) {
      case EV_FIELD: case EV_IDX_KEY: case EV_NEW_DATA: case EV_OLD_DATA: case EV_SCAN_DATA:
      case EV_SIDE_DATA: case EV_CURSOR_DATA: case EV_ROWNUM: case EV_EJ_ROWNUM: case EV_SUBLK_REF:
      case EV_CONST: case EV_COUNT_STAR: case EV_PARAM:
        return cb(e, a, b);
      case EV_FUNCALL: case EV_CTOR: {
        if (answer(e)) return r;
        int n = e->tag == EV_FUNCALL ? static_cast<FunCall*>(e)->nargs : static_cast<CtorNode*>(e)->nargs;
        Eval** args = e->tag == EV_FUNCALL ? static_cast<FunCall*>(e)->args : static_cast<CtorNode*>(e)->args;
        // Arguments are shown to cb but not walked further: for f(a + b) it sees f and the + node,
        // not a or b.
        for (int i = 0; i < n; i++)
          if (args[i] && answer(args[i])) return r;
        return -1;
      }
      case EV_OPER: {
        auto* o = static_cast<OperNode*>(e);
        if (answer(e) || walk(o->args[0])) return r;
        e = o->args[1];
        break;
      }
      case EV_ISNUL: case EV_NOTNUL: case EV_NOT:
        if (answer(e)) return r;
        e = static_cast<BoolNode*>(e)->a;
        break;
      case EV_ROW_MEMBER: case EV_REC_MEMBER: case EV_CUR_MEMBER:
        if (answer(e)) return r;
        e = static_cast<MemberNode*>(e)->obj;
        break;
      // A cast is passed through without a call to cb; the walk goes on with its argument.
      case EV_CAST:
        e = static_cast<CastNode*>(e)->arg;
        break;
      case EV_AND: case EV_OR: {
        auto* n = static_cast<BoolNode*>(e);
        if (answer(e) || walk(n->a)) return r;
        e = n->b;
        break;
      }
      case EV_MAX: case EV_MIN: {
        auto* n = static_cast<MinMaxNode*>(e);
        if (answer(e) || walk(n->a)) return r;
        e = n->b;
        break;
      }
      case EV_LEAST: case EV_GREATEST: {
        auto* n = static_cast<LeastEval*>(e);
        if (answer(e)) return r;
        for (int i = 0; i < n->nargs; i++)
          if (walk(n->args[i])) return r;
        return -1;
      }
      case EV_TAB_MEMBER: case EV_ITAB_MEMBER: case EV_VARRAY_MEMBER: case EV_CVARRAY_MEMBER: {
        auto* n = static_cast<MemberNode*>(e);
        // The index is walked before the collection. Following obj in the loop lets nested
        // subscripts go down without recursion.
        if (answer(e) || walk(n->index)) return r;
        e = n->obj;
        break;
      }
      case EV_CASE: {
        auto* n = static_cast<CaseEval*>(e);
        if (answer(e)) return r;
        // Branches are walked in order, each condition before its result, and the ELSE value last.
        // Without an ELSE, e becomes null and the loop ends.
        for (WhenNode* w = n->whens; w; w = w->next)
          if (walk(w->cond) || walk(w->result)) return r;
        e = n->else_val;
        break;
      }
      case EV_NVL: {
        auto* n = static_cast<NvlEval*>(e);
        if (answer(e) || walk(n->tested) || walk(n->if_not_null)) return r;
        e = n->if_null;
        break;
      }
      // Only the tested expression is walked: the items are stored values, not nodes, and cb is
      // not called for the IN node itself.
      case EV_IN:
        e = static_cast<InNode*>(e)->arg;
        break;
      case EV_VIN: {
        auto* n = static_cast<VInNode*>(e);
        // As with call arguments, the left expressions get cb but are not descended into; the node
        // itself and the rows in lists are not shown to it.
        for (int i = 0; i < n->arity; i++)
          if (n->left[i] && answer(n->left[i])) return r;
        return -1;
      }
      // Tags without a case, such as EV_PRIOR_COL or EV_GROUPING, end this branch without a call
      // to cb. A new node kind needs a case here if callbacks are to see it or its children.
      default:
        return -1;
    }
  }
  return -1;
}
