// Error numbers the value routines raise (all at level 3, ERR_ERROR).
#pragma once

enum TypeErr : int {
  ERR_DIV_ZERO = 5,       // "除数为0"
  ERR_DATA_FORMAT = 71,   // "数据格式错"
  ERR_DATA_LEN = 73,      // "数值超界"
  ERR_NO_SUPPORT = 245,   // operation not supported
  ERR_VALUE_RANGE = 380,  // "数据值超过定义范围"
  ERR_BAD_FORMAT = 387,   // "错误的格式字符串%s"
  ERR_TIME_VALUE = 608,   // "时间值常数错误"
  ERR_INTERVAL_TEXT = 609,  // "Interval值常数错误"
  ERR_REC_LEN = 230,      // "记录长度超长(最大长度为60000)"
  ERR_PARAM = 578,        // "参数错误"
  ERR_NULL_IGNORED = 964, // "统计函数忽略了部分空值" (a warning, level 1)
  ERR_REGEXP = 1075,      // "正则表达式错误(%d:%s)"
};
