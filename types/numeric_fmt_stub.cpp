// Temporary TO_CHAR(NUMERIC, format) until the NUMERIC format model lands:
// refuses with "not supported" rather than guessing at a format.
#include "server/error.h"
#include "types/qvvar.h"
#include "types/type_err.h"

void numeric_to_str2(QVVar*, QVVar*) { qv_raise(ERR_ERROR, ERR_NO_SUPPORT); }
