// The trust rules: loading and writing SETUP/trust.ini, the decision made
// before each login's password check, and the changes of the connect-policy
// statement. The file is the state that survives a restart; it is always
// replaced whole (temporary file, fsync, rename), so a crash never leaves a
// half-written rule list.
#include "net/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/listener.h"
#include "server/boot.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/whole_file.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr const char* kEveryDb = "everydb";
constexpr const char* kEveryone = "everyone";
constexpr const char* kHeader =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";
constexpr const char* kDefaultRule = "  trust everydb everyone from anywhere\r\n";
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kMaxLineWords = 7;

// One rule for an inclusive address range; a single address has first equal to last. The names are
// kept as written and compared without regard to case.
struct TrustRule {
  uint32_t first;  // 0: any address
  uint32_t last;
  std::string db;
  std::string user;
};
using Rules = std::vector<TrustRule>;

// Guards both lists and the path. It is also held while the file is being replaced, so two savers
// cannot write in the wrong order.
QvMutex trust_ip_mutex;
// Until trust.ini is read, the rule a new file holds.
Rules white_ip_list QV_GUARDED_BY(trust_ip_mutex) = {{0, 0, kEveryDb, kEveryone}};  // trusted, in order
Rules black_ip_list QV_GUARDED_BY(trust_ip_mutex);  // untrusted, in order
std::string trust_path QV_GUARDED_BY(trust_ip_mutex);

// A null b equals nothing, so a login without a database or user name can match only through
// everydb or everyone.
bool same_name(const std::string& a, const char* b) { return b && astricmp(a.c_str(), b) == 0; }

// All three parts must hold: database, user and address. With first 0 the address is not compared
// at all; otherwise both ends of the range are included.
bool rule_applies(const TrustRule& r, const char* db, const char* user, uint64_t ip) {
  return (same_name(r.db, db) || same_name(r.db, kEveryDb)) && (same_name(r.user, user) || same_name(r.user, kEveryone)) &&
         (r.first == 0 || (ip >= r.first && ip <= r.last));
}

// The scan stops at the first rule that applies. check_trust only asks whether there is one, so
// the order within a list does not alter its verdict.
const TrustRule* first_match(const Rules& rules, const char* db, const char* user, uint64_t ip) {
  for (const TrustRule& r : rules)
    if (rule_applies(r, db, user, ip)) return &r;
  return nullptr;
}

// Decimal octets only (an empty octet counts as 0), exactly three dots.
bool parse_dotted(const char* s, uint32_t* out) {
  if (!s || !*s) return false;
  uint32_t ip = 0, octet = 0;
  int dots = 0;
  for (const char* p = s;; ++p) {
    if (*p >= '0' && *p <= '9') {
      octet = octet * 10 + static_cast<uint32_t>(*p - '0');
      // Testing after each digit keeps octet small, so a long run of digits is refused before it
      // could overflow.
      if (octet > 255) return false;
    } else if (*p == '.' || *p == '\0') {
      ip = ip << 8 | octet;
      octet = 0;
      if (*p == '\0') break;
      if (++dots > 3) return false;
    } else {
      return false;
    }
  }
  if (dots != 3) return false;
  *out = ip;
  return true;
}

// One rule line of the file, with its end of line.
void append_rule(std::string& out, const char* kind, const TrustRule& r) {
  // The line has to read back through take_line: kind, database, user, "from", then "anywhere" or
  // one address, or two joined by "to". The leading blank is skipped as a separator.
  out += ' ';
  out += kind;
  out += ' ';
  out += r.db;
  out += ' ';
  out += r.user;
  out += " from ";
  char ip[16];
  if (r.first == 0) {
    out += "anywhere";
  } else {
    ip_to_str(r.first, ip);
    out += ip;
    if (r.last != r.first) {
      ip_to_str(r.last, ip);
      out += " to ";
      out += ip;
    }
  }
  out += "\r\n";
}

std::string file_text(const Rules& white, const Rules& black) {
  std::string out = kHeader;
  for (const TrustRule& r : white) append_rule(out, "trust", r);
  for (const TrustRule& r : black) append_rule(out, "untrust", r);
  return out;
}

