// The partition logs of a modification-log server: the data files (.DMF)
// that hold every committed item of a partition in commit order, the meta
// file that keeps the items defining tables, the writer of one log
// (ModiLog), the per-partition write queues and their writer threads, and
// the start-up of the logs (at boot, or aligned with the peers when joining
// a running cluster) and the file switch at cluster boot.
//
// A data file is a sequence of items (ModiItemHead and payload) ending with
// a 60-byte end marker (action 127) once it is ended; the newest file of a
// log has no marker yet. A file is ended when it reaches
// modify_log_pice_len MB, after a file-switch item, and on request (cluster
// boot): the marker of a request carries the file's number and its own
// offset, every other marker is zero but for its action.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/clu_modi_srv.h"

struct RpcPipe;

// Data file number file_no of (db, parti): the descriptor, -1 on failure.
// Without create a missing file is looked for once more after 3 seconds.
int open_modi_log_file(int32_t db, uint32_t parti, uint32_t file_no, bool create);
int open_modi_meta_file(int32_t db, uint32_t parti, bool create);
// Length of the local data file; 0 when it cannot be opened.
int64_t get_mlog_file_len(int32_t db, uint32_t parti, uint32_t file_no);
// The highest local file number of the log and its length in *len; -1 (and
// *len 0) when there is none or the folder cannot be listed.
int64_t get_log_last_finfo(int32_t db, uint32_t parti, int64_t* len);

class ModiLog {
 public:
  // Opens or creates data file file_no and continues it; opens or creates
  // the meta file and loads its definitions into the cache. A file that
  // cannot be opened leaves the log failed.
  ModiLog(int32_t db, uint32_t parti, uint32_t file_no);
  ~ModiLog();
  ModiLog(const ModiLog&) = delete;
  ModiLog& operator=(const ModiLog&) = delete;

  // Appends the item (its file number and offset set here). False, the
  // length unchanged and the log failed, when a write does not go through.
  bool write_item(ModiItemHead& head, const uint8_t* payload, bool major);
  // Places an item whose payload the caller writes itself (a large object
  // read from a pipe): writes the header, with file number 0 and the
  // current length as its offset, and moves the length past the payload,
  // without the size check of write_item. Returns a descriptor of the data
  // file for the payload (the caller closes it; the log may go on in a
  // newer file meanwhile) and its number in *file_no; -1 when the log
  // failed.
  int place_item(ModiItemHead& head, uint32_t* file_no);
  // Ends the current file with a marker carrying its number and offset and
  // opens the next; *file_no the new number.
  bool end_segment(uint32_t* file_no, bool major);
  // fdatasync of the data file when written since the last one.
  void sync();

  int32_t db() const { return db_; }
  uint32_t file_no() const;
  int64_t length() const;
  bool failed() const;

 private:
  bool put(int fd, int64_t at, const void* bytes, size_t n);
  bool next_file(bool major);
  int32_t db_;
  uint32_t parti_;
  uint32_t file_no_;
  int64_t len_ = 0;
  int64_t meta_len_ = 0;
  int fd_ = -1;
  int meta_fd_ = -1;
  bool dirty_ = false;
  bool failed_ = false;
  mutable std::mutex mtx_;
};

// Records a log's newest file number (SYS_MODIFY_LOGS of its database);
// called only for partitions written as major. Tests replace it.
extern void (*modi_record_max_fn)(int32_t db, uint32_t parti, uint32_t file_no);

// Opens the logs of every served partition of the list (the logs found in
// the folders, continued at their newest file) and fills the writer hooks of
// the log server. Returns the number of writer threads to start.
int open_modify_logs(const std::vector<ModiParti>& partis);
// Rpc service of the join alignment, served by a running log server.
constexpr uint16_t RPC_ALIGN_MLOG_PARTI = 60;

// Starts the log server on a node that joins a running cluster: pauses
// change sending on every client node, aligns each served partition with
// its peer (or, with no live peer, opens it alone as major), starts the
// writers and resumes sending. From then on both servers of a partition
// write the same items into files of the same numbers. A partition whose
// alignment fails is opened from its local files, with a trace.
//
// The alignment pipe, joiner to peer: i32 partition, u8 the joiner's major
// flag; peer to joiner: the held items (clu_modi_srv.h), i32 count and count
// x (i32 database, i32 new file number), the peer's files ended before them;
// joiner to peer: i32 k and k x (i32 database, u32 file, i64 length, u32
// CRC-32C of those bytes), the ended files it lacks or holds only the start
// of; peer to joiner for each: i64 start, i64 n and the peer's n bytes of
// the file from start (start: the joiner's length when the bytes before it
// agree, else 0; -1 when the peer has no such file).
void sync_modify_logs(const std::vector<ModiParti>& partis);
// The writer of one served partition (slot: its place among the served
// partitions); runs until modi_log_stop_writers.
void modi_log_wrt_loop(int slot);
// Sets the writer-thread body and starts one writer per served partition.
void start_modi_log_writers(int n);
// At cluster boot: ends the current file of every per-database log of every
// served partition, with a trace.
void modi_inc_segment();
// The log of (db, parti) as it is written now (created when missing); null
// when the partition is not served.
ModiLog* get_modify_log(int32_t db, uint32_t parti);
// Whether the partition's queue emptied and its last item was written
// within timeout_ms.
bool modi_log_wait_idle(int parti, int timeout_ms);
// Registers the alignment service.
void register_modi_log();
// Rpc 59: writes a large object sent by modi_send_blob into the log of its
// database and partition and answers its file number and offset.
void _modi_recv_blob(RpcPipe* p);
// Stops the writers (waiting up to 5 s for each loop to leave) and closes
// every log (tests).
void modi_log_stop_writers();
