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
