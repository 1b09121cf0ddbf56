// Names and type names of the analysis.
#include "query/ident_names.h"

#include <cstring>

#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/node_copy.h"
#include "parser/pl_nodes.h"
#include "query/qv_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"

// A dot or an inner quote grows to three or two bytes; with the two outer quotes and the
// terminator that gives the 3 x length + 3 bound. For example a.b"c becomes "a"."b""c". Each dot
// is taken as a separator, so a part cannot contain one.
const char* std_name(const char* name, char* out) {
  char* o = out;
  *o++ = '"';
  for (const char* p = name; *p; ++p) {
    if (*p == '"') {
      *o++ = '"';
      *o++ = '"';
    } else if (*p == '.') {
      *o++ = '"';
      *o++ = '.';
      *o++ = '"';
    } else {
      *o++ = *p;
    }
  }
  *o++ = '"';
  *o = 0;
  return out;
}

List* names2list(const char* text) {
  QV_ASSERT(text);
  char* copy = mc_strdup(curr_mem(), text);
  List* parts = lappend(nullptr, copy);
  // The copy is cut in place: each dot becomes a terminator and the parts point into this one
  // allocation, so none of them can be freed on its own.
  for (char* p = copy; *p; ++p) {
    if (*p != '.') continue;
    *p = 0;
    // After a trailing dot p + 1 is the final terminator, so "a." gives "a" and an empty part, and
    // "a..b" has an empty middle part.
    parts = lappend(parts, p + 1);
  }
  return parts;
}

char* list2names(List* parts, int32_t count) {
  if (!parts) return mc_strdup(curr_mem(), "");
  if (count <= 1) return mc_strdup(curr_mem(), static_cast<const char*>(lfirst(parts)));
  size_t len = 0;
  int i = 0;
  // One extra byte per part covers its separator, including the trailing one: parts a and b with
  // count 3 need "a.b.", four bytes, plus the terminator added at the allocation.
  for (List* c = parts; c && i < count; c = lnext(c), ++i) len += strlen(static_cast<const char*>(lfirst(c))) + 1;
  char* out = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
  char* o = out;
  i = 0;
  for (List* c = parts; c && i < count; c = lnext(c), ++i) {
    if (i) *o++ = '.';
    size_t n = strlen(static_cast<const char*>(lfirst(c)));
    memcpy(o, lfirst(c), n);
    o += n;
  }
  if (i < count) *o++ = '.';  // fewer parts than asked for
  *o = 0;
  return out;
}

// The nodes take over the strings names2list made without copying them again. The chain has at
// least one node, since even an empty text yields one part.
Ident* names2ident(const char* text) {
  Ident* first = nullptr;
  Ident* last = nullptr;
  for (List* c = names2list(text); c; c = lnext(c)) {
    auto* id = make_node<Ident>(T_Ident);
    id->kind = IDENT_NAME;
    id->name = static_cast<char*>(lfirst(c));
    if (last) last->next = id;
    else first = id;
    last = id;
  }
  return first;
}

namespace {

// The column part of a reference's name: own name, pseudo-column name,
// visible name, column name; null when there is none.
const char* attr_part(const ExprAttr* a) {
  if (a->name && *a->name) return a->name;
  // Pseudo-columns have negative numbers and must be handled before col is used as an index into
  // the relation's columns.
  if (a->col < 0) return a->col_name;
  const Relation* r = a->rel;
  if (!r || a->col >= r->ncols || !r->cols || !r->cols[a->col]) return nullptr;
  const RColumn* c = r->cols[a->col];
  if (c->vname && *c->vname) return c->vname;
  return c->name;
}

// Appends `text` to the buffer of `size` bytes holding `used`, or raises 586
// with the longest text the buffer takes.
void append_or_raise(char* buf, size_t size, size_t& used, const char* text) {
  size_t n = strlen(text);
  // The extra byte is the terminator: with size 256 and an empty buffer, 255 bytes pass and 256
  // raise.
  if (used + n + 1 > size) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, static_cast<int>(size - 1));
  memcpy(buf + used, text, n + 1);
  // The terminator was copied but is not counted, so the next append overwrites it.
  used += n;
}

}  // namespace

const char* get_expr_name(Expr* e) {
  if (!e) return "";
  if (e->tag == T_ExprAttr) {
    const char* s = attr_part(static_cast<ExprAttr*>(e));
    return s ? s : "";
  }
  if (e->name) return e->name;
  return e->tag == T_ExprRowNum ? "ROWNUM" : "";
}

const char* get_detail_expr_name(Expr* e) {
  constexpr size_t kWhole = 512, kOwn = 256;
  auto* buf = static_cast<char*>(mc_alloc0(curr_mem(), kWhole));
  if (!e || e->tag != T_ExprAttr) return get_expr_name(e);
  auto* a = static_cast<ExprAttr*>(e);
  const char* part = attr_part(a);
  if (!part) return "";
  char own[kOwn];
  // Pointer equality tells that attr_part chose the reference's own name. Only that name is held
  // to the 255-byte limit; a name from the relation is bounded by the whole buffer alone.
  if (part == a->name) {
    size_t used = 0;
    append_or_raise(own, kOwn, used, a->name);
    part = own;
  }
  size_t used = 0;
  if (a->rel_name && *a->rel_name) {
    append_or_raise(buf, kWhole, used, a->rel_name);
    append_or_raise(buf, kWhole, used, ".");
  }
  append_or_raise(buf, kWhole, used, part);
  return buf;
}

