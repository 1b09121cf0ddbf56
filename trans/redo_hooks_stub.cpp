// Temporary stand-in for the redo log's flush, so that the buffer write path
// keeps its write-ahead call before the redo log lands: it only remembers the
// highest position asked for. Replaced by the real implementation.
#include <atomic>
#include <cstdint>

#include "storage/runtime_hooks.h"

std::atomic<uint64_t> redo_flushed_lsn{0};

void flush_redo_log(uint64_t lsn) {
  uint64_t cur = redo_flushed_lsn.load();
  while (lsn > cur && !redo_flushed_lsn.compare_exchange_weak(cur, lsn)) {
  }
}
