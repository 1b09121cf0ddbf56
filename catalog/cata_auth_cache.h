// The security caches (private to the catalog's security files): cached
// users and roles by id and by name, role memberships by member, grants by
// grantee. Each map is split in partitions under their own read-write
// latches; a call holds one partition at a time and copies what it returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AuthUser {
  int32_t db = 0;
  int32_t id = 0;
  std::string name;
  std::string alias;
  bool is_role = false;
  bool locked = false;
  bool expired = false;
  std::string verifier;
  int64_t start_us = 0;
  int64_t until_us = 0;
  std::vector<std::pair<uint32_t, uint32_t>> trust;  // address ranges; empty: any
  int8_t priority = 3;
  int32_t quota[7] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t label_pid = 0;  // label-security policy of the user's label, 0 none
  int64_t label = 0;      // level in bits 63-48, categories in bits 47-0
};

struct AuthGrant {
  int32_t grantor = 0;
  int32_t org_grantor = 0;
  int32_t grantee = 0;
  int32_t obj = 0;
  int8_t obj_type = 0;
  uint64_t auth = 0;
  uint64_t regrant = 0;
};

void cache_put_user(const AuthUser& u);
void cache_drop_user(int32_t db, int32_t id);
bool cache_get_user(int32_t db, int32_t id, AuthUser* out);
bool cache_find_user(int32_t db, const char* name, AuthUser* out);
// Memberships: the roles `member` belongs to directly.
void cache_set_roles(int32_t db, int32_t member, std::vector<int32_t> roles);
std::vector<int32_t> cache_roles_of(int32_t db, int32_t member);
// Grants held by `grantee`.
void cache_set_grants(int32_t db, int32_t grantee, std::vector<AuthGrant> grants);
std::vector<AuthGrant> cache_grants_of(int32_t db, int32_t grantee);
// `user` followed by every role it reaches (PUBLIC always), each once.
std::vector<int32_t> auth_principals(int32_t db, int32_t user);
// Bits of `want` held on (obj, type) by any principal of `user`.
uint64_t held_bits(int32_t db, int32_t user, int32_t obj, int8_t obj_type, uint64_t want);