Expr* get_orig_expr(Expr* e) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto* a = static_cast<ExprAttr*>(e);
  Relation* r = a->rel;
  if (a->col < 0 || !r || a->col >= r->ncols || !r->cols || !r->cols[a->col]) return e;
  Expr* src = r->cols[a->col]->src;
  bool from_view = r->tag == T_RSubQry && static_cast<RSubQry*>(r)->view;
  // Goes one level down only: the source expression is returned as it is, even if it is itself a
  // column of another subquery.
  return src && !r->alias && !from_view ? src : e;
}

// ---- Type names ----

namespace {

// The type modifier travels in the third member of DType, which callers read back as len; -1
// stands for no modifier.
DType result(TType* type, int32_t typmod) { return DType{0, type, typmod}; }

// The base type of a domain of that name with the domain's modifier; null
// type when there is no such domain or its base type is unknown.
DType domain_type(int32_t db, const char* name, Domain& dom) {
  dom = get_domain(db, name, false);
  if (!dom.domain_id || !dom.type_name) return result(nullptr, -1);
  return result(get_type(dom.type_name), dom.preci_scale);
}

// size is that of the descriptor actually wanted, at least sizeof(TType); the derived members
// start zeroed for the caller to fill. The name is kept by pointer, so it must live as long as the
// descriptor.
TType* new_type_node(int32_t size, int32_t tag, int32_t type_id, const char* name) {
  auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), size));
  t->node_tag = tag;
  t->type_id = type_id;
  t->fixed_len = -1;
  t->name = name;
  return t;
}

// Works in two passes: the first resolves the members, caching each result in its own Typenam, and
// the second reads those caches into the fields. A member left unresolved gives a field with a
// null type.
DType record_type(int32_t db, Typenam* t, Domain& dom) {
  int n = length(t->members);
  int i = 0;
  for (List* c = t->members; c; c = lnext(c), ++i) {
    auto* v = static_cast<VarDef*>(lfirst(c));
    if (!parse_typenam(db, reinterpret_cast<Typenam*>(v->type_name), dom).type) break;
  }
  auto* r = static_cast<RecordType*>(new_type_node(sizeof(RecordType), TTAG_RECORD, TYPE_RECORD, "RECORD"));
  r->nfields = n;
  r->fields = static_cast<RecField*>(mc_alloc0(curr_mem(), sizeof(RecField) * (n ? n : 1)));
  i = 0;
  for (List* c = t->members; c; c = lnext(c), ++i) {
    auto* v = static_cast<VarDef*>(lfirst(c));
    auto* ft = reinterpret_cast<Typenam*>(v->type_name);
    RecField& f = r->fields[i];
    f.name = mc_strdup(curr_mem(), v->name);
    f.is_constant = v->is_constant;
    f.not_null = v->not_null;
    f.type = ft ? ft->resolved : nullptr;
    f.typmod = ft ? ft->typmod : -1;
    // Cloned so that the descriptor does not share nodes with the declaration's tree.
    f.dflt = v->default_value ? clone_node(curr_mem(), v->default_value) : nullptr;
  }
  t->resolved = r;
  t->typmod = -1;
  return result(r, -1);
}

}  // namespace

DType parse_typenam(int32_t db, Typenam* t, Domain& dom) {
  // A cached answer leaves dom untouched, so the caller cannot rely on it being filled on repeated
  // calls.
  if (t->resolved) return result(t->resolved, t->typmod);
  DType d = result(nullptr, t->typmod);
  switch (t->kind) {
    case TYPE_SCALAR: {
      dom = Domain{};
      if (!t->name) return d;
      // A type of this name wins over a domain of the same name, which is looked up only when no
      // type is found.
      if (TType* found = get_type(t->name)) {
        d.type = found;
      } else {
        d = domain_type(db, t->name, dom);
        // The domain's modifier stays with the cached type, so that a
        // second call answers the same.
        if (d.type) t->typmod = d.len;
      }
      break;
    }
    case TYPE_RECORD: return record_type(db, t, dom);
    case TYPE_TABLE: {
      if (!t->elem) return d;
      DType elem = parse_typenam(db, t->elem, dom);
      // Nothing is cached on failure, so a later call tries the element again.
      if (!elem.type) return result(nullptr, -1);
      auto* n = static_cast<NestedTabType*>(
          new_type_node(sizeof(NestedTabType), TTAG_NESTED_TABLE, TYPE_NESTED_TABLE, "TABLE"));
      n->elem = elem.type;
      n->elem_typmod = elem.len;
      t->resolved = n;
      t->typmod = -1;
      return result(n, -1);
    }
    case TYPE_REF_CURSOR: {
      t->resolved = new_type_node(sizeof(TType), TTAG_REFCUR, TYPE_REFCUR, "REFCUR");
      t->typmod = -1;
      return result(t->resolved, -1);
    }
    case TYPE_ROWTYPE:
    case TYPE_ANCHORED:
      // Rows and columns of tables and views: resolved once tables and
      // views open by name; until then the name does not resolve.
      return result(nullptr, t->kind == TYPE_ROWTYPE ? -1 : t->typmod);
    default:
      if (!t->name) return d;
      d = domain_type(db, t->name, dom);
      if (d.type) t->typmod = d.len;
      break;
  }
  if (d.type) {
    t->resolved = d.type;
    // The kind becomes the resolved type's id. This is harmless to later calls because the cached
    // type returns before the switch; an unresolved name keeps its kind and takes the same case
    // again.
    t->kind = d.type->type_id;
  }
  return d;
}
