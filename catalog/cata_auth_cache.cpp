// The security caches: users by (db, id) and by (db, folded name), role
// memberships by member and grants by grantee, each in partitions under a
// read-write latch. The privilege look-ups walk them without allocating.
#include "catalog/cata_auth_cache.h"

#include <pthread.h>

#include <cctype>
#include <unordered_map>

#include "catalog/cata_security.h"
#include "server/mutex_guard.h"

namespace {

// Users, role memberships and grants sit in 32-way partitioned maps, and every privilege question
// is answered from them. The setters replace a whole entry per user, member or grantee, while
// held_bits expands a user into its principals and gathers their grant bits. Names lead only to an
// id, so a look-up by name takes two steps, first the id and then the user. Since no latch spans
// two maps or two partitions, a reader may see one map already changed and the next not yet.
constexpr int kParts = 32;
// Principals one check looks at: the user and the roles it reaches.
constexpr int kMaxPrincipals = 64;

// Both halves pass through uint32_t, because a negative id would otherwise sign-extend over the db
// half. Db 2 and id 5 give 0x0000000200000005. The same packing serves (object, type) in
// GrantSet::held.
uint64_t key_of(int32_t db, int32_t id) {
  return static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 | static_cast<uint32_t>(id);
}
// The multiplication spreads neighbouring ids, and the shift by 59 keeps the top 5 bits, 0 to 31.
// That range equals kParts, so the two must change together.
int part_of(uint64_t key) { return static_cast<int>((key * 0x9E3779B97F4A7C15ULL) >> 59); }

// Names match without regard to case: db 7 and "bob" give "7|BOB". The bar ends the number, which
// cache_rmv_db_roles relies on to pick out a database.
std::string name_key(int32_t db, const char* name) {
  std::string k = std::to_string(db) + "|";
  for (const char* p = name; *p; ++p) k += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return k;
}

template <class Key, class V>
struct Part {
  pthread_rwlock_t latch = PTHREAD_RWLOCK_INITIALIZER;
  std::unordered_map<Key, V> map;  // guarded by latch
};

Part<uint64_t, AuthUser> users[kParts];
Part<std::string, int32_t> names[kParts];
Part<uint64_t, std::vector<int32_t>> memberships[kParts];
// A grantee's grants, and the union of their rights by (object, type).
struct GrantSet {
  // The single grants as cache_set_grants received them, for cache_grants_of.
  std::vector<AuthGrant> list;
  // Derived from list in cache_set_grants and keyed by key_of(obj, obj_type), so that held_bits
  // needs one probe per principal instead of a scan.
  std::unordered_map<uint64_t, uint64_t> held;
};
Part<uint64_t, GrantSet> grants[kParts];

int name_part(const std::string& k) { return static_cast<int>(std::hash<std::string>()(k) % kParts); }

template <class Key, class V, class Pred>
void erase_if(Part<Key, V> (&parts)[kParts], Pred pred) {
  // Write-latches one partition after another, so readers of the others go on meanwhile. The
  // predicate runs under the latch and must not call back into the cache.
  for (auto& p : parts) {
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    for (auto it = p.map.begin(); it != p.map.end();) it = pred(it->first, it->second) ? p.map.erase(it) : ++it;
  }
}

int32_t db_of(uint64_t key) { return static_cast<int32_t>(key >> 32); }

// Appends the roles `member` belongs to that are not listed yet.
void add_roles(int32_t db, int32_t member, int32_t* list, int& n) {
  uint64_t k = key_of(db, member);
  auto& p = memberships[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::READ);
  auto it = p.map.find(k);
  if (it == p.map.end()) return;
  for (int32_t r : it->second) {
    bool seen = false;
    for (int i = 0; i < n && !seen; i++) seen = list[i] == r;
    // Roles beyond kMaxPrincipals are left out; the bound protects the fixed arrays of the
    // callers.
    if (!seen && n < kMaxPrincipals) list[n++] = r;
  }
}

// Fills list, which must have room for kMaxPrincipals ids, and returns the count. If user 10 is in
// role 20 and role 20 in role 30, the order is 10, PUBLIC, 20, 30, provided PUBLIC has no roles
// itself.
int principals(int32_t db, int32_t user, int32_t* list) {
  int n = 0;
  list[n++] = user;
  if (user != ROLE_PUBLIC) list[n++] = ROLE_PUBLIC;
  // Breadth first; a membership cycle ends because each role is listed once.
  for (int i = 0; i < n; i++) add_roles(db, list[i], list, n);
  return n;
}

}  // namespace

void cache_put_user(const AuthUser& u) {
  uint64_t k = key_of(u.db, u.id);
  AuthUser old;
  // The old entry is read before it is overwritten, since only it still knows the name key that a
  // rename must remove. Its read latch is gone before the write latch on the same partition is
  // asked for.
  bool had = cache_get_user(u.db, u.id, &old);
  {
    auto& p = users[part_of(k)];
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    p.map[k] = u;
  }
  // The guard ends with this block. The new name may hash to the same partition, and latching it
  // twice would block the thread on itself.
  if (had && old.name != u.name) {
    std::string nk = name_key(u.db, old.name.c_str());
    auto& p = names[name_part(nk)];
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    p.map.erase(nk);
  }
  std::string nk = name_key(u.db, u.name.c_str());
  auto& p = names[name_part(nk)];
  RwLockGuard g(&p.latch, RwLockGuard::WRITE);
  p.map[nk] = u.id;
}

