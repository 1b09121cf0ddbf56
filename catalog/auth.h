// Privilege and role checks of the security catalog that value routines call
// (CHECK_AUTH, IS_ROLE_MEMBER). They read the security caches and do not
// raise.
#pragma once

// True when the user holds `privilege` on the object (a, b, c) of that kind.
bool sys_check_auth(int db_id, int user_id, int a, int b, int c, signed char object_kind,
                    int privilege);
// True when the user holds any privilege on the object.
bool sys_check_any_auth(int db_id, int user_id, int a, int b, int c, signed char object_kind);
// True when x is in the role-membership list kept for y in the database.
bool is_role_member(int db_id, int x, int y);
