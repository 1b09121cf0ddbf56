// Error numbers the value routines raise (all at level 3, ERR_ERROR).
#pragma once

enum TypeErr : int {
  ERR_DIV_ZERO = 5,       // "除数为0"
  ERR_DATA_FORMAT = 71,   // "数据格式错"
  ERR_DATA_LEN = 73,      // "数值超界"
  ERR_NO_SUPPORT = 245,   // operation not supported
};
