// Keyword table of the TSQL dialect, with the token codes of its grammar.
#include "parser/gram_tsql.hpp"
#include "parser/keywords.h"

const ScanKeyword tsql_keywords[] = {
#include "parser/tsql_keywords.inc"
};
const int tsql_keyword_count = sizeof tsql_keywords / sizeof tsql_keywords[0];
