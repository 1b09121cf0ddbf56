// Temporary home of the thread-context key, so that code and tests that find
// their Thd through curr_thd() link before the thread framework lands.
// Replaced by the thread framework's own definition.
#include "server/thd.h"

pthread_key_t _curr_thd_key;
