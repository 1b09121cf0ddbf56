// Temporary stand-in until the security catalog lands: no account exists.
#include "catalog/cata_security.h"

void init_sys_auths(int, const char*) {}
void load_sys_auths(int) {}
void cache_remove_all_auths(int) {}
void drop_all_auths(int) {}
int get_user_id(int, const char*) { return 0; }
