// The NULL type (the untyped NULL literal) and the argument-less functions
// that report the session, the clock and the last error, plus USERENV and
// GET_FREE_SPACE. They read the calling thread's context and its connection
// (Thd::dbc, may be null: the connection functions then give NULL). Only
// GET_FREE_SPACE raises: 168 for a caller without the DBA right.
#pragma once

#include "types/ttype.h"

TType* make_type_null();
int null_cmp(const void* a, int alen, const void* b, int blen);

extern Method null_methods[];
extern const int null_method_count;

// The session label MY_LABEL answers on a thread without a connection that
// runs part of a session's plan (a parallel worker): `set` false clears it,
// and such a thread answers 0.
void set_thread_label(bool set, int64_t label);
