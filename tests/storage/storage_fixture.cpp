// Storage test fixture.
#include "tests/storage/storage_fixture.h"

#include <cstdlib>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "server/mem.h"

// Builds a small storage system on real datafiles and takes it down again. open_system links the
// files into one space, publishes it in all_spaces, starts the cache and its I/O, and only then
// the write-back thread. TearDown goes the other way, and because up_ is set last, it stops after
// resetting the fault and observer hooks when set-up did not complete.
void StorageTest::open_system(std::vector<int> file_blocks, int cache_mb, bool aio) {
  g_blk_size = 8192;
  g_cata_parti_num = 1;
  g_datafile_use_aio = aio;
  g_block_data_crc = false;
  sys_clock = 1000;
  ts_ = static_cast<Tablespace*>(calloc(1, sizeof(Tablespace)));
  ts_->kind = DATA_SPACE;
  ts_->space_id = static_cast<uint16_t>(space_id_);
  DataFile** tail = &ts_->datafiles;
  for (size_t i = 0; i < file_blocks.size(); i++) {
    std::string p = path("f" + std::to_string(i) + ".dbf");
    DataFile* f = create_data_file(p.c_str(), int64_t{file_blocks[i]} * g_blk_size, -1, DATAFILE_UNIT, 0);
    ASSERT_NE(f, nullptr);
    *tail = f;
    tail = &f->next;
    ts_->datafile_num++;
  }
  ts_->chunk_num = 1;
  all_spaces[space_id_] = ts_;
  if (all_space_num <= space_id_) all_space_num = space_id_ + 1;
  init_buff_mgr(cache_mb);
  init_buff_io();
  // Set before the thread starts, or its loop could read false and end at once.
  wb_run_ = true;
  wb_ = std::thread([this, aio] {
    ThdScope t;
    while (wb_run_) aio ? async_wb_step(20) : sync_wb_step(20);
  });
  up_ = true;
}

void StorageTest::TearDown() {
  io_fault_clear();
  io_write_observer = nullptr;
  if (!up_) return;
  // Must come before the flag is cleared, while the thread still runs the write-back steps.
  wait_wb_finish();
  wb_run_ = false;
  wb_.join();
  exit_buff_io();
  exit_buff_mgr();
  all_spaces[space_id_] = nullptr;
  for (DataFile* f = ts_->datafiles; f;) {
    DataFile* next = f->next;
    close_data_file(f);
    f = next;
  }
  free(ts_);
  up_ = false;
}
