// Security catalog: accounts, roles and grants of each database.
#pragma once

// Creates the built-in accounts, roles and grants of a new database and the
// default schemas of the built-in users.
void init_sys_auths(int db_id, const char* dba_name);
// Loads a database's accounts, roles and grants into the security caches.
void load_sys_auths(int db_id);
// Removes every cached user, role and grant of database `db`.
void cache_remove_all_auths(int db);
// Deletes the rows of every user, role, membership and grant of a database.
void drop_all_auths(int db_id);
// Id of user `name` of database `db`, 0 when there is none.
int get_user_id(int db, const char* name);
