// Type aliases: a list in file order in cata_mem.
#include "catalog/cata_type_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/mem.h"

namespace {

// The node and its two strings are three separate blocks of cata_mem, which is why free_maps
// releases each of them.
struct TypeAlias {
  TypeAlias* next;
  char* alias;
  char* type_name;
};

TypeAlias* fir_map;
std::string map_file_path;

const char kDefaultMaps[] =
    "BOOL      BOOLEAN\r\n"
    "INT       INTEGER\r\n"
    "SHORT     SMALLINT\r\n"
    "LONGINT   BIGINT\r\n"
    "LONG      BIGINT\r\n"
    "REAL      FLOAT\r\n"
    "DECIMAL   NUMERIC\r\n"
    "TEXT      VARCHAR\r\n"
    "NCHAR     CHAR\r\n"
    "NVARCHAR  VARCHAR\r\n"
    "NVARCHAR2 VARCHAR\r\n"
    "VARCHAR2  VARCHAR\r\n"
    "NCLOB     CLOB\r\n"
    "PLS_INTEGER INTEGER\r\n"
    "BINARY_INTEGER INTEGER\r\n"
    "BINARY_DOUBLE DOUBLE\r\n"
    "BINARY_FLOAT FLOAT\r\n"
    "RAW BINARY\r\n";

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool alias_eq(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (up(*a) != up(*b)) return false;
  // The loop ends at the shorter text, so both must end together: INT against INTEGER stops at a
  // zero byte against E and is unequal.
  return *a == *b;
}

void free_maps() {
  while (fir_map) {
    TypeAlias* e = fir_map;
    fir_map = e->next;
    mc_free(e->alias);
    mc_free(e->type_name);
    mc_free(e);
  }
}

}  // namespace

char* read_text(int fd) {
  char c;
  ssize_t r;
  while ((r = read(fd, &c, 1)) == 1 && is_sep(c)) {
  }
  // Here r is 1 only if a token began, and c then holds its first character; end of file and a
  // read error both give null.
  if (r != 1) return nullptr;
  // Tokens are short; a longer one grows the buffer rather than overrun it.
  std::string tok(1, c);
  while (read(fd, &c, 1) == 1 && !is_sep(c)) tok.push_back(c);
  return mc_strdup(curr_mem(), tok.c_str());
}

void load_type_maps(const char* folder) {
  if (folder)
    map_file_path = std::string(folder) + "/../SETUP/types.ini";
  else if (map_file_path.empty())
    map_file_path = "../SETUP/types.ini";
  int fd = open(map_file_path.c_str(), O_RDWR);
  if (fd < 0) {
    // O_EXCL lets this succeed only when no file is there, so an existing file that could not be
    // opened is never overwritten with the defaults.
    fd = open(map_file_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) return;
    // The mode is asked for exactly, whatever the process umask.
    fchmod(fd, 0660);
    // One less than the array size, to keep the terminating zero out of the file. The offset must
    // then go back to 0, because the same descriptor is read below.
    size_t n = sizeof kDefaultMaps - 1;
    if (write(fd, kDefaultMaps, n) != static_cast<ssize_t>(n) || lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return;
    }
  }
  free_maps();
  // Points at the link to fill next, which keeps file order; with a duplicate alias the earlier
  // line therefore wins in type_alias_of.
  TypeAlias** tail = &fir_map;
  try {
    for (;;) {
      char* alias = read_text(fd);
      if (!alias) break;
      char* type = read_text(fd);
      // A last alias without a type name is dropped, and the pairs before it stay.
      if (!type) {
        mc_free(alias);
        break;
      }
      auto* e = static_cast<TypeAlias*>(mc_alloc0(cata_mem, sizeof(TypeAlias)));
      e->alias = mc_strdup(cata_mem, alias);
      e->type_name = mc_strdup(cata_mem, type);
      *tail = e;
      tail = &e->next;
      mc_free(alias);
      mc_free(type);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

const char* type_alias_of(const char* name) {
  if (!name) return name;
  // One step only, the result is not looked up again: "long" gives BIGINT. The text belongs to the
  // list, so the next reload frees it.
  for (TypeAlias* e = fir_map; e; e = e->next)
    if (alias_eq(e->alias, name)) return e->type_name;
  return name;
}
