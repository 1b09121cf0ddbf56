// Trusted and untrusted address rules: which client addresses may log into
// which database as which user before the password is checked. Two ordered
// lists in memory, loaded at start-up from SETUP/trust.ini and written back
// after every change. trust_ip_mutex guards both lists and the file; it is
// taken after net_mutex and the code holding it takes no other mutex of this
// layer. Database and user names compare with a..z taken as A..Z; "everydb"
// and "everyone" match every database and every user.
#pragma once

#include <cstdint>
#include <string>

#include "server/xvector.h"

struct MemCtx;
struct Node;
struct SRow;

enum TrustList : int32_t { TRUST_WHITE = 1, TRUST_BLACK = 2, TRUST_BOTH = 3 };
enum TrustAction : int32_t { TRUST_ADD = 1, TRUST_DROP = 2 };
enum TrustLoad : int32_t { TRUST_LOADED = 0, TRUST_FORMAT_ERR = 1, TRUST_ADDR_ERR = 2, TRUST_IO_ERR = 3 };

// The start-up step: the path <base>/../SETUP/trust.ini is kept for
// rewrites; a missing file is created (mode 0600) with the default rule
// "trust everydb everyone from anywhere". A malformed line traces "TRUST"
// "trust.ini format error." (a bad address "trust.ini ip addr format
// error."), an unreadable file "Cann't open trust.ini."; each ends the
// process with exit state 3.
void load_trust_info(const char* base_folder);
// The same for a given file, without ending the process: the lists are
// replaced only when the whole file parsed.
TrustLoad load_trust_file(const std::string& path);

// 1 when a login into `database` as `user` from `ip` may go on to the
// password check, else 0. SYSDBA into SYSTEM from 127.0.0.1 is always let
// on; when the rules would have refused it, the event log records the use.
// Untrusted rules are consulted before trusted ones; no rule refuses.
int check_trust(const char* database, const char* user, uint64_t ip);

// One change on this node. Add (TRUST_ADD, list TRUST_WHITE or TRUST_BLACK):
// nothing when a rule of the same database and user covers the range,
// else the rules inside the range are replaced by the new one. Drop
// (TRUST_DROP): without `every`, the first rule equal in names and range;
// with `every`, all rules of the database (and user, when given), or all
// rules of the list(s) without a database. Returns true when the lists
// changed; the file is then rewritten. A name failing trust_name_ok changes
// nothing. Raises 64 when memory runs out.
bool alter_conn_policy(uint32_t first, uint32_t last, const char* user, const char* database, int32_t action,
                       int32_t list, bool every);
// Rewrites trust.ini from the lists (a temporary file renamed into place,
// mode 0600): the header, the trusted rules, then the untrusted ones.
// False, with a "TRUST" trace, when the file could not be written.
bool save_trust_setups();

// Executes ALTER CONNECT POLICY (a ConnectPolicyStmt): 1039 for an address
// that does not parse or a name that is empty or could break a rule line,
// 168 without the right, 188 for every database outside the system database,
// 181 for a database that does not exist, 168 for another database than the
// session's outside the system database, 1125 for another node. All at
// level 3.
void ddl_alter_connect_policy(Node* node);

// "anywhere" (0, 0) or a dotted address, with an optional dotted last
// address not below the first (absent: the first). False for anything else.
bool parse_ip_addrs(const char* first, const char* last, uint32_t* first_out, uint32_t* last_out);
// A name that fits a rule line: not empty, without blanks, quotes, tabs,
// "#", line breaks or other control characters.
bool trust_name_ok(const char* name);

// Rows of SYS_BLACK_WHITE_LIST: NODEID INTEGER, LIST_TYPE, DB_NAME,
// USER_NAME, IP_RANGE (VARCHAR(128) each), untrusted rules first. Rows are
// blocks of ctx; texts are converted to the thread's character set. Raises
// 64 when memory runs out.
void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// The file text the lists would be written as (tests and rewrites).
std::string trust_file_text();
