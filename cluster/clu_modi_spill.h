// Spill files of the modification-log server: the held items of one
// transaction's partition entry, moved out of memory once the server holds
// more than its limit (modify_log_hold_len MB). A file is a sequence of
// records in arrival order, each laid out as the held-item stream of the
// join alignment (clu_modi_srv.h): i32 size S, then S bytes of ModiData
// (links zero) and payload. The files live in one folder that the log
// server empties at start-up; a file is removed when its ModiSpill goes.
//
// A ModiSpill is used by one thread at a time (the server's mutex, or the
// writer that took it over); the folder and the count of live files are
// safe to use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ModiData;

// Sets the folder of the spill files (an operating-system path), creating
// it, and removes the spill files an earlier run left there. False when the
// folder cannot be made.
bool modi_spill_reset(const std::string& dir);
// Spill files open now.
int64_t modi_spill_files();

class ModiSpill {
 public:
  // A new empty file in the spill folder, named after tag; null when it
  // cannot be made (traced once until a file is made again).
  static std::unique_ptr<ModiSpill> create(const std::string& tag);
  ~ModiSpill();  // closes and removes the file
  ModiSpill(const ModiSpill&) = delete;
  ModiSpill& operator=(const ModiSpill&) = delete;

  // Appends the item after the others. False, the file unchanged, when it
  // cannot be written whole.
  bool append(const ModiData& d);
  // Hands every item, oldest first, to take (a block of modi_new_item that
  // take owns). False when the file could not be read to its end; the items
  // read before were handed on.
  bool read_each(const std::function<void(ModiData*)>& take) const;
  // Drops the items of savepoint sp or later (rollback to savepoint), or of
  // statement cmd (statement undo); the others keep their order. False when
  // the file could not be rewritten: it is then broken and reads fail.
  bool drop_from_savepoint(int32_t sp);
  bool drop_statement(int32_t cmd);
  // A copy of the file as it is now (the join alignment streams it without
  // the server's mutex); null when it cannot be made.
  std::unique_ptr<ModiSpill> copy(const std::string& tag) const;

  int64_t items() const { return items_; }
  int64_t bytes() const { return len_; }
  const std::string& path() const { return path_; }

 private:
  ModiSpill(std::string path, int fd);
  // A place before which no item has a savepoint or statement number above
  // its maxima: a rewrite that drops only higher numbers starts there.
  struct Mark {
    int64_t off;
    int32_t sp_max;
    int32_t cmd_max;
  };
  void note(int64_t off, int32_t sp, int32_t cmd);
  // Drops the items of savepoint v or later (by_sp), else of statement v.
  bool drop_above(bool by_sp, int32_t v);
  bool compact(size_t from_mark, const std::function<bool(int32_t sp, int32_t cmd)>& drop);
  std::string path_;
  int fd_;
  int64_t len_ = 0;
  int64_t items_ = 0;
  int32_t sp_max_;
  int32_t cmd_max_;
  bool broken_ = false;
  std::vector<Mark> marks_;  // by offset, at most kMarksMax
};