void cache_drop_user(int32_t db, int32_t id) {
  // The name key can only be built from the cached user, so a user that is not cached ends the
  // call here with the other maps untouched.
  AuthUser old;
  if (!cache_get_user(db, id, &old)) return;
  uint64_t k = key_of(db, id);
  {
    auto& p = users[part_of(k)];
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    p.map.erase(k);
  }
  {
    std::string nk = name_key(db, old.name.c_str());
    auto& p = names[name_part(nk)];
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    p.map.erase(nk);
  }
  {
    // Only the entry with this id as member goes; lists in which other members name it as a role
    // stay as they are.
    auto& p = memberships[part_of(k)];
    RwLockGuard g(&p.latch, RwLockGuard::WRITE);
    p.map.erase(k);
  }
  auto& p = grants[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::WRITE);
  p.map.erase(k);
}

bool cache_get_user(int32_t db, int32_t id, AuthUser* out) {
  uint64_t k = key_of(db, id);
  auto& p = users[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::READ);
  auto it = p.map.find(k);
  if (it == p.map.end()) return false;
  // The copy is made under the latch. A null out turns the call into a plain existence test.
  if (out) *out = it->second;
  return true;
}

bool cache_find_user(int32_t db, const char* name, AuthUser* out) {
  std::string nk = name_key(db, name);
  int32_t id = 0;
  {
    auto& p = names[name_part(nk)];
    RwLockGuard g(&p.latch, RwLockGuard::READ);
    auto it = p.map.find(nk);
    if (it == p.map.end()) return false;
    id = it->second;
  }
  // Runs after the name latch is released. If the user was dropped in between, or the name
  // outlived its user, this second step misses and the result is false.
  return cache_get_user(db, id, out);
}

void cache_set_roles(int32_t db, int32_t member, std::vector<int32_t> roles) {
  uint64_t k = key_of(db, member);
  auto& p = memberships[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::WRITE);
  // An empty list is stored as no entry, which the readers take to mean no roles.
  if (roles.empty()) p.map.erase(k);
  else p.map[k] = std::move(roles);
}

std::vector<int32_t> cache_roles_of(int32_t db, int32_t member) {
  uint64_t k = key_of(db, member);
  auto& p = memberships[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::READ);
  auto it = p.map.find(k);
  return it == p.map.end() ? std::vector<int32_t>{} : it->second;
}

void cache_set_grants(int32_t db, int32_t grantee, std::vector<AuthGrant> list) {
  uint64_t k = key_of(db, grantee);
  GrantSet set;
  // The union is built before the latch is taken, so readers wait only for the swap. Two grants of
  // 0x1 and 0x4 on the same object give 0x5.
  for (const AuthGrant& g : list) set.held[key_of(g.obj, g.obj_type)] |= g.auth;
  set.list = std::move(list);
  auto& p = grants[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::WRITE);
  if (set.list.empty()) p.map.erase(k);
  else p.map[k] = std::move(set);
}

std::vector<AuthGrant> cache_grants_of(int32_t db, int32_t grantee) {
  uint64_t k = key_of(db, grantee);
  auto& p = grants[part_of(k)];
  RwLockGuard g(&p.latch, RwLockGuard::READ);
  auto it = p.map.find(k);
  return it == p.map.end() ? std::vector<AuthGrant>{} : it->second.list;
}

std::vector<int32_t> auth_principals(int32_t db, int32_t user) {
  int32_t list[kMaxPrincipals];
  int n = principals(db, user, list);
  return std::vector<int32_t>(list, list + n);
}

uint64_t held_bits(int32_t db, int32_t user, int32_t obj, int8_t obj_type, uint64_t want) {
  int32_t list[kMaxPrincipals];
  int n = principals(db, user, list);
  uint64_t held = 0;
  // Stops as soon as all wanted bits are found. With want 0x3, a user holding 0x1 and PUBLIC
  // holding 0x2 finish after two principals; want 0 looks at no grants at all.
  for (int i = 0; i < n && (held & want) != want; i++) {
    uint64_t k = key_of(db, list[i]);
    auto& p = grants[part_of(k)];
    RwLockGuard g(&p.latch, RwLockGuard::READ);
    auto it = p.map.find(k);
    if (it == p.map.end()) continue;
    auto h = it->second.held.find(key_of(obj, obj_type));
    if (h != it->second.held.end()) held |= h->second & want;
  }
  return held;
}

void cache_rmv_db_users(int db) {
  // A name left without its user finds nothing; the roles' pass drops it.
  erase_if(users, [db](uint64_t k, const AuthUser& u) { return db_of(k) == db && !u.is_role; });
  erase_if(memberships, [db](uint64_t k, const std::vector<int32_t>&) { return db_of(k) == db; });
}

void cache_rmv_db_roles(int db) {
  // Takes every remaining entry of the database, users as well as roles.
  erase_if(users, [db](uint64_t k, const AuthUser&) { return db_of(k) == db; });
  // Compares just the text before the first bar, so db 1 does not match a key such as "12|BOB".
  erase_if(names, [db](const std::string& k, int32_t) { return k.compare(0, k.find('|'), std::to_string(db)) == 0; });
}

void cache_rmv_db_acls(int db) {
  erase_if(grants, [db](uint64_t k, const GrantSet&) { return db_of(k) == db; });
}

void cache_remove_all_auths(int db) {
  cache_rmv_db_users(db);
  cache_rmv_db_roles(db);
  cache_rmv_db_acls(db);
}
