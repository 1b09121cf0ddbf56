// The system database at start-up: opening the system tables (and, once
// query analysis exists, the system views) and, when database 1 has no
// account yet, creating it: the SYSTEM row, the built-in accounts, roles and
// schemas, then the statements of the initialisation script. Runs on the
// start-up thread before the client listener starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The built-in administrator account of the system database.
constexpr const char* kSysDbaName = "SYSDBA";

// Start-up step "system database" (the master, or the only node): opens the
// system tables, then creates the system database when SYS_USERS holds no
// row of database 1, printing "Create system database..." and "ok.\r\n".
// The SYSTEM row and the accounts are committed before the scripts run, so
// no script statement waits on or misses them. Raises what the rows raise
// and 1303 for a failing shipped package (the start then fails); a failing
// statement of the site's script is skipped. Ends the
// creation of a new database (finish_db_creation): until then a start that
// is killed leaves a home the next start makes again from nothing.
void init_system_database();
// The creation part of init_system_database, over open system tables, with
// the scripts of `home`. REQUIRES: no transaction active on the thread. True
// when it created the system database.
bool create_system_database(const char* home);
// Start-up step "system tables and views": opens them when not open yet
// (a node that did not create the system database).
void open_system_tables_once();

// Runs the shipped packages (g_shipped_script) in database db as the server
// itself (user -1, schema 1: only the server binds their built-in
// routines), one autonomous transaction per piece; the database's rows must
// be committed. The thread's database, schema, user and character set are
// restored afterwards and its last error cleared. A shipped piece that
// fails, or no shipped script, raises 1303 (SHIPPED_SCRIPT) with the
// piece's number and error; the pieces before it stay committed.
void run_shipped_script(int32_t db);
// run_shipped_script in database 1, then "<home>/qova_init.sql" there the
// same way, except that a failing piece of the file is skipped and a
// missing file runs nothing.
void run_init_scripts(const char* home);
// The pieces of a script: every text that ends at a "\r\n/\r\n", in order;
// text after the last separator is not a piece.
std::vector<std::string> split_init_script(const std::string& text);
// Runs one statement or block in an autonomous transaction of its own,
// rolled back when it fails; the error goes no further and the thread's
// last error is left empty. False when it failed, its error text then in
// `failure` when given.
bool run_script_sql(const char* text, int length, std::string* failure = nullptr);

// The statement runner, filled by the session layer: parses the text (two
// NUL bytes after `length`) in the default dialect as GBK and runs its first
// statement through the dispatcher on a connection without socket. Raises
// 90 for a text without statements, else what the statement raises. While
// null every statement fails.
struct ScriptHooks {
  void (*run_first_stmt)(char* text, int length);
};
extern ScriptHooks g_script_hooks;

// The shipped packages' script, filled by the procedural layer (which binds
// their routines): pieces ending at "\r\n/\r\n", run before the site's
// script whenever a system database is created.
extern const char* g_shipped_script;
