// Cache-only accounts for login tests.
#include "tests/support/auth_user.h"

#include <cstdio>

#include "catalog/cata_auth_cache.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_passwd.h"
#include "server/mem.h"
#include "text/charset.h"

namespace qvtest {

// Puts accounts and databases straight into the catalog caches, and takes them out again by id
// when the objects go. The database constructor sets up the cache itself if its hash is still
// empty; the account constructor does not.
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
  // Zeroing the id afterwards makes a second call harmless, as when the destructor follows an
  // explicit drop.
  if (id_) cache_drop_user(db_, id_);
  id_ = 0;
}

CachedDatabase::CachedDatabase(int32_t id, const char* name) : id_(id) {
  if (cata_hash_size() == 0) init_catalog_cache(1024);
  auto* info = static_cast<DBInfo*>(mc_alloc0(cata_mem, sizeof(DBInfo)));
  info->db_id = id;
  info->owner_id = -1;
  snprintf(info->name, sizeof info->name, "%s", name);
  snprintf(info->charset_name, sizeof info->charset_name, "%s", "UTF8.UTF8_GENERAL_CI");
  info->charset = qv_charset_utf8_general_ci;
  info->online = true;
  cache_add_dbinfo(info->name, info);
}

CachedDatabase::~CachedDatabase() { cache_del_dbinfo(id_); }

}  // namespace qvtest