// Quotes separate words just as blanks do, so a quoted name loses its quotes. Counting '\r' as a
// separator keeps CRLF line ends out of the last word.
bool is_word_sep(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\r'; }

// One logical line of at most seven words into the lists.
TrustLoad take_line(const std::vector<std::string>& w, Rules& white, Rules& black) {
  // Blank and comment lines arrive here without words, as does the rest of a line whose seven
  // words were already taken.
  if (w.empty()) return TRUST_LOADED;
  if (w.size() < 4) return TRUST_FORMAT_ERR;
  bool trust = astricmp(w[0].c_str(), "trust") == 0;
  if (!trust && astricmp(w[0].c_str(), "untrust") != 0) return TRUST_FORMAT_ERR;
  size_t at;  // index of the first address
  TrustRule r{0, 0, "", ""};
  if (astricmp(w[3].c_str(), "from") == 0) {
    r.db = w[1];
    r.user = w[2];
    at = 4;
  } else if (trust && astricmp(w[2].c_str(), "from") == 0) {
    r.db = kEveryDb;
    r.user = w[1];
    at = 3;
  } else {
    return TRUST_LOADED;  // a line of neither form is ignored
  }
  // Catches a full form that ends at "from", with four words and at 4.
  if (w.size() <= at) return TRUST_FORMAT_ERR;
  // The word between the addresses is skipped over. In the full form at is 4, so the last address
  // is word 6 and exists only when all seven words do.
  const char* last = w.size() > at + 2 ? w[at + 2].c_str() : nullptr;
  if (!parse_ip_addrs(w[at].c_str(), last, &r.first, &r.last)) return TRUST_ADDR_ERR;
  (trust ? white : black).push_back(std::move(r));
  return TRUST_LOADED;
}

TrustLoad parse_text(const char* text, Rules& white, Rules& black) {
  std::vector<std::string> words;
  bool line_start = true;
  const char* p = text;
  while (*p) {
    if (*p == '\n') {
      // The first bad line ends the parse. Rules from earlier lines are already in the lists by
      // then, so the caller must drop both on an error.
      if (TrustLoad st = take_line(words, white, black); st != TRUST_LOADED) return st;
      words.clear();
      line_start = true;
      ++p;
      continue;
    }
    if (is_word_sep(*p)) {
      ++p;
      continue;
    }
    // '#' opens a comment only before the first word of a line; leading blanks do not matter. The
    // skip stops on the newline, which the branch above then handles.
    if (line_start && *p == '#') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    line_start = false;
    const char* b = p;
    while (*p && *p != '\n' && !is_word_sep(*p)) ++p;
    words.emplace_back(b, static_cast<size_t>(p - b));
    // Words past the seventh start the next line.
    if (words.size() == kMaxLineWords) {
      if (TrustLoad st = take_line(words, white, black); st != TRUST_LOADED) return st;
      words.clear();
    }
  }
  // Takes a last line that has no newline; with no words left over it changes nothing.
  return take_line(words, white, black);
}

// Removes the rules `drop` selects; returns how many.
template <class Pred>
size_t remove_if_rules(Rules& rules, Pred drop) {
  // The count comes from the sizes before and after, and the surviving rules keep their order.
  size_t before = rules.size();
  std::erase_if(rules, drop);
  return before - rules.size();
}

}  // namespace

// Turns one address, or a first and last, into an inclusive range; "anywhere" gives 0 and 0 and
// leaves last unread. A null last means a single address, and a last below first is refused. The
// outputs are written only on success.
bool parse_ip_addrs(const char* first, const char* last, uint32_t* first_out, uint32_t* last_out) {
  if (!first || !*first) return false;
  if (astricmp(first, "anywhere") == 0) {
    *first_out = *last_out = 0;
    return true;
  }
  uint32_t f, l;
  if (!parse_dotted(first, &f)) return false;
  l = f;
  if (last && (!parse_dotted(last, &l) || l < f)) return false;
  *first_out = f;
  *last_out = l;
  return true;
}

bool trust_name_ok(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    // As unsigned, bytes from 0x80 up pass the control character test, so UTF-8 names are
    // accepted. Blanks and quotes are refused because they would split the name when the file is
    // read back.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '\'' || c == '"' || c == '#') return false;
  }
  return true;
}

