// Temporary stand-in for the control-file fields of the redo log: kept in
// memory only (a new database on every start). Weak: the control-file unit's
// definitions replace them.
#include <atomic>

#include "trans/redo_ctl.h"

namespace {
std::atomic<uint64_t> redo_start{0};
std::atomic<int32_t> redo_file_no{0};
std::atomic<int32_t> run_state{0};
}  // namespace

__attribute__((weak)) uint64_t ctl_redo_start() { return redo_start; }
__attribute__((weak)) void ctl_set_redo_start(uint64_t pos) { redo_start = pos; }
__attribute__((weak)) int32_t ctl_redo_file_no() { return redo_file_no; }
__attribute__((weak)) void ctl_set_redo_file_no(int32_t file_no) { redo_file_no = file_no; }
__attribute__((weak)) int32_t ctl_run_state() { return run_state; }
__attribute__((weak)) void ctl_set_run_state(int32_t state) { run_state = state; }
__attribute__((weak)) void save_ctl() {}
