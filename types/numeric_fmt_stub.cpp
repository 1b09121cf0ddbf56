// Temporary TO_CHAR(NUMERIC, format) until the NUMERIC format model lands:
// refuses with "not supported" rather than guessing at a format.
#include "server/error.h"
#include "server/err_no.h"
#include "types/qvvar.h"

void numeric_to_str2(QVVar*, QVVar*) { qv_raise(ERR_ERROR, err::NO_SUPPORT); }