TrustLoad load_trust_file(const std::string& path) {
  std::string text;
  if (access(path.c_str(), F_OK) != 0) {
    // A missing file is created with the rule that trusts everyone, and the same text is then
    // parsed like one read from disk.
    text = std::string(kHeader) + kDefaultRule;
    MutexGuard g(trust_ip_mutex);
    if (!replace_file(path, text)) return TRUST_IO_ERR;
  } else if (!read_file(path, text)) {
    return TRUST_IO_ERR;
  }
  // Parsing fills local lists, and the shared ones are replaced under one lock only after the
  // whole text was accepted. On an error the rules in force and trust_path stay as they were.
  Rules white, black;
  TrustLoad st = parse_text(text.c_str(), white, black);
  if (st != TRUST_LOADED) return st;
  MutexGuard g(trust_ip_mutex);
  trust_path = path;
  white_ip_list = std::move(white);
  black_ip_list = std::move(black);
  return TRUST_LOADED;
}

void load_trust_info(const char* base) {
  std::string path;
  if (!base) {
    path = "../SETUP/";
  } else {
    path = base;
    char end = path.empty() ? '\0' : path.back();
    // The separator is added only where base does not end in one: "/opt/qv/bin" gives
    // "/opt/qv/bin/../SETUP/trust.ini".
    path += (end == '/' || end == '\\') ? "../SETUP/" : "/../SETUP/";
  }
  path += "trust.ini";
  const char* why = nullptr;
  // Only a loaded file returns from here. Each other status sets why, which is traced and printed
  // before sys_exit(3).
  switch (load_trust_file(path)) {
    case TRUST_LOADED: return;
    case TRUST_FORMAT_ERR: why = "trust.ini format error."; break;
    case TRUST_ADDR_ERR: why = "trust.ini ip addr format error."; break;
    case TRUST_IO_ERR: why = "Cann't open trust.ini."; break;
  }
  reg_sys_trace("TRUST", "%s", why);
  printf("%s\r\n", why);
  fflush(stdout);
  sys_exit(3);
}

int check_trust(const char* db, const char* user, uint64_t ip) {
  bool refused;
  {
    MutexGuard g(trust_ip_mutex);
    refused = first_match(black_ip_list, db, user, ip) || !first_match(white_ip_list, db, user, ip);
  }
  if (!refused) return 1;
  // The local administrator can always reach the system database, so that
  // rules locking everybody out can be repaired; the password is still
  // checked after this.
  if (ip == kLoopback && db && user && astricmp(db, "SYSTEM") == 0 && astricmp(user, "SYSDBA") == 0) {
    reg_sys_event("TRUST", "SYSTEM", "SYSDBA", "Local administrator let past the trust rules (127.0.0.1)");
    return 1;
  }
  return 0;
}

// Adds or drops rules in memory, then saves the file. The result tells whether the lists changed,
// not whether the save worked; save_trust_setups reports a failed write itself.
bool alter_conn_policy(uint32_t first, uint32_t last, const char* user, const char* db, int32_t action, int32_t list,
                       bool every) {
  if ((user && !trust_name_ok(user)) || (db && !trust_name_ok(db))) return false;
  bool changed = false;
  if (action == TRUST_ADD) {
    if (!user || !db) return false;
    MutexGuard g(trust_ip_mutex);
    Rules* rules = list == TRUST_WHITE ? &white_ip_list : list == TRUST_BLACK ? &black_ip_list : nullptr;
    if (rules) {
      // Names are compared as plain names here, so everydb is no wildcard: a rule for everydb does
      // not stand in the way of one for SALES.
      auto same_owner = [&](const TrustRule& r) { return same_name(r.db, db) && same_name(r.user, user); };
      for (const TrustRule& r : *rules) {
        if (same_owner(r) && (r.first == 0 || (r.first <= first && r.last >= last))) {
          reg_sys_trace("TRUST", "there is had some same trust policy");
          return false;
        }
      }
      // The reverse case: rules lying inside the new range are replaced by it, and a new
      // "anywhere" replaces all of this owner's rules in the list. Ranges that overlap only in
      // part stay side by side.
      remove_if_rules(*rules, [&](const TrustRule& r) {
        return same_owner(r) && (first == 0 || (r.first >= first && r.last <= last));
      });
      rules->push_back(TrustRule{first, last, db, user});
      changed = true;
    }
  } else if (action == TRUST_DROP) {
    MutexGuard g(trust_ip_mutex);
    // TRUST_BOTH selects both lists; an entry left null is skipped by the loop.
    Rules* lists[2] = {list == TRUST_WHITE || list == TRUST_BOTH ? &white_ip_list : nullptr,
                       list == TRUST_BLACK || list == TRUST_BOTH ? &black_ip_list : nullptr};
    size_t removed = 0;
    for (Rules* rules : lists) {
      if (!rules) continue;
      if (!every) {
        for (auto it = rules->begin(); it != rules->end(); ++it) {
          // Dropping a single rule needs both names and the exact range; part of a range cannot be
          // cut out. The break right after erase matters, as erase leaves the iterator invalid.
          if (same_name(it->db, db) && same_name(it->user, user) && it->first == first && it->last == last) {
            rules->erase(it);
            ++removed;
            break;
          }
        }
      } else if (db) {
        removed += remove_if_rules(*rules, [&](const TrustRule& r) {
          return same_name(r.db, db) && (!user || same_name(r.user, user));
        });
      } else {
        removed += rules->size();
        rules->clear();
      }
    }
    if (removed == 0) {
      reg_sys_trace("TRUST", "no trust policy be delete");
      return false;
    }
    changed = true;
  }
  // The guards above ended with their branches, which is needed because save_trust_setups locks
  // trust_ip_mutex itself.
  save_trust_setups();
  return changed;
}

