/* qvclient: the C client library of the Qova SQL server (libqvclient).
 *
 *   qv_conn* c = qv_connect("127.0.0.1", 5138, "SYSTEM", "SYSDBA", password);
 *   if (qv_status(c) != 0) { puts(qv_error_text(c)); qv_close(c); return 1; }
 *   qv_result* r = qv_execute(c, "SELECT id, name FROM fruit");
 *   while (qv_next_row(r) > 0) printf("%lld %s\n", (long long)qv_get_int64(r, 0), qv_get_text(r, 1));
 *   if (!qv_result_ok(r)) puts(qv_result_error_text(r));
 *   qv_free_result(r);
 *   qv_close(c);
 *
 * A connection and its results belong to the thread that opened it. Rows
 * arrive one at a time as qv_next_row reads them; read them to the end or
 * free the result before the next statement on the same connection.
 * Errors carry the server's number (e.g. 5021) and text "[E5021 ...] ...".
 */
#ifndef QVCLIENT_H
#define QVCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVCLIENT_API __attribute__((visibility("default")))

typedef struct qv_conn qv_conn;
typedef struct qv_result qv_result;

/* Why qv_connect failed (qv_status of the connection). */
enum qv_login_status {
  QV_OK = 0,
  QV_LOGIN_VALUES = 1,    /* a value may not be sent (a quote in it, too long) */
  QV_NO_SERVER = 2,       /* no server answered at host:port */
  QV_LOGIN_REFUSED = 3    /* the server refused: wrong user or password
                             ("Illegal user."), unknown database, address
                             banned after failed logins or not trusted */
};

/* Logs in. Never returns NULL (unless memory runs out): check qv_status.
 * A refused login is not retried, as each refusal counts towards the
 * server's ban of the address. */
QVCLIENT_API qv_conn* qv_connect(const char* host, int port, const char* database, const char* user,
                                 const char* password);
QVCLIENT_API int qv_status(const qv_conn* conn);
/* The last error of the connection: the server's error number (0 when it
 * has none) and its text ("" when there was no error). */
QVCLIENT_API int qv_error_code(const qv_conn* conn);
QVCLIENT_API const char* qv_error_text(const qv_conn* conn);
/* Closes the connection and frees it; NULL is accepted. */
QVCLIENT_API void qv_close(qv_conn* conn);

/* Kinds of values: parameters and columns. */
enum qv_kind { QV_NULL = 0, QV_INT64 = 1, QV_DOUBLE = 2, QV_TEXT = 3 };

/* A parameter value: kind and the member it uses (text: `s`, `len` bytes,
 * or up to its zero byte when len < 0). */
typedef struct qv_value {
  int kind;
  int64_t i;
  double d;
  const char* s;
  int32_t len;
} qv_value;

/* Runs one statement. Never returns NULL (unless memory runs out): check
 * qv_result_ok. */
QVCLIENT_API qv_result* qv_execute(qv_conn* conn, const char* sql);
/* Runs a statement with "?" markers once per row of parameters: `values`
 * holds nrows rows of nparams values, row after row (a parameter array:
 * many rows go in one request). Down a column every value has the same
 * kind or is NULL. qv_affected gives the rows changed by all rows; a query
 * returns its rows as qv_execute's result does. */
QVCLIENT_API qv_result* qv_execute_params(qv_conn* conn, const char* sql, int nparams, int nrows,
                                          const qv_value* values);

/* 1 when the statement succeeded (a failing row stream ends with 0). */
QVCLIENT_API int qv_result_ok(const qv_result* res);
QVCLIENT_API int qv_result_error_code(const qv_result* res);
QVCLIENT_API const char* qv_result_error_text(const qv_result* res);
/* Rows inserted, updated or deleted. */
QVCLIENT_API int64_t qv_affected(const qv_result* res);

/* Columns of a result set (0 for other statements). The name is the
 * column's own (or its alias); the full name is SCHEMA.TABLE.COLUMN as the
 * server sends it. The kind says which getter gives the value unchanged. */
QVCLIENT_API int qv_column_count(const qv_result* res);
QVCLIENT_API const char* qv_column_name(const qv_result* res, int col);
QVCLIENT_API const char* qv_column_full_name(const qv_result* res, int col);
QVCLIENT_API int qv_column_kind(const qv_result* res, int col);

/* The next row: 1 when there is one, 0 at the end or after an error
 * (see qv_result_ok). */
QVCLIENT_API int qv_next_row(qv_result* res);
/* Values of the current row. Text is valid until the next row; NULL gives
 * "" (text) and 0 (numbers): ask qv_is_null. */
QVCLIENT_API int qv_is_null(const qv_result* res, int col);
QVCLIENT_API const char* qv_get_text(qv_result* res, int col);
QVCLIENT_API int64_t qv_get_int64(qv_result* res, int col);
QVCLIENT_API double qv_get_double(qv_result* res, int col);

/* Reads what is left of the reply and frees the result; NULL is accepted. */
QVCLIENT_API void qv_free_result(qv_result* res);

#ifdef __cplusplus
}
#endif

#endif /* QVCLIENT_H */
