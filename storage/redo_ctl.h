// The control-file fields the redo log reads and keeps: the redo start
// position (the checkpoint position, also the log end after a clean close),
// the current redo file number and the run state, and saving the header.
// They live in the control-file header (storage/ctl_file.cpp).
#pragma once

#include <cstdint>

// Redo start position: header byte 40 (u64).
uint64_t ctl_redo_start();
void ctl_set_redo_start(uint64_t pos);
// Current redo file number: header byte 72 (i32), the file being filled.
int32_t ctl_redo_file_no();
void ctl_set_redo_file_no(int32_t file_no);
// Run state: header byte 76 (i32): 0 new, 1 running, 3 closed cleanly.
int32_t ctl_run_state();
void ctl_set_run_state(int32_t state);
// Writes the control-file header and syncs it; raises 47 on failure.
void save_ctl();
// The next-transaction-id counter of the control-file header (byte 32).
// Called under trans_act_lock only; neither does I/O (save_ctl writes it).
int64_t get_trans_id_base();
void save_trans_id_base(int64_t next);