bool save_trust_setups() {
  MutexGuard g(trust_ip_mutex);
  // The path is set only by a successful load; before that there is no file to write to.
  if (trust_path.empty()) return false;
  if (replace_file(trust_path, file_text(white_ip_list, black_ip_list))) return true;
  // The change holds in memory; the old file stays whole. The event log
  // tells the administrator that it will not survive a restart.
  int e = errno;
  // The error number was put aside first because this call may change errno, and the event below
  // needs it again.
  reg_sys_trace("TRUST", "Cann't write trust.ini (%s).", strerror(e));
  reg_sys_event("TRUST", "SYSTEM", "trust.ini", "Cann't write trust.ini (%s).", strerror(e));
  return false;
}

std::string trust_file_text() {
  MutexGuard g(trust_ip_mutex);
  return file_text(white_ip_list, black_ip_list);
}

void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  // The lists are copied under the mutex and the rows built from the copies, so logins do not wait
  // on the conversions and allocations.
  Rules white, black;
  {
    MutexGuard g(trust_ip_mutex);
    white = white_ip_list;
    black = black_ip_list;
  }
  constexpr int kCols = 5;
  const CharSet* cs = charcoll::thd_cset();
  // Room on the stack for a Record followed directly by its five cells, aligned as Record
  // requires.
  alignas(Record) unsigned char raw[sizeof(Record) + kCols * sizeof(QVVar)];
  Record* rec = reinterpret_cast<Record*>(raw);
  rec->kind = TYPE_RECORD;
  rec->count = kCols;
  // Zeroed cells let the cleanup release all five even if an exception comes before some were set.
  memset(rec->cells, 0, kCols * sizeof(QVVar));
  auto text = [&](int col, const char* t) { strconv(qv_charset_utf8_general_ci, cs, t, 0, &rec->cells[col]); };
  auto add = [&](const char* kind, const TrustRule& r) {
    var_set<int32_t>(&rec->cells[0], static_cast<int32_t>(my_node_id()));
    text(1, kind);
    text(2, r.db.c_str());
    text(3, r.user.c_str());
    char range[40], last[16];
    if (r.first == 0 && r.last == 0) {
      snprintf(range, sizeof range, "anywhere");
    } else {
      ip_to_str(r.first, range);
      if (r.last != r.first) {
        ip_to_str(r.last, last);
        strcat(range, "-");
        strcat(range, last);
      }
    }
    text(4, range);
    rows.add(make_srow(ctx, rec));
  };
  try {
    // Untrusted rules come first, in the order check_trust consults the lists; file_text writes
    // them the other way round.
    for (const TrustRule& r : black) add("blacklist", r);
    for (const TrustRule& r : white) add("whitelist", r);
  } catch (...) {
    // The cells are shared by all rows, so they are released once here before the exception goes
    // on, or once below after the last row.
    for (int c = 0; c < kCols; ++c) var_release(&rec->cells[c]);
    throw;
  }
  for (int c = 0; c < kCols; ++c) var_release(&rec->cells[c]);
}
