/*
 * Packs an index descriptor, its keys, key type bytes and name into one zeroed block, so the
 * deleter frees everything with a single mc_free; finished descriptors can then be strung into a
 * list.
 */
#include "tests/support/test_index.h"

#include <cstring>

#include "server/list.h"
#include "server/mem.h"

namespace qvtest {

void IndexFree::operator()(Index* x) const { mc_free(x); }

IndexPtr make_test_index(MemCtx* mem, Table* t, uint32_t index_id, const char* name, bool unique,
                         std::initializer_list<TestKey> keys) {
  size_t n = keys.size(), name_len = strlen(name) + 1;
  // The type bytes start right after the last key and the name after them, so two keys put the
  // name at head + 2.
  size_t head = sizeof(Index) + n * sizeof(IdxKey);
  auto* x = static_cast<Index*>(mc_alloc0(mem, head + n + name_len));
  auto* bytes = reinterpret_cast<uint8_t*>(x);
  x->key_types = bytes + head;
  x->index_name = reinterpret_cast<char*>(bytes + head + n);
  memcpy(x->index_name, name, name_len);
  x->db_id = t ? t->db_id : 1;
  x->table_id = t ? t->obj_id : 0;
  x->index_id = static_cast<int32_t>(index_id);
  x->table = t;
  x->mem = mem;
  x->is_unique = unique;
  x->subparti_num = 1;
  x->copy_num = 1;
  x->field_num = static_cast<int32_t>(n);
  int i = 0;
  for (const TestKey& k : keys) {
    x->keys[i].field_no = k.field_no;
    x->keys[i].type_id = k.type_id;
    x->keys[i].desc = static_cast<int8_t>(k.desc);
    // Computed from the key itself, so type_id and desc must be set before it.
    x->key_types[i] = idx_key_type_byte(x->keys[i]);
    i++;
  }
  return IndexPtr(x);
}

List* index_list(MemCtx* mem, std::initializer_list<Index*> indexes) {
  // Stays null when no indexes are given.
  List* l = nullptr;
  for (Index* x : indexes) l = mc_lappend(mem, l, x);
  return l;
}

}  // namespace qvtest
