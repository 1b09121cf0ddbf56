// Cache-only accounts for login tests.
#include "tests/support/auth_user.h"

#include "catalog/cata_auth_cache.h"
#include "catalog/cata_passwd.h"

namespace qvtest {

CachedUser::CachedUser(int32_t db, int32_t id, const char* name, const char* password) : db_(db), id_(id) {
  AuthUser u;
  u.db = db;
  u.id = id;
  u.name = name;
  u.verifier = make_pass_verifier(password);
  u.until_us = INT64_MAX;
  u.priority = 1;
  cache_put_user(u);
}

void CachedUser::drop() {
  if (id_) cache_drop_user(db_, id_);
  id_ = 0;
}

}  // namespace qvtest
