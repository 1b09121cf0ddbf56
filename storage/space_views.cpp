// Tablespace and datafile views. The space table is walked under
// space_cata_lock, which registrations take, and each space's datafile chain
// under its own mutex, so that a space being created or extended is seen
// either before or after the change.
#include "storage/space_views.h"

#include "server/config.h"
#include "server/mutex_guard.h"
#include "storage/datafile.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/view_row.h"

namespace {

constexpr int SPACE_COLS = 8;
constexpr int DFILE_COLS = 8;
// Shifting right by 20 divides bytes by 1048576 and drops the remainder, so 1572864 bytes show as
// 1 MB.
constexpr int MB_SHIFT = 20;

const char* kind_name(uint32_t kind) {
  switch (kind) {
    case GSYS_SPACE: return "GSYS_SPACE";
    case LSYS_SPACE: return "LSYS_SPACE";
    case DATA_SPACE: return "DATA_SPACE";
    case UNDO_SPACE: return "UNDO_SPACE";
    case USYS_SPACE: return "USYS_SPACE";
    // Any kind not listed above, not just one value, is reported as temporary.
    default: return "TEMP_SPACE";
  }
}

// Calls fn with space_cata_lock and that space's mutex held, so fn must take neither; the mutex is
// released before the next slot is visited.
template <class Fn>
void each_space(Fn fn) {
  MutexGuard g(&space_cata_lock);
  for (int i = 0; i < MAX_SPACE_NUM; i++) {
    Tablespace* s = all_spaces[i];
    if (!s) continue;
    MutexGuard sg(&s->mutex);
    fn(s);
  }
}

}  // namespace

void sys_spaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<SPACE_COLS> b;
  each_space([&](Tablespace* s) {
    // The one row buffer serves every space, so it is cleared first: a column skipped for a null
    // name must not keep the previous row's value.
    QVVar* v = b.clear();
    var_set<int32_t>(&v[0], g_my_node_id);
    var_set<int32_t>(&v[1], s->space_id);
    if (s->name) var_set_text(&v[2], s->name);
    var_set<int32_t>(&v[3], s->datafile_num);
    var_set_text(&v[4], kind_name(s->kind));
    var_set_bool(&v[5], s->media_error != 0);
    // Both counts are read under one hold of the mutex, so they belong together.
    var_set<int64_t>(&v[6], s->chunk_num);
    var_set<int64_t>(&v[7], s->free_chunk_num);
    rows.add(make_srow(ctx, b.rec()));
  });
}

void sys_dfile_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<DFILE_COLS> b;
  each_space([&](Tablespace* s) {
    // Local to the call, so numbering restarts for each space.
    int32_t no = 0;
    for (DataFile* f = s->datafiles; f; f = f->next) {
      QVVar* v = b.clear();
      var_set<int32_t>(&v[0], g_my_node_id);
      var_set<int32_t>(&v[1], s->space_id);
      if (f->path) var_set_text(&v[2], f->path);
      var_set<int32_t>(&v[3], ++no);
      int64_t max_mb = f->max_size >> MB_SHIFT;
      // 1073741824 gives 1024, while 524288 shifts to 0 and is shown as 524288.
      var_set<int64_t>(&v[4], max_mb < 1 ? f->max_size : max_mb);
      // Shifted before narrowing: a 4 GB step overflows 32 bits, but 4096 fits.
      var_set<int32_t>(&v[5], static_cast<int32_t>(f->step >> MB_SHIFT));
      var_set<int64_t>(&v[6], f->curr_size >> MB_SHIFT);
      rows.add(make_srow(ctx, b.rec()));
    }
  });
}
