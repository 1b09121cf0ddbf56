// Privilege and role checks of the security catalog that value routines call
// (CHECK_AUTH, IS_ROLE_MEMBER). The catalog fills g_auth_checks from its
// register function; until then nothing is granted, so a check never lets
// through what the real one might refuse. The checks read the security caches
// and do not raise.
#pragma once

struct AuthChecks {
  // True when the user holds `privilege` on the object (a, b, c) of that kind.
  bool (*check_auth)(int db_id, int user_id, int a, int b, int c, signed char object_kind, int privilege);
  // True when the user holds any privilege on the object.
  bool (*check_any_auth)(int db_id, int user_id, int a, int b, int c, signed char object_kind);
  // True when x is in the role-membership list kept for y in the database.
  bool (*role_member)(int db_id, int x, int y);
};
extern AuthChecks g_auth_checks;

inline bool sys_check_auth(int db_id, int user_id, int a, int b, int c, signed char object_kind,
                           int privilege) {
  return g_auth_checks.check_auth(db_id, user_id, a, b, c, object_kind, privilege);
}
inline bool sys_check_any_auth(int db_id, int user_id, int a, int b, int c, signed char object_kind) {
  return g_auth_checks.check_any_auth(db_id, user_id, a, b, c, object_kind);
}
inline bool is_role_member(int db_id, int x, int y) { return g_auth_checks.role_member(db_id, x, y); }

// The rights a statement needs, as a tree re-checked later for the user who
// runs a stored routine or creates a trigger. A leaf asks sys_check_auth for
// `action` (0 read, 1 INSERT, 2 UPDATE, 3 DELETE) on the object; node
// AUTH_ALL_OF needs both operands, node AUTH_EITHER one of them (it only
// joins a database-wide right with the same right on the object). A null
// tree needs nothing.
enum : int32_t { AUTH_ALL_OF = 57, AUTH_EITHER = 58 };
struct AuthChk {
  int32_t action;     // leaf: action code; else AUTH_ALL_OF or AUTH_EITHER
  int32_t obj_id;     // 0: the database-wide right
  int32_t schema_id;  // tables, views, sequences; else 0
  int32_t owner_id;   // tables, views, sequences; else 0
  int32_t obj_type;   // object type code; columns: id * 1024 + column as obj_id
  AuthChk* left;
  AuthChk* right;
};

inline bool is_auth_node(const AuthChk* t) { return t->action == AUTH_ALL_OF || t->action == AUTH_EITHER; }

// Whether `user` of database `db` holds every right the tree asks for. The
// failing leaf, when there is one, goes to *failed.
inline bool check_auth_tree(const AuthChk* t, int db_id, int user_id, const AuthChk** failed = nullptr) {
  while (t) {
    if (!is_auth_node(t)) {
      bool ok = sys_check_auth(db_id, user_id, t->obj_id, t->schema_id, t->owner_id,
                               static_cast<signed char>(t->obj_type), t->action);
      if (!ok && failed) *failed = t;
      return ok;
    }
    bool first = check_auth_tree(t->left, db_id, user_id, failed);
    if (t->action == AUTH_ALL_OF && !first) return false;
    if (t->action == AUTH_EITHER && first) return true;
    t = t->right;
  }
  return true;
}
