// Temporary local-store records for the heap until the store manager lands:
// records in memory only, chunks handed out in order, no control-record I/O.
// Replaced by the store manager, which then defines these accessors.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "server/error.h"
#include "storage/heap_deps.h"

// Keeps store records in a fixed in-process table and answers the heap's questions about them.
// create_store fills the lowest free entry under stub_lock, get_store looks a number up without
// that lock, and the other accessors work on the record pointer. Nothing here frees a record, so
// the pointer stays usable for the life of the process. The functions are weak, so an ordinary
// definition elsewhere wins at link time.
struct Store {
  uint32_t store_no;
  uint32_t gsto_no;
  int32_t chunk_no;
  uint16_t space_id;
  int16_t hot_blk_no;
  uint8_t type;
  uint8_t state;
  uint8_t dirty;
  uint64_t lsn;
};

namespace {
constexpr int STUB_STORES = 256;
Store* stub_stores[STUB_STORES];
// One chunk counter per space number, which is why create_store refuses spaces of 1024 and above.
int32_t stub_next_chunk[1024];
pthread_mutex_t stub_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t op_mutexes[128];
pthread_once_t op_once = PTHREAD_ONCE_INIT;
void init_op_mutexes() {
  for (auto& m : op_mutexes) pthread_mutex_init(&m, nullptr);
}
}  // namespace

__attribute__((weak)) Store* get_store(uint32_t no) { return no < STUB_STORES ? stub_stores[no] : nullptr; }

__attribute__((weak)) Store* create_store(uint32_t gsto_no, int type, int state, uint32_t, uint32_t, int space) {
  pthread_mutex_lock(&stub_lock);
  // Numbers 0 to 2 are not handed out, so at most 253 stores fit.
  uint32_t no = 3;
  while (no < STUB_STORES && stub_stores[no]) no++;
  if (no == STUB_STORES || space <= 0 || space >= 1024) {
    pthread_mutex_unlock(&stub_lock);
    qv_raise(3, 47);
  }
  Store* s = static_cast<Store*>(calloc(1, sizeof(Store)));
  s->store_no = no;
  s->gsto_no = gsto_no;
  // The counter starts at zero, so a space's first store gets chunk 0 and its second chunk 1.
  s->chunk_no = ++stub_next_chunk[space] - 1;
  s->space_id = static_cast<uint16_t>(space);
  s->hot_blk_no = -1;
  s->type = static_cast<uint8_t>(type);
  s->state = static_cast<uint8_t>(state);
  s->lsn = 1;
  stub_stores[no] = s;
  pthread_mutex_unlock(&stub_lock);
  return s;
}

__attribute__((weak)) void set_store_state(uint32_t no, int state) {
  if (Store* s = get_store(no)) s->state = static_cast<uint8_t>(state);
}

__attribute__((weak)) void save_store_ctl1(Store* s, uint64_t) { s->dirty = 0; }

__attribute__((weak)) uint32_t store_number(const Store* s) { return s->store_no; }
__attribute__((weak)) uint32_t store_gsto_no(const Store* s) { return s->gsto_no; }
__attribute__((weak)) int store_space(const Store* s) { return s->space_id; }
__attribute__((weak)) int32_t store_chunk(const Store* s) { return s->chunk_no; }
__attribute__((weak)) int16_t store_hot_blk(const Store* s) { return s->hot_blk_no; }
__attribute__((weak)) void store_set_hot_blk(Store* s, int16_t blk) { s->hot_blk_no = blk; }
__attribute__((weak)) bool store_is_temp(const Store* s) { return s->type & 1; }
__attribute__((weak)) bool store_is_major(const Store* s) { return s->state == 1; }
__attribute__((weak)) void store_set_dirty(Store* s) { s->dirty = 1; }
__attribute__((weak)) uint64_t store_next_lsn(Store* s) { return ++s->lsn; }
__attribute__((weak)) uint64_t store_lsn(const Store* s) { return s->lsn; }

// Stores share 128 mutexes by the low seven bits of their number: 3 and 131 get the same one. A
// thread holding one store's mutex must not take another's, which may be the mutex it already
// holds.
__attribute__((weak)) pthread_mutex_t* store_op_mutex(uint32_t store_no) {
  pthread_once(&op_once, init_op_mutexes);
  return &op_mutexes[store_no & 127];
}
