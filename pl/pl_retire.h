// Cached records taken out of the catalog cache for a new build while
// another thread may still read one without a reference (an opener naming
// it in its error): each keeps the cache's reference for some seconds after
// it left, then that reference is released. Used by the stored routines
// that did not compile and the packages whose head did not.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/cata_cache.h"
#include "server/clock.h"
#include "server/mutex_guard.h"

constexpr int64_t kRetireDelayUs = 10'000'000;

// The retired records of one kind, guarded by the kind's load mutex.
template <class Rec>
struct RetiredRecs {
  QvMutex* lock;               // the kind's load mutex
  void (*release)(Rec* rec);   // drops the cache's reference
  std::vector<Rec*> recs;      // each with its retired_at (us)
};

// Takes rec out of the cache, unless another record took its place there
// already, and releases the records retired more than the delay ago.
// Rec has db_id, obj_id and retired_at.
template <class Rec>
void retire_cached(RetiredRecs<Rec>& r, Rec* rec) {
  const int64_t now = sys_time_us.load();
  std::vector<Rec*> done;
  {
    MutexGuard g(*r.lock);
    if (cache_get_obj(rec->db_id, rec->obj_id) != rec) return;
    cache_remove_obj(rec->db_id, rec->obj_id);
    rec->retired_at = now;
    r.recs.push_back(rec);
    for (size_t i = 0; i < r.recs.size();) {
      if (now - r.recs[i]->retired_at > kRetireDelayUs) {
        done.push_back(r.recs[i]);
        r.recs[i] = r.recs.back();
        r.recs.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (Rec* p : done) r.release(p);
}
