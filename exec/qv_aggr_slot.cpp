// Aggregate slots and cell filling shared by OrderBy, SortGroup and Aggr.
#include "exec/aggr_slot.h"

#include <cstring>

#include "exec/hash_table.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "types/ttype.h"

// Turns stored row images into cells and carries aggregate slots through their life. A slot is
// allocated, reset, fed one value at a time, then settled and finished. A plain slot accumulates
// each value as it is fed, while a DISTINCT slot gathers values in a sort and accumulates them
// only when settled, so its state means nothing before that. Cells filled from a row image are
// views, valid only while the image is.
void cell_from_srow(QVVar* cell, const SRow* row, int c) {
  if (srow_is_null(row, c)) return var_set_absent(cell);
  int len = 0;
  uint8_t* p = srow_col(const_cast<SRow*>(row), c, len);
  var_set_view(cell, p, static_cast<uint32_t>(len));
}

void release_cells(QVVar* cells, int n) {
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

QVVar* alloc_out_row(int n) {
  return static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(n > 0 ? n : 1)));
}

void free_out_row(QVVar*& row, int n) {
  if (!row) return;
  release_cells(row, n);
  mc_free(row);
  row = nullptr;
}

void fill_cells_from_srow(QVVar* cells, int n, const SRow* row) {
  for (int i = 0; i < n; i++) {
    // Only a cell with a buffer or an owned value needs a release; a plain view is simply
    // overwritten.
    if (cells[i].buf || (cells[i].cap & CAP_OWNED)) var_release(&cells[i]);
    cell_from_srow(&cells[i], row, i);
  }
}

// The states are zeroed here but not initialised, so reset_aggr_slot must run before the first
// feed. A null distinct array gives slots without sorts.
AggrSlot* new_aggr_slots(int n, Eval** args, const bool* distinct) {
  MemCtx* ctx = curr_mem();
  auto* slots = static_cast<AggrSlot*>(mc_alloc0(ctx, sizeof(AggrSlot) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int i = 0; i < n; i++) {
    if (!distinct || !distinct[i]) continue;
    TType* t = sys_type_by_id(args[i]->type);
    if (!t || !t->compare) {
      // Slots from i on have no sort yet, so passing i frees all that was built, the array
      // included.
      free_aggr_slots(slots, i);
      qv_raise(ERR_ERROR, err::NO_COMP_FUNC, t && t->name ? t->name : "?");
    }
    auto* key = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
    key->column = -1;
    key->direction = 1;
    key->type_id = args[i]->type;
    key->compare = t->compare;
    slots[i].dsort = create_sort(ctx, SORT_DATA, false);
    slots[i].dsort->keys = key;
  }
  return slots;
}

void free_aggr_slots(AggrSlot* slots, int n) {
  if (!slots) return;
  for (int i = 0; i < n; i++) {
    if (!slots[i].dsort) continue;
    mc_free(slots[i].dsort->keys);
    delete_sort(slots[i].dsort);
  }
  mc_free(slots);
}

void reset_aggr_slot(AggrSlot* slot, Aggre* aggr) {
  memset(slot->state, 0, AGG_STATE_MAX);
  aggr->ini(slot->state);
  if (slot->dsort) cleanup_sort(slot->dsort);
}

// A NULL value leaves the state untouched and raises only a notice.
void feed_aggr_slot(AggrSlot* slot, Aggre* aggr, QVVar* value) {
  if (!var_present(value)) {
    set_error(ERR_NOTICE, err::NULL_IGNORED);
    return;
  }
  if (slot->dsort) {
    uint32_t n = var_len(value);
    // Tested before the length is narrowed to 16 bits for the sort.
    if (n > SORT_ITEM_MAX) {
      cleanup_sort(slot->dsort);
      qv_raise(ERR_ERROR, err::SORT_OBJ_OVERSIZE);
    }
    // Equal values hash alike by the key's compare (a NUMERIC by value,
    // text as the collation compares it).
    Sort* s = slot->dsort;
    uint32_t h = static_cast<uint32_t>(cell_tag_hash(0, var_deref(value), s->keys->compare));
    sort_add_distinct(s, static_cast<uint16_t>(n), static_cast<const char*>(var_bytes(value)), h);
    return;
  }
  aggr->accumulate(slot->state, value);
}

void finish_aggr_slot(AggrSlot* slot, Aggre* aggr) {
  settle_aggr_slot(slot, aggr);
  aggr->final(slot->state);
}

// Sorting brings equal values together, so comparing each with the last one kept drops the
// repeats: 3, 3, 5 accumulates 3 and 5.
void settle_aggr_slot(AggrSlot* slot, Aggre* aggr) {
  if (Sort* s = slot->dsort) {
    do_sort(s);
    sort_begin(s);
    QVVar last{};
    QVVar cell{};
    bool have = false;
    int len;
    int64_t walked = 0;
    try {
      while (char* p = sort_next_data(s, &len)) {
        if (++walked % SORT_POLL_ITEMS == 0) poll_sort_cancel(s);
        if (have && s->keys->compare(var_bytes(&last), static_cast<int>(var_len(&last)), p, len) == 0) continue;
        // The kept value is a copy, so the next comparison does not depend on p once the sort has
        // moved on.
        var_write(&last, p, static_cast<uint32_t>(len));
        have = true;
        var_set_view(&cell, var_bytes(&last), static_cast<uint32_t>(len));
        aggr->accumulate(slot->state, &cell);
      }
    } catch (...) {
      var_release(&last);
      throw;
    }
    var_release(&last);
    cleanup_sort(s);
  }
}

void partial_aggr_cell(AggrSlot* slot, Aggre* aggr, QVVar* out) {
  var_release(out);
  // This view points into the slot, so the cell must be used before the slot is reset or freed.
  if (aggr->to_var) aggr->to_var(slot->state, out);
  else var_set_view(out, slot->state, AGG_STATE_MAX);
}

void merge_aggr_cell(AggrSlot* slot, Aggre* aggr, QVVar* partial) {
  QVVar* c = var_deref(partial);
  if (!var_present(c)) return;
  if (aggr->to_var) return aggr->merge(slot->state, c);
  // A state travels as its bytes; merged from an aligned copy.
  alignas(8) char other[sizeof(slot->state)] = {};
  uint32_t n = var_len(c);
  // A shorter state is padded with zeros and a longer one cut to the slot's size.
  memcpy(other, var_bytes(c), n < sizeof(other) ? n : sizeof(other));
  aggr->merge(slot->state, other);
}
