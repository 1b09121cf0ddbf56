// Keyword table of the default dialect, with the token codes of its grammar.
#include "parser/gram_psql.hpp"
#include "parser/keywords.h"

const ScanKeyword psql_keywords[] = {
#include "parser/psql_keywords.inc"
};
const int psql_keyword_count = sizeof psql_keywords / sizeof psql_keywords[0];
