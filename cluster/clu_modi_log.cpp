// Partition logs of the modification-log server (see clu_modi_log.h).
#include "cluster/clu_modi_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "catalog/cata_dir.h"
#include "cluster/clu_body.h"
#include "cluster/clu_modi_spill.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_sys_calls.h"
#include "pl/builtin/modi_catalog.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "stmt/backup_file.h"
#include "storage/io_fault.h"
#include "storage/remote_call.h"

namespace {

// open_path waits this long once, then makes its second and last try at a file it may not create.
constexpr int kOpenRetryMs = 3000;
constexpr int kIdleSyncEvery = 1000;  // idle wake-ups of 10 ms between forced syncs

// Size at which a data file is ended, the setting taken in MiB: 128 gives 134217728 bytes.
int64_t pice_len() { return static_cast<int64_t>(g_modify_log_pice_len) << 20; }

// Makes one folder level only. A folder that is already there counts as success; an empty OS path
// does not.
bool make_dir(const std::string& logical) {
  std::string os = modi_os_path(logical);
  if (os.empty()) return false;
  if (mkdir(os.c_str(), 0770) == 0 || errno == EEXIST) return true;
  return false;
}

// Tries the existing file first and adds O_CREAT only when that fails. Without create a missing
// file costs the caller a 3 second sleep before the second try, so do not call it that way while
// holding a busy lock. Returns a negative value on failure.
int open_path(const std::string& logical, bool create) {
  std::string os = modi_os_path(logical);
  if (os.empty()) return -1;
  int fd = qv_open(os.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd >= 0) return fd;
  if (create) return qv_open(os.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
  return qv_open(os.c_str(), O_RDWR | O_CLOEXEC, 0);
}

// Closes a descriptor at the end of a scope.
class FileFd {
 public:
  // Takes ownership of fd; a negative value is allowed and means nothing to close. Copying is
  // forbidden because two owners would close the same descriptor twice.
  explicit FileFd(int fd) : fd_(fd) {}
  ~FileFd() {
    if (fd_ >= 0) close(fd_);
  }
  FileFd(const FileFd&) = delete;
  FileFd& operator=(const FileFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The end of the last whole item of a file read from the start; *ended when
// an end marker closes it.
int64_t whole_items_end(int fd, int64_t size, bool* ended) {
  *ended = false;
  // Offset of the next header. It moves by header plus payload, so it rests on an item boundary at
  // every turn and is the right place to cut a torn file.
  int64_t at = 0;
  while (size - at >= static_cast<int64_t>(sizeof(ModiItemHead))) {
    ModiItemHead h;
    if (qv_pread(fd, &h, sizeof h, at) != static_cast<ssize_t>(sizeof h)) break;
    // The offset returned is that of the marker, not the byte after it: an ended file is longer
    // than the result by one header.
    if (h.action == MODI_ACT_EOF) {
      *ended = true;
      return at;
    }
    // A payload that would run past the file end marks a torn item, which is left out of the
    // result. The bytes left are compared with the length, so no sum of offset and length can
    // overflow.
    if (h.length < 0 || size - at - static_cast<int64_t>(sizeof h) < h.length) break;
    at += static_cast<int64_t>(sizeof h) + h.length;
  }
  return at;
}

void default_record_max_fn(int32_t db, uint32_t parti, uint32_t file_no) {
  if (db <= 0) return;  // the shared log is found in the folder
  Thd* thd = curr_thd();
  int32_t saved = thd ? thd->db_id : 0;
  // The recording runs with the thread's db_id switched to db; the old value is put back below
  // after success and after a caught QVEx alike. An error is only traced, so the log itself goes
  // on.
  if (thd) thd->db_id = db;
  try {
    set_modify_log_max_fn(db, static_cast<int32_t>(parti), static_cast<int32_t>(file_no));
  } catch (QVEx& e) {
    reg_sys_trace("QMODI", "part %u of database %d: newest file %u not recorded (error %d)", parti, db, file_no,
                  e.err_no);
  }
  if (thd) thd->db_id = saved;
}

// One of: an item, a spilled run of committed items, a call-back after the
// entries before it.
struct Entry {
  // Exactly one of item, run and done is set. modi_log_wrt_loop tests item, then run, and takes
  // what is left for a call-back.
  ModiData* item = nullptr;
  void (*done)(void* arg) = nullptr;
  void* arg = nullptr;
  ModiSpill* run = nullptr;
  int64_t commit_time = 0;  // of the run's items
  // Set by enqueue. The same amount must be taken off again when the entry is written or thrown
  // away, or the room count drifts.
  int64_t bytes = 0;        // counted against the room (modi_writer_queued)
};

// What an entry counts while it waits: an item its block, a run its file.
int64_t entry_bytes(const Entry& e) {
  // A call-back falls through to 0 and so never counts against the room.
  if (e.item) return static_cast<int64_t>(sizeof(ModiData)) + e.item->head.length;
  if (e.run) return e.run->bytes();
  return 0;
}

// A spilled record: its i32 size, the item and its payload.
int64_t spill_record_bytes(const ModiData* d) {
  // Used by write_run to give room back record by record. For a payload of 100 bytes it is 4 +
  // sizeof(ModiData) + 100.
  return static_cast<int64_t>(sizeof(int32_t) + sizeof(ModiData)) + d->head.length;
}

// One partition's state. q_mtx guards queue, busy and served; list_mtx guards logs and shared. The
// hooks put entries in under q_mtx, one writer loop takes them out, and the files are written
// under the lock of each ModiLog, so that producers do not wait for the disk.
struct MLogParti {
  std::mutex q_mtx;
  std::condition_variable q_cv;     // the writer's wake-up
  std::condition_variable idle_cv;  // modi_log_wait_idle
  std::deque<Entry> queue;          // oldest first
  // Needed beside the queue: while the last entry is being written the queue is already empty, and
  // modi_log_wait_idle must not report idle yet.
  bool busy = false;                // the writer holds an entry
  std::mutex list_mtx;
  // Held by pointer so that a ModiLog found under list_mtx stays where it is when another
  // database's log is added after the lock is let go.
  std::vector<std::unique_ptr<ModiLog>> logs;
  // When set, find_log returns it for every database and logs is not consulted.
  std::unique_ptr<ModiLog> shared;
  // The gate of the partition: while false, enqueue disposes of entries at once and get_modify_log
  // returns null.
  bool served = false;
  bool stopped = false;             // a write failed: items are dropped
  uint64_t dropped = 0;
  uint64_t idle = 0;
};

MLogParti mparts[MODI_PARTI_MAX];
std::vector<int> served_list;  // slot -> partition
// Each writer thread draws the next number in writer_body, so no two threads serve the same entry
// of served_list.
std::atomic<int> next_slot{0};
std::atomic<bool> stop_writers{false};
// modi_log_stop_writers polls this to learn when the loops have left.
std::atomic<int> running_loops{0};

bool is_major(int parti) { return modi_parti_state(parti).major != 0; }

// Under the partition's list mutex.
ModiLog* find_log(MLogParti& r, int32_t db, uint32_t parti) {
  if (r.shared) return r.shared.get();
  for (auto& l : r.logs)
    if (l->db() == db) return l.get();
  // First use of this database: its log goes on in the newest file on disk, or starts at file 0
  // when there is none.
  int64_t len = 0;
  int64_t last = get_log_last_finfo(db, parti, &len);
  auto start = static_cast<uint32_t>(last < 0 ? 0 : last);
  // The major side records the numbers: a newest file 5 records 0 and then 5, while a new log
  // records 0 alone.
  if (is_major(static_cast<int>(parti))) {
    modi_record_max_fn(db, parti, 0);
    if (start != 0) modi_record_max_fn(db, parti, start);
  }
  r.logs.push_back(std::make_unique<ModiLog>(db, parti, start));
  return r.logs.back().get();
}

// Keeps list_mtx for the whole pass so that no log is added or destroyed meanwhile. ModiLog::sync
// takes the log's own lock inside it; keep that order.
void sync_logs(MLogParti& r) {
  std::lock_guard<std::mutex> g(r.list_mtx);
  if (r.shared) r.shared->sync();
  for (auto& l : r.logs) l->sync();
}

void write_one(MLogParti& r, int parti, ModiData* d) {
  // After one failed write the partition takes nothing more, so the file has no gap followed by
  // later items. Only mark_served clears the flag.
  if (r.stopped) {
    r.dropped++;
    return;
  }
  d->head.parti = static_cast<uint8_t>(parti);
  ModiLog* log;
  {
    // The lock covers the lookup only; the disk write below runs without it, so get_modify_log is
    // not held up by a slow disk.
    std::lock_guard<std::mutex> g(r.list_mtx);
    log = find_log(r, d->head.db_id, static_cast<uint32_t>(parti));
  }
  if (log->write_item(d->head, d->payload(), is_major(parti))) return;
  r.stopped = true;
  r.dropped++;
  reg_sys_trace("QMODI", "part %d stops taking items: the log of database %d cannot be written", parti,
                d->head.db_id);
}

void enqueue(int parti, Entry e) {
  MLogParti& r = mparts[parti];
  {
    // served is tested and the entry pushed under one lock. Otherwise modi_log_stop_writers could
    // empty the queue in between and leave an entry nobody frees.
    std::lock_guard<std::mutex> g(r.q_mtx);
    if (r.served) {
      e.bytes = entry_bytes(e);
      // Counted before the lock is released, so the writer cannot take the bytes off before they
      // were added.
      if (e.bytes > 0) modi_writer_queued(e.bytes);
      r.queue.push_back(e);
      r.q_cv.notify_one();
      return;
    }
  }
  // Not served here: the entry is still owned and must be disposed of. The call-back is called all
  // the same, because its caller waits for nothing else, and it runs outside q_mtx.
  if (e.item) modi_free_item(e.item);
  delete e.run;
  if (e.done) e.done(e.arg);
}

void hook_write_item(ModiData* d) { enqueue(d->head.parti, Entry{d, nullptr, nullptr, nullptr, 0}); }

void hook_write_run(int parti, ModiSpill* run, int64_t commit_time) {
  enqueue(parti, Entry{nullptr, nullptr, nullptr, run, commit_time});
}

// The queue is first in, first out with one writer, so done runs after every entry queued for the
// partition before it has been handled.
void hook_after_written(int parti, void (*done)(void*), void* arg) {
  enqueue(parti, Entry{nullptr, done, arg, nullptr, 0});
}

// A QVEx loses this one item and the partition goes on, unlike a false from write_item, which
// stops it. The item stays the caller's to free.
void write_guarded(MLogParti& r, int parti, ModiData* d) {
  try {
    write_one(r, parti, d);
  } catch (QVEx& ex) {
    reg_sys_trace("QMODI", "part %d: item of database %d not written (error %d)", parti, d->head.db_id, ex.err_no);
  }
}

// The run's items one at a time, as if each had been queued alone; the
// bytes it was counted by (counted) are taken off item by item.
void write_run(MLogParti& r, int parti, ModiSpill* run, int64_t commit_time, int64_t counted) {
  // Frees the run on every way out, an exception included.
  std::unique_ptr<ModiSpill> owned(run);
  bool whole = run->read_each([&](ModiData* d) {
    // The items were spilled before their commit time was known to the queue entry, so each gets
    // the run's time here.
    d->head.commit_time = commit_time;
    write_guarded(r, parti, d);
    // Capped so that no more than the counted bytes is ever taken off: with 1000 counted and two
    // records of 600, the steps are 600 and 400. The size is worked out before the item is freed
    // because it reads the item's header.
    int64_t n = std::min(spill_record_bytes(d), counted);
    modi_free_item(d);
    counted -= n;
    modi_writer_queued(-n);
  });
  // Gives back what the records did not cover, for example when the file could not be read to its
  // end.
  if (counted > 0) modi_writer_queued(-counted);
  if (!whole) reg_sys_trace("QMODI", "part %d: spill file %s not read to its end", parti, run->path().c_str());
}

// The spill folder of the held items, emptied of an earlier run's files.
void reset_spill_dir() {
  std::string dir = modi_os_path("/MODI/SPILL");
  if (!modi_spill_reset(dir))
    reg_sys_trace("QMODI", "no spill folder: held items beyond the limit stay in memory and room is refused");
}

// ---- Start-up steps

void begin_serving() {
  // Must run before the first mark_served, which appends to served_list, and before writers start,
  // which draw their slots from 0.
  served_list.clear();
  next_slot = 0;
  stop_writers = false;
}

// The database folders of earlier runs.
std::vector<int32_t> db_folders() {
  std::vector<int32_t> dbs;
  std::string top = modi_os_path("/MODI");
  if (DIR* d = top.empty() ? nullptr : opendir(top.c_str())) {
    while (dirent* e = readdir(d)) {
      unsigned v = 0;
      char tail = 0;
      // The name must be DB and eight hex digits: DB0000001F gives 31. With DB0000001G the number
      // stops at the G, %c takes it and sscanf returns 2, so the name is refused. Zero and values
      // beyond int32_t are no database.
      if (strlen(e->d_name) == 10 && sscanf(e->d_name, "DB%8X%c", &v, &tail) == 1 && v > 0 && v <= 0x7FFFFFFF)
        dbs.push_back(static_cast<int32_t>(v));
    }
    closedir(d);
  }
  return dbs;
}

// The partition's logs as its local files leave them, each continued at
// its newest file.
void open_local_logs(int p, const std::vector<int32_t>& dbs) {
  auto up = static_cast<uint32_t>(p);
  MLogParti& r = mparts[p];
  std::lock_guard<std::mutex> g(r.list_mtx);
  r.logs.clear();
  r.shared.reset();
  int64_t len = 0;
  for (int32_t db : dbs) {
    int64_t last = get_log_last_finfo(db, up, &len);
    // A database without a file for this partition gets no log yet; find_log makes one at its
    // first item.
    if (last >= 0) r.logs.push_back(std::make_unique<ModiLog>(db, up, static_cast<uint32_t>(last)));
  }
  int64_t shared_last = get_log_last_finfo(0, up, &len);
  // A shared file already on disk keeps the partition on the shared log even when the setting is
  // off, since find_log prefers shared.
  if (g_share_modify_log || shared_last >= 0)
    r.shared = std::make_unique<ModiLog>(0, up, static_cast<uint32_t>(shared_last < 0 ? 0 : shared_last));
}

// Call it once the partition's logs are in place: from here on enqueue accepts entries. Its
// position in served_list becomes the writer's slot.
void mark_served(int p) {
  MLogParti& r = mparts[p];
  std::lock_guard<std::mutex> g(r.q_mtx);
  r.stopped = false;
  r.served = true;
  served_list.push_back(p);
}

void set_writer_hooks() {
  modi_log_write_item = hook_write_item;
  modi_log_write_run = hook_write_run;
  modi_log_after_written = hook_after_written;
}

// ---- Join alignment

constexpr int kJoinSettleMs = 2000;      // after the cluster-wide flush
constexpr int kQueueDrainMs = 60000;     // the writer empties its queue
// svc_align_mlog_parti applies the same limit to the number of tail requests it reads.
constexpr int32_t kMaxJoinLogs = 65536;  // logs of one partition in the dialogue
constexpr uint32_t kMaxTailFiles = 256;  // ended files fetched for one log
constexpr size_t kTailChunk = 262144;

using pipe_serve::bad_request;
using pipe_serve::read_val;
using pipe_serve::send_val;

// Used in two ways by align_parti: in the list from the peer file_no is the new file, in its own
// firsts it is the earliest local file that may need bytes from the peer.
struct JoinLog {
  int32_t db;
  uint32_t file_no;  // the new file both servers write from now on
};

// from 0 with crc 0 asks for the whole file. The fields go over the pipe one by one in this order.
struct TailReq {
  int32_t db;
  uint32_t file_no;
  int64_t from;   // the joiner's length of the file
  uint32_t crc;   // CRC-32C of its bytes before from
};

// CRC-32C of the first n bytes of fd; false when they cannot be read.
bool crc_of_prefix(int fd, int64_t n, uint32_t* crc) {
  std::vector<uint8_t> buf(kTailChunk);
  *crc = 0;
  // With n 0 nothing is read and the result is true with crc 0.
  for (int64_t at = 0; at < n;) {
    size_t k = static_cast<size_t>(std::min<int64_t>(n - at, static_cast<int64_t>(buf.size())));
    ssize_t got = qv_pread(fd, buf.data(), k, at);
    // A file shorter than n ends here too, so a checksum is never given for fewer bytes than
    // asked.
    if (got <= 0) return false;
    *crc = crc32c(*crc, buf.data(), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

// Length of the whole items of local file g of (db, p), a torn item at its
// end cut off; *ended when its end marker closes it. 0 for a missing file.
int64_t local_items_len(int32_t db, uint32_t p, uint32_t g, bool* ended) {
  *ended = false;
  std::string os = modi_os_path(modi_data_path(db, p, g));
  FileFd fd(os.empty() ? -1 : qv_open(os.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (fd.get() < 0) return 0;
  int64_t size = file_size(fd.get());
  int64_t len = whole_items_end(fd.get(), size < 0 ? 0 : size, ended);
  // An ended file is left alone: its len lies one marker before the size, and cutting there would
  // remove the marker.
  if (!*ended && len != size) qv_ftruncate(fd.get(), len);
  return len;
}

// Ends local file g of (db, p) at len with a marker carrying its number and
// offset, as a file ended on request.
void end_local_file(int32_t db, uint32_t p, uint32_t g, int64_t len) {
  FileFd fd(open_modi_log_file(db, p, g, true));
  ModiItemHead end{};
  end.action = MODI_ACT_EOF;
  end.file_no = g;
  end.file_off = len;
  // The cut comes first, so the marker is the last thing in the file; the sync makes it last. A
  // failure is only traced.
  if (fd.get() < 0 || qv_ftruncate(fd.get(), len) != 0 || !qv_pwrite_full(fd.get(), &end, sizeof end, len) ||
      qv_fdatasync(fd.get()) != 0)
    reg_sys_trace("QMODI", "part %u: end marker of DB_%d_%u.DMF failed (%d)", p, db, g, errno);
}

// Writes the n bytes that follow on the pipe at start in local file g, cut
// there first; the bytes are read off the pipe even when the file cannot
// take them.
void receive_tail(RpcPipe* pipe, const TailReq& t, uint32_t p, int64_t start, int64_t n) {
  FileFd fd(open_modi_log_file(t.db, p, t.file_no, true));
  // start 0 empties the file, since the peer sends it whole; otherwise the bytes before start are
  // kept.
  bool ok = fd.get() >= 0 && qv_ftruncate(fd.get(), start) == 0;
  std::vector<uint8_t> buf(kTailChunk);
  // Runs to n even after a write failed. Bytes left on the pipe would be read as the start and
  // length of the next file.
  for (int64_t done = 0; done < n;) {
    size_t k = static_cast<size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(buf.size())));
    rpc_read(pipe, buf.data(), k);
    ok = ok && qv_pwrite_full(fd.get(), buf.data(), k, start + done);
    done += static_cast<int64_t>(k);
  }
  if (ok && qv_fdatasync(fd.get()) != 0) ok = false;
  if (!ok) {
    reg_sys_trace("QMODI", "part %u: DB_%d_%u.DMF from %lld not written (%d)", p, t.db, t.file_no,
                  static_cast<long long>(start), errno);
    return;
  }
  // The peer answers with another start than asked when its file is shorter than the local one or
  // the checksums differ.
  if (start != t.from)
    reg_sys_trace("QMODI", "part %u: DB_%d_%u.DMF differed from the peer's before %lld: taken whole", p, t.db,
                  t.file_no, static_cast<long long>(t.from));
  bool ended = false;
  int64_t size = file_size(fd.get());
  // A complete copy is whole items and one marker: the marker's offset plus one header must equal
  // the size. Otherwise the file is kept and the fact traced.
  if (whole_items_end(fd.get(), size, &ended) + static_cast<int64_t>(sizeof(ModiItemHead)) != size || !ended)
    reg_sys_trace("QMODI", "part %u: DB_%d_%u.DMF does not end with its marker", p, t.db, t.file_no);
}

// The joiner's side of the alignment of partition p with its live peer.
void align_parti(int p, const ModiParti& st, const std::vector<int32_t>& dbs) {
  // Settles the local newest files, receives the peer's list of new files, fetches the ended files
  // below them and only then swaps the logs. A QVEx on the way is caught by sync_modify_logs,
  // which opens the local files instead.
  auto up = static_cast<uint32_t>(p);
  // The first file of each local log that the peer may hold more of: the
  // newest, unless it is ended already or went further than the peer's.
  std::vector<JoinLog> firsts;
  std::vector<int32_t> all = dbs;
  // Database 0 stands for the shared log, which db_folders does not return.
  all.push_back(0);
  for (int32_t db : all) {
    int64_t len = 0;
    int64_t last = get_log_last_finfo(db, up, &len);
    // Without a local file there is no entry in firsts, and so no older file of that database is
    // fetched.
    if (last < 0) continue;
    auto f = static_cast<uint32_t>(last);
    bool ended = false;
    len = local_items_len(db, up, f, &ended);
    if (!ended) {
      // With 500 bytes here and 800 on the peer, file f is the first to complete. With 300 on the
      // peer the local file is closed at 500 and fetching starts at f + 1, as it does for a file
      // already ended.
      int64_t theirs = clu::rfc_check_modi_log_file(st.peer, db, p, static_cast<int32_t>(f), len);
      if (theirs >= len) {
        firsts.push_back(JoinLog{db, f});
        continue;
      }
      reg_sys_trace("QMODI", "part %d: DB_%d_%u.DMF is longer here (%lld) than on node %d (%lld): ended as it is", p,
                    db, f, static_cast<long long>(len), st.peer, static_cast<long long>(theirs));
      end_local_file(db, up, f, len);
    }
    firsts.push_back(JoinLog{db, f + 1});
  }

  // From here each send and read must match svc_align_mlog_parti in order and type. Either side
  // flushes before it waits for the other's answer.
  pipe_serve::OpenPipe pipe(st.peer, RPC_ALIGN_MLOG_PARTI);
  send_val<int32_t>(pipe.get(), p);
  send_val<uint8_t>(pipe.get(), st.major);
  rpc_flush(pipe.get());
  recv_hash_modis(pipe.get(), p);
  int32_t count = read_val<int32_t>(pipe.get());
  // The count comes off the pipe, so it is bounded before the loop reads that many entries.
  if (count < 0 || count > kMaxJoinLogs) bad_request();
  std::vector<JoinLog> list;
  for (int32_t i = 0; i < count; i++) {
    JoinLog l{};
    l.db = read_val<int32_t>(pipe.get());
    l.file_no = read_val<uint32_t>(pipe.get());
    if (l.db < 0) bad_request();
    list.push_back(l);
  }

  // The peer's ended files this node lacks, or holds only the start of.
  std::vector<TailReq> tails;
  for (const JoinLog& l : list)
    for (const JoinLog& f : firsts) {
      if (f.db != l.db || f.file_no >= l.file_no) continue;
      uint32_t from = f.file_no;
      // Keeps the newest 256 files. With from 100 and new file 400 it traces files 100 to 143 as
      // not fetched and goes on from 144.
      if (l.file_no - from > kMaxTailFiles) {
        reg_sys_trace("QMODI", "part %d: files %u to %u of database %d not fetched from node %d", p, from,
                      l.file_no - kMaxTailFiles - 1, l.db, st.peer);
        from = l.file_no - kMaxTailFiles;
      }
      // The new file itself is excluded, as both servers write it from now on: from 7 with new
      // file 9 asks for 7 and 8.
      for (uint32_t g = from; g < l.file_no; g++) {
        TailReq t{l.db, g, 0, 0};
        std::string os = modi_os_path(modi_data_path(l.db, up, g));
        FileFd fd(os.empty() ? -1 : qv_open(os.c_str(), O_RDONLY | O_CLOEXEC, 0));
        if (fd.get() >= 0) {
          t.from = file_size(fd.get());
          // When the local bytes cannot be read there is nothing to compare, so the whole file is
          // asked for.
          if (t.from < 0 || !crc_of_prefix(fd.get(), t.from, &t.crc)) t.from = 0, t.crc = 0;
        }
        tails.push_back(t);
      }
    }
  send_val<int32_t>(pipe.get(), static_cast<int32_t>(tails.size()));
  for (const TailReq& t : tails) {
    send_val<int32_t>(pipe.get(), t.db);
    send_val<uint32_t>(pipe.get(), t.file_no);
    send_val<int64_t>(pipe.get(), t.from);
    send_val<uint32_t>(pipe.get(), t.crc);
  }
  rpc_flush(pipe.get());
  // The answers carry no file name; they are matched to the requests by order alone.
  for (const TailReq& t : tails) {
    int64_t start = read_val<int64_t>(pipe.get());
    int64_t n = read_val<int64_t>(pipe.get());
    if (start < 0) {
      reg_sys_trace("QMODI", "part %d: node %d has no DB_%d_%u.DMF: this copy ended as it is", p, st.peer, t.db,
                    t.file_no);
      bool ended = false;
      int64_t len = local_items_len(t.db, up, t.file_no, &ended);
      // A local copy with content is given its marker, so that a later scan goes on to the next
      // file instead of ending in this one.
      if (t.from > 0 && !ended) end_local_file(t.db, up, t.file_no, len);
      continue;
    }
    // Any other start would leave a gap or overwrite bytes that were not compared.
    if ((start != 0 && start != t.from) || n < 0) bad_request();
    receive_tail(pipe.get(), t, up, start, n);
  }

  MLogParti& r = mparts[p];
  {
    // The new files are opened only after all tails are in, so a failed dialogue has not yet
    // replaced the logs.
    std::lock_guard<std::mutex> g(r.list_mtx);
    r.logs.clear();
    r.shared.reset();
    for (const JoinLog& l : list) {
      if (l.db == 0) r.shared = std::make_unique<ModiLog>(0, up, l.file_no);
      else r.logs.push_back(std::make_unique<ModiLog>(l.db, up, l.file_no));
    }
    // The setting asks for a shared log but the peer listed none, so one is begun at file 0; the
    // constructor moves past files that are already ended.
    if (g_share_modify_log && !r.shared) r.shared = std::make_unique<ModiLog>(0, up, 0);
  }
  modi_set_parti(p, st.major, st.peer);
  pipe.stop();
}

// The part of local file g the joiner lacks: i64 start and i64 n, then the
// file's n bytes from start; start is the joiner's length when its bytes
// before it are the same as here, else 0 (the whole file); -1 and 0 when
// there is no such file here.
void send_tail(RpcPipe* pipe, const TailReq& t, uint32_t p) {
  std::string os = modi_os_path(modi_data_path(t.db, p, t.file_no));
  FileFd fd(os.empty() ? -1 : qv_open(os.c_str(), O_RDONLY | O_CLOEXEC, 0));
  int64_t size = fd.get() < 0 ? -1 : file_size(fd.get());
  if (size < 0) {
    send_val<int64_t>(pipe, -1);
    send_val<int64_t>(pipe, 0);
    return;
  }
  uint32_t crc = 0;
  // With from 500, size 800 and equal checksums the answer is start 500 and 300 bytes; with a
  // different checksum, or a file here of only 400 bytes, it is start 0 and the whole file.
  int64_t start = size >= t.from && crc_of_prefix(fd.get(), t.from, &crc) && crc == t.crc ? t.from : 0;
  send_val<int64_t>(pipe, start);
  send_val<int64_t>(pipe, size - start);
  std::vector<uint8_t> buf(kTailChunk);
  for (int64_t at = start; at < size;) {
    size_t k = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buf.size())));
    ssize_t got = qv_pread(fd.get(), buf.data(), k, at);
    // The length has been announced already, so a short read cannot be passed over: the joiner
    // would wait for the rest. The error breaks the dialogue off.
    if (got <= 0) qv_raise(ERR_ERROR, err::OPEN_FILE, modi_data_path(t.db, p, t.file_no).c_str());
    rpc_send(pipe, buf.data(), static_cast<size_t>(got));
    at += got;
  }
}

// Rpc 60 on the running peer: aligns one partition with a joining server.
void svc_align_mlog_parti(RpcPipe* pipe) {
  // Raises the thread's modi_no_capture for the whole service. The member is initialised before
  // the constructor body runs, so saved holds the old value, and the destructor restores it on
  // errors too.
  struct NoCapture {
    bool saved = modi_no_capture;
    NoCapture() { modi_no_capture = true; }
    ~NoCapture() { modi_no_capture = saved; }
  } no_capture;
  int32_t p = read_val<int32_t>(pipe);
  uint8_t m = read_val<uint8_t>(pipe);
  // Checked before p is used as an index into mparts.
  if (p < 0 || p >= MODI_PARTI_MAX || m > 1) bad_request();
  auto up = static_cast<uint32_t>(p);
  // Only the partition's other server aligns with it, and with the other
  // role than this node's.
  uint16_t joiner = rpc_peer(pipe);
  std::vector<ModiParti> want = modi_assign_partis(modi_srv_snapshot(), my_node_id(), g_modify_log_parti_num);
  MLogParti& r = mparts[p];
  if (!r.served || !want[up].served || want[up].peer != joiner || want[up].major == m) bad_request();

  // Every change sent before the pause is here and filed.
  rmc_flush_modi_msgs();
  std::this_thread::sleep_for(std::chrono::milliseconds(kJoinSettleMs));
  // The local message queue is flushed before the wait for the writer, since what it holds may
  // become new entries. Ending the files earlier would put old changes behind the switch.
  flush_modi_msg_queue();
  send_hash_modis(pipe, p, m);
  if (!modi_log_wait_idle(p, kQueueDrainMs)) qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, "modification log");

  std::vector<JoinLog> ended;
  {
    bool major = is_major(p);
    // Held from the count to the last entry: the number sent must match the entries that follow,
    // and no log may be added in between.
    std::lock_guard<std::mutex> g(r.list_mtx);
    std::vector<ModiLog*> logs;
    if (r.shared) logs.push_back(r.shared.get());
    else
      for (auto& l : r.logs) logs.push_back(l.get());
    send_val<int32_t>(pipe, static_cast<int32_t>(logs.size()));
    for (ModiLog* l : logs) {
      uint32_t no = 0;
      // On success no is the file just opened, not the one ended: ending file 7 gives 8, and the
      // joiner asks for files below 8.
      if (!l->end_segment(&no, major))
        reg_sys_trace("QMODI", "part %d: file %u of database %d not ended on node joining", p, no, l->db());
      else if (!r.shared)
        reg_sys_trace("QMODI", "part %d switch to new file(DB_%d_%d.DMF) on node joining", p, l->db(),
                      static_cast<int>(no));
      send_val<int32_t>(pipe, r.shared ? 0 : l->db());
      send_val<uint32_t>(pipe, no);
      ended.push_back(JoinLog{r.shared ? 0 : l->db(), no});
    }
  }
  // The two servers hold opposite roles: a joiner with 1 makes this node 0, and the reverse.
  modi_set_parti(p, m ? uint8_t{0} : uint8_t{1}, joiner);
  rpc_flush(pipe);

  int32_t k = read_val<int32_t>(pipe);
  if (k < 0 || k > kMaxJoinLogs) bad_request();
  std::vector<TailReq> tails;
  for (int32_t i = 0; i < k; i++) {
    TailReq t{};
    t.db = read_val<int32_t>(pipe);
    t.file_no = read_val<uint32_t>(pipe);
    t.from = read_val<int64_t>(pipe);
    t.crc = read_val<uint32_t>(pipe);
    bool known = false;
    // Only files below the new one of a listed log may be asked for. With (5, 8) listed, files 0
    // to 7 of database 5 pass and file 8, which is being written, does not.
    for (const JoinLog& l : ended) known |= l.db == t.db && t.file_no < l.file_no;
    if (!known || t.from < 0) bad_request();
    tails.push_back(t);
  }
  // Starts after all requests are read, as align_parti sends them all before it reads the first
  // answer.
  for (const TailReq& t : tails) send_tail(pipe, t, up);
}

void writer_body(Thd*) {
  modi_no_capture = true;
  modi_thread_priority("modification-log writer");
  // A thread that draws a slot beyond served_list returns from the loop at once.
  modi_log_wrt_loop(next_slot.fetch_add(1));
}

}  // namespace

// Called by find_log and ModiLog::next_file, in the major role only. Being a pointer, it can be
// set to another recorder.
void (*modi_record_max_fn)(int32_t db, uint32_t parti, uint32_t file_no) = default_record_max_fn;

int open_modi_log_file(int32_t db, uint32_t parti, uint32_t file_no, bool create) {
  // The folder's result is not looked at: if it could not be made, the open below fails and
  // returns the error.
  if (db > 0 && create) make_dir(modi_db_dir(db));
  return open_path(modi_data_path(db, parti, file_no), create);
}

int open_modi_meta_file(int32_t db, uint32_t parti, bool create) {
  if (create) {
    if (db > 0) make_dir(modi_db_dir(db));
    make_dir(modi_meta_dir(db));
  }
  return open_path(modi_meta_path(db, parti), create);
}

// The raw size, end marker and any torn item included. A missing file gives 0, the same as an
// empty one.
int64_t get_mlog_file_len(int32_t db, uint32_t parti, uint32_t file_no) {
  std::string os = modi_os_path(modi_data_path(db, parti, file_no));
  struct stat st;
  if (os.empty() || stat(os.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// Returns the highest file number found, or -1 when the folder cannot be read or holds no file of
// this partition. Callers must test for negative before casting to uint32_t.
int64_t get_log_last_finfo(int32_t db, uint32_t parti, int64_t* len) {
  *len = 0;
  std::string dir = modi_os_path(modi_db_dir(db));
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return -1;
  int64_t best = -1;
  while (dirent* e = readdir(d)) {
    int64_t no = modi_file_no_of(e->d_name, db, parti);
    if (no > best) best = no;
  }
  closedir(d);
  if (best >= 0) *len = get_mlog_file_len(db, parti, static_cast<uint32_t>(best));
  return best;
}

// ---- ModiLog

ModiLog::ModiLog(int32_t db, uint32_t parti, uint32_t file_no) : db_(db), parti_(parti), file_no_(file_no) {
  // An ended file (its marker written, the next one not made) goes on in
  // the next; a torn item at the end of the last one is cut off.
  for (;;) {
    // Opening with create makes the loop end: if files 5 and 6 carry markers and 7 does not exist,
    // 7 is created empty and used.
    fd_ = open_modi_log_file(db, parti, file_no_, true);
    if (fd_ < 0) break;
    int64_t size = file_size(fd_);
    bool ended = false;
    len_ = whole_items_end(fd_, size < 0 ? 0 : size, &ended);
    if (ended) {
      close(fd_);
      fd_ = -1;
      file_no_++;
      continue;
    }
    if (len_ != size) {
      reg_sys_trace("QMODI", "part %u: torn item at %lld of DB_%d_%u.DMF cut off", parti, static_cast<long long>(len_),
                    db, file_no_);
      // If the torn bytes cannot be removed the log refuses items, as remains of the old item
      // could follow the new ones.
      if (qv_ftruncate(fd_, len_) != 0) failed_ = true;
    }
    break;
  }
  if (fd_ < 0) {
    failed_ = true;
    reg_sys_trace("QMODI", "part %u: data file %u of database %d cannot be opened (%d)", parti, file_no_, db, errno);
  }
  // A missing meta file does not fail the log: items are still taken, and write_item traces each
  // definition it could not keep.
  meta_fd_ = open_modi_meta_file(db, parti, true);
  if (meta_fd_ < 0) {
    reg_sys_trace("QMODI", "part %u: meta file of database %d cannot be opened (%d)", parti, db, errno);
    return;
  }
  int64_t size = file_size(meta_fd_), at = 0;
  std::vector<uint8_t> buf;
  // Replays the kept definitions, in the order they were written, into the cache, so that they are
  // known again after a restart.
  while (size - at >= static_cast<int64_t>(sizeof(ModiItemHead))) {
    ModiItemHead h;
    if (qv_pread(meta_fd_, &h, sizeof h, at) != static_cast<ssize_t>(sizeof h)) break;
    if (h.length < 0 || size - at - static_cast<int64_t>(sizeof h) < h.length) break;
    buf.resize(static_cast<size_t>(h.length));
    if (h.length > 0 && qv_pread(meta_fd_, buf.data(), buf.size(), at + static_cast<int64_t>(sizeof h)) != h.length)
      break;
    h.parti = static_cast<uint8_t>(parti);
    cache_add_ddl_modi_log(h, buf.data());
    at += static_cast<int64_t>(sizeof h) + h.length;
  }
  // Cuts a torn definition off, so the next one is appended directly after the last whole one.
  if (at != size) qv_ftruncate(meta_fd_, at);
  meta_len_ = at;
}

// Descriptors handed out by place_item are duplicates and stay open.
ModiLog::~ModiLog() {
  if (fd_ >= 0) close(fd_);
  if (meta_fd_ >= 0) close(meta_fd_);
}

// The writer changes these values under mtx_, so the getters lock too. The answer may be out of
// date once the lock is released.
uint32_t ModiLog::file_no() const {
  std::lock_guard<std::mutex> g(mtx_);
  return file_no_;
}

int64_t ModiLog::length() const {
  std::lock_guard<std::mutex> g(mtx_);
  return len_;
}

bool ModiLog::failed() const {
  std::lock_guard<std::mutex> g(mtx_);
  return failed_;
}

// Leaves the lengths alone; a caller moves its length on only after success and otherwise cuts the
// file back to it.
bool ModiLog::put(int fd, int64_t at, const void* bytes, size_t n) { return qv_pwrite_full(fd, bytes, n, at); }

// Call with mtx_ held and the end marker already written to the current file. On failure fd_ stays
// negative and failed_ keeps every later write away from it.
bool ModiLog::next_file(bool major) {
  close(fd_);
  fd_ = -1;
  file_no_++;
  len_ = 0;
  dirty_ = false;
  fd_ = open_modi_log_file(db_, parti_, file_no_, true);
  if (fd_ < 0) {
    failed_ = true;
    reg_sys_trace("QMODI", "part %u: data file %u of database %d cannot be created (%d)", parti_, file_no_, db_, errno);
    return false;
  }
  if (major) modi_record_max_fn(db_, parti_, file_no_);
  return true;
}

bool ModiLog::write_item(ModiItemHead& head, const uint8_t* payload, bool major) {
  std::lock_guard<std::mutex> g(mtx_);
  if (failed_ || head.length < 0) return false;
  // Stamps the caller's header with the place of the item, so the header in the file and the one
  // cached below both say where it lies.
  head.file_no = file_no_;
  head.file_off = len_;
  std::vector<uint8_t> buf(sizeof head + static_cast<size_t>(head.length));
  memcpy(buf.data(), &head, sizeof head);
  if (head.length > 0) memcpy(buf.data() + sizeof head, payload, static_cast<size_t>(head.length));
  if (!put(fd_, len_, buf.data(), buf.size())) {
    reg_sys_trace("QMODI", "part %u: write of %zu bytes at %lld of file %u (database %d) failed (%d)", parti_,
                  buf.size(), static_cast<long long>(len_), file_no_, db_, errno);
    // Removes a partly written item so that the file again ends on an item boundary.
    qv_ftruncate(fd_, len_);
    failed_ = true;
    return false;
  }
  len_ += static_cast<int64_t>(buf.size());
  dirty_ = true;
  // A definition is kept a second time in the meta file and synced at once. It enters the cache
  // even when that copy fails, because the items after it need it in this run.
  if (modi_meta_action(head.action)) {
    if (meta_fd_ >= 0 && put(meta_fd_, meta_len_, buf.data(), buf.size()) && qv_fdatasync(meta_fd_) == 0) {
      meta_len_ += static_cast<int64_t>(buf.size());
    } else {
      reg_sys_trace("QMODI", "part %u: definition at %lld of file %u (database %d) not kept in the meta file", parti_,
                    static_cast<long long>(head.file_off), file_no_, db_);
      if (meta_fd_ >= 0) qv_ftruncate(meta_fd_, meta_len_);
    }
    cache_add_ddl_modi_log(head, payload);
  }
  // Tested after the item is in, so a file may pass the limit by its last item: at a limit of
  // 1000, 990 bytes plus an item of 50 end the file at 1040 and the marker. A switch item ends it
  // at any length.
  if (len_ >= pice_len() || head.action == MODI_ACT_SWITCH) {
    ModiItemHead end{};
    end.action = MODI_ACT_EOF;
    if (!put(fd_, len_, &end, sizeof end)) {
      reg_sys_trace("QMODI", "part %u: end marker of file %u (database %d) failed (%d)", parti_, file_no_, db_, errno);
      qv_ftruncate(fd_, len_);
      failed_ = true;
      return true;  // the item itself is written
    }
    if (qv_fdatasync(fd_) != 0) reg_sys_trace("QMODI", "part %u: sync of file %u failed (%d)", parti_, file_no_, errno);
    // The result is not needed: the item is written, and if the next file cannot be opened failed_
    // makes the next call return false.
    next_file(major);
  }
  return true;
}

// Reserves room for a large object: writes its header, moves the length past the payload and
// returns a descriptor, which the caller must close, for writing the payload outside the lock.
int ModiLog::place_item(ModiItemHead& head, uint32_t* file_no) {
  std::lock_guard<std::mutex> g(mtx_);
  if (failed_ || fd_ < 0 || head.length < 0) return -1;
  head.file_no = 0;
  head.file_off = len_;
  if (!put(fd_, len_, &head, sizeof head)) {
    reg_sys_trace("QMODI", "part %u: large-object header at %lld of file %u (database %d) failed (%d)", parti_,
                  static_cast<long long>(len_), file_no_, db_, errno);
    qv_ftruncate(fd_, len_);
    failed_ = true;
    return -1;
  }
  // The writer may end this file and close fd_ while the payload is still arriving; the duplicate
  // keeps the file open for it.
  int fd = dup(fd_);
  if (fd < 0) {
    // Nothing points past the header yet: it is taken back.
    qv_ftruncate(fd_, len_);
    return -1;
  }
  // The next item goes behind the payload's room: a header at 1000 with length 500 puts it at 1500
  // plus the header size. The size limit is not tested here; the next write_item sees the longer
  // file.
  len_ += static_cast<int64_t>(sizeof head) + head.length;
  dirty_ = true;
  *file_no = file_no_;
  return fd;
}

bool ModiLog::end_segment(uint32_t* file_no, bool major) {
  std::lock_guard<std::mutex> g(mtx_);
  *file_no = file_no_;
  // file_no is set already at this point, so a caller has a number to report even when the result
  // is false.
  if (failed_) return false;
  ModiItemHead end{};
  end.action = MODI_ACT_EOF;
  end.file_no = file_no_;
  end.file_off = len_;
  if (!put(fd_, len_, &end, sizeof end) || qv_fdatasync(fd_) != 0) {
    qv_ftruncate(fd_, len_);
    failed_ = true;
    return false;
  }
  bool ok = next_file(major);
  *file_no = file_no_;
  return ok;
}

void ModiLog::sync() {
  std::lock_guard<std::mutex> g(mtx_);
  // dirty_ is cleared only after a good sync, so a failed one is tried again at the next call.
  if (!dirty_ || fd_ < 0) return;
  if (qv_fdatasync(fd_) != 0) {
    reg_sys_trace("QMODI", "part %u: sync of file %u (database %d) failed (%d)", parti_, file_no_, db_, errno);
    return;
  }
  dirty_ = false;
}

// ---- Writers

int open_modify_logs(const std::vector<ModiParti>& partis) {
  // The start without a peer dialogue: it does not start the writers but returns the number of
  // served partitions, one writer being needed for each.
  ensure_std_dir("/MODI");
  reset_spill_dir();
  begin_serving();
  std::vector<int32_t> dbs = db_folders();
  for (int p = 0; p < MODI_PARTI_MAX && p < static_cast<int>(partis.size()); p++) {
    if (!partis[p].served) continue;
    open_local_logs(p, dbs);
    mark_served(p);
  }
  set_writer_hooks();
  return static_cast<int>(served_list.size());
}

void sync_modify_logs(const std::vector<ModiParti>& partis) {
  ensure_std_dir("/MODI");
  reset_spill_dir();
  begin_serving();
  std::vector<int32_t> dbs = db_folders();
  // Sending stays paused until logs, hooks and writers are all in place. Both ways out resume it;
  // a new early return must do so too.
  rmc_pause_modi_send();
  try {
    for (int p = 0; p < MODI_PARTI_MAX && p < static_cast<int>(partis.size()); p++) {
      const ModiParti& st = partis[p];
      if (!st.served) continue;
      bool alone = st.peer == 0 || !node_alive(st.peer);
      if (!alone) {
        try {
          align_parti(p, st, dbs);
        } catch (QVEx& e) {
          reg_sys_trace("QMODI", "part %d not aligned with node %d (error %d): opened from its own files", p, st.peer,
                        e.err_no);
          alone = true;
        }
      }
      // Reached with a live peer as well, when the alignment failed. The role stays st.major then,
      // while without a live peer this node takes role 1.
      if (alone) {
        // No live peer: this node writes the partition alone.
        modi_set_parti(p, st.peer == 0 || !node_alive(st.peer) ? uint8_t{1} : st.major, st.peer);
        open_local_logs(p, dbs);
      }
      mark_served(p);
    }
    set_writer_hooks();
    start_modi_log_writers(static_cast<int>(served_list.size()));
  } catch (...) {
    rmc_resume_modi_send();
    throw;
  }
  rmc_resume_modi_send();
}

void modi_log_wrt_loop(int slot) {
  if (slot < 0 || slot >= static_cast<int>(served_list.size())) return;
  int parti = served_list[static_cast<size_t>(slot)];
  MLogParti& r = mparts[parti];
  running_loops++;
  while (!stop_writers.load()) {
    Entry e{};
    {
      std::unique_lock<std::mutex> g(r.q_mtx);
      // The time limit lets the loop count idle turns even when nobody signals.
      r.q_cv.wait_for(g, std::chrono::milliseconds(10), [&] { return !r.queue.empty() || stop_writers.load(); });
      if (r.queue.empty()) {
        g.unlock();
        // The queue lock is released first so that producers do not wait for the sync. 1000 empty
        // wake-ups of 10 ms make about 10 seconds, and the count is not reset by work in between.
        if (++r.idle % kIdleSyncEvery == 0) sync_logs(r);
        continue;
      }
      e = r.queue.front();
      r.queue.pop_front();
      // Set under the same lock as the pop, so there is no moment at which an unwritten entry is
      // neither queued nor marked busy.
      r.busy = true;
    }
    if (e.item) {
      write_guarded(r, parti, e.item);
      modi_free_item(e.item);
      modi_writer_queued(-e.bytes);
    } else if (e.run) {
      write_run(r, parti, e.run, e.commit_time, e.bytes);
    } else {
      // With g_strictly_commit the entries before the call-back must be on disk, not just written,
      // when the caller learns of it.
      if (g_strictly_commit) sync_logs(r);
      e.done(e.arg);
    }
    {
      std::lock_guard<std::mutex> g(r.q_mtx);
      r.busy = false;
    }
    r.idle_cv.notify_all();
  }
  running_loops--;
}

void register_modi_log() { set_rpc_service(RPC_ALIGN_MLOG_PARTI, svc_align_mlog_parti); }

void start_modi_log_writers(int n) {
  // The body is registered before the threads that run it are started.
  set_thd_body(THD_MODI_WRT, writer_body);
  start_modi_server(true, n);
}

void modi_inc_segment() {
  for (int p : served_list) {
    MLogParti& r = mparts[p];
    std::lock_guard<std::mutex> g(r.list_mtx);
    // Ends the per-database logs only; a shared log keeps its file.
    for (auto& l : r.logs) {
      uint32_t no = 0;
      if (l->end_segment(&no, is_major(p)))
        reg_sys_trace("QMODI", "part %d switch to new file(DB_%d_%d.DMF) on cluster booting", p, l->db(),
                      static_cast<int>(no));
    }
  }
}

// Makes the log when the database has none yet. The pointer stays owned by the partition and is
// valid until its logs are cleared, by modi_log_stop_writers or a new alignment.
ModiLog* get_modify_log(int32_t db, uint32_t parti) {
  if (parti >= MODI_PARTI_MAX || !mparts[parti].served) return nullptr;
  MLogParti& r = mparts[parti];
  std::lock_guard<std::mutex> g(r.list_mtx);
  return find_log(r, db, parti);
}

void _modi_recv_blob(RpcPipe* p) {
  ModiBlobReq q{};
  rpc_read(p, &q, sizeof q);
  // The setting is in MiB with 64 added: a setting of 1 allows 68157440 bytes.
  int64_t most = (static_cast<int64_t>(g_max_allow_lob_len) + 64) << 20;  // what a reader takes
  // Only large objects of a real database: a shared log is the partition's
  // choice, never the sender's.
  if (q.length < 0 || q.length > most || q.action != MODI_ACT_LOB || q.db_id < 1) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  auto parti = static_cast<uint32_t>(q.parti) & 0xFF;
  ModiLog* log = get_modify_log(q.db_id, parti);
  if (!log) {
    reg_sys_trace("QMODI", "large object for part %u not served here from node %d", parti, rpc_peer(p));
    qv_raise(ERR_ERROR, ERR_RFC_ARG);
  }
  ModiItemHead h{};
  h.trans_id = q.trans_id;
  h.action = MODI_ACT_LOB;
  h.parti = static_cast<uint8_t>(parti);
  // Taken from the pipe and not from the request, so the item names the node that really sent it.
  h.src_node = rpc_peer(p);
  h.db_id = q.db_id;
  h.obj_id = q.obj_id;
  h.length = q.length;
  uint32_t fno = 0;
  int fd = log->place_item(h, &fno);
  if (fd < 0) qv_raise(ERR_ERROR, err::MODI_SEND);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The payload is written outside the log's lock: readers step over the
  // item by its header, and a reference to it is made only from the answer.
  std::vector<uint8_t> buf(static_cast<size_t>(q.length < MODI_BLOB_CHUNK ? q.length : MODI_BLOB_CHUNK));
  int64_t at = h.file_off + static_cast<int64_t>(sizeof h);
  for (int32_t done = 0; done < q.length;) {
    // The last part may be shorter: a length of two chunks and 10 bytes is read as chunk, chunk,
    // 10.
    size_t part = static_cast<size_t>(q.length - done) < buf.size() ? static_cast<size_t>(q.length - done) : buf.size();
    rpc_read(p, buf.data(), part);
    // A write may take only part of the buffer, so it goes on from w; an interrupted call is
    // simply repeated.
    for (size_t w = 0; w < part;) {
      ssize_t n = qv_pwrite(fd, buf.data() + w, part - w, at + static_cast<int64_t>(w));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reg_sys_trace("QMODI", "part %u: large object at %lld of file %u (database %d) not written (%d)", parti,
                      static_cast<long long>(h.file_off), fno, q.db_id, errno);
        qv_raise(ERR_ERROR, err::MODI_SEND);
      }
      w += static_cast<size_t>(n);
    }
    at += static_cast<int64_t>(part);
    done += static_cast<int32_t>(part);
  }
  // Sent only after the last byte is written. It gives the file number and the offset of the
  // header, not of the payload.
  ModiBlobAns a{static_cast<int32_t>(fno), h.file_off};
  rpc_send(p, &a, sizeof a);
}

// True when the queue is empty and nothing is in the writer's hands, and at once for a partition
// not served; false after timeout_ms. New entries may follow as soon as it returns.
bool modi_log_wait_idle(int parti, int timeout_ms) {
  MLogParti& r = mparts[parti];
  std::unique_lock<std::mutex> g(r.q_mtx);
  return r.idle_cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return !r.served || (r.queue.empty() && !r.busy); });
}

void modi_log_stop_writers() {
  stop_writers = true;
  // Waits at most 500 times 10 ms, about 5 seconds, for the loops to finish the entry they hold.
  // Entries still queued are not written.
  for (int i = 0; i < 500 && running_loops.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int p : served_list) {
    MLogParti& r = mparts[p];
    {
      std::lock_guard<std::mutex> g(r.q_mtx);
      // Cleared under q_mtx together with emptying the queue, so a later enqueue disposes of its
      // entry itself.
      r.served = false;
      for (Entry& e : r.queue) {
        if (e.item) modi_free_item(e.item);
        delete e.run;
        if (e.bytes > 0) modi_writer_queued(-e.bytes);
        // Runs with q_mtx held, so a call-back must not queue anything for the same partition: it
        // would wait for itself.
        if (e.done) e.done(e.arg);
      }
      r.queue.clear();
    }
    // Taken after the block above released q_mtx; the two locks are not held together.
    std::lock_guard<std::mutex> g(r.list_mtx);
    r.logs.clear();
    r.shared.reset();
  }
  modi_log_write_item = nullptr;
  modi_log_write_run = nullptr;
  modi_log_after_written = nullptr;
}
