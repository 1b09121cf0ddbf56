// Binary search over the keyword tables of both dialects. The tables
// themselves are generated (psql_keywords.inc, tsql_keywords.inc) next to the
// grammars whose token codes they carry.
#include "parser/keywords.h"

#include <cstring>

static int fold_cmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y || !x) return x - y;
  }
}

static int lookup(const ScanKeyword* tab, int n, const char* word, bool fold) {
  int low = 0, high = n - 1;
  while (high >= low) {
    int mid = low + (high - low) / 2;
    int c = fold ? fold_cmp(tab[mid].name, word) : strcmp(tab[mid].name, word);
    if (c == 0) return tab[mid].token;
    if (c > 0) high = mid - 1;
    else low = mid + 1;
  }
  return -1;
}

int psql_keyword_token(const char* word) {
  return lookup(psql_keywords, psql_keyword_count, word, true);
}

int tsql_keyword_token(const char* word) {
  return lookup(tsql_keywords, tsql_keyword_count, word, false);
}
