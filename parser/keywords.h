// Keyword tables of the two SQL dialects: constant arrays sorted in byte
// order of the upper-case names, searched by binary search. Read-only data,
// shared by every scanning thread without locks.
#pragma once

#include <cstdint>

struct ScanKeyword {
  const char* name;  // upper case
  int32_t token;     // the dialect grammar's token code
};

extern const ScanKeyword psql_keywords[];
extern const int psql_keyword_count;
extern const ScanKeyword tsql_keywords[];
extern const int tsql_keyword_count;

// Token code of `word` (UTF-8, already upper-cased) or -1 when it is no
// keyword. The default dialect folds a-z on both sides; TSQL compares bytes.
int psql_keyword_token(const char* word);
int tsql_keyword_token(const char* word);
