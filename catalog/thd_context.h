// The running thread's database, character set, schema, user and
// unlocked-open mark, saved and put back however a scope ends, for work done
// in another database or as another user.
#pragma once

#include <cstdint>

#include "server/thd.h"

struct CharSet;

class ThdContextGuard {
 public:
  explicit ThdContextGuard(Thd* thd)
      : thd_(thd), db_(thd->db_id), cset_(thd->cset), schema_(thd->schema_id), user_(thd->user_id),
        no_lock_(thd->no_lock) {}
  ~ThdContextGuard() {
    thd_->db_id = db_;
    thd_->cset = cset_;
    thd_->schema_id = schema_;
    thd_->user_id = user_;
    thd_->no_lock = no_lock_;
  }
  ThdContextGuard(const ThdContextGuard&) = delete;
  ThdContextGuard& operator=(const ThdContextGuard&) = delete;

 private:
  Thd* thd_;
  int32_t db_;
  CharSet* cset_;
  int32_t schema_;
  int32_t user_;
  int8_t no_lock_;
};

// Makes db the thread's database; on a change of database the character
// set becomes db's (UTF8_GENERAL_CI while db has no descriptor).
void switch_thd_db(Thd* thd, int32_t db);
