// An account of one database held in the security cache only (no row), for
// tests that log in without system tables; gone at scope end.
#pragma once

#include <cstdint>

namespace qvtest {

class CachedUser {
 public:
  CachedUser(int32_t db, int32_t id, const char* name, const char* password);
  ~CachedUser() { drop(); }
  CachedUser(const CachedUser&) = delete;
  CachedUser& operator=(const CachedUser&) = delete;
  void drop();

 private:
  int32_t db_, id_;
};

// An online database in the catalog cache only, for login tests without
// system tables; removed from the cache on destruction.
class CachedDatabase {
 public:
  CachedDatabase(int32_t id, const char* name);
  ~CachedDatabase();
  CachedDatabase(const CachedDatabase&) = delete;
  CachedDatabase& operator=(const CachedDatabase&) = delete;

 private:
  int32_t id_;
};

}  // namespace qvtest
