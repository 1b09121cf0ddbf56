// Temporary privilege checks until the security catalog lands: nothing is
// granted, so a check never lets through what the real one might refuse.
#include "catalog/auth.h"

bool sys_check_auth(int, int, int, int, int, signed char, int) { return false; }
bool sys_check_any_auth(int, int, int, int, int, signed char) { return false; }
bool is_role_member(int, int, int) { return false; }
