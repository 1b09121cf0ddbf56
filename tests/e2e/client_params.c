/* A C program over libqvclient alone: parameters of every kind, in
 * statements one after another on one connection, each answer checked
 * against its own statement. Run as `client_params PORT` with the password
 * in QVSQL_PASSWORD; exits 0 when every check held, and names each one that
 * did not on standard error. */
#include <qvclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed = 0;

#define CHECK(cond, ...)                                    \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "line %d: %s: ", __LINE__, #cond);    \
      fprintf(stderr, __VA_ARGS__);                         \
      fputc('\n', stderr);                                  \
      failed++;                                             \
    }                                                       \
  } while (0)

/* Runs a statement that must succeed and frees its result. */
static void must(qv_conn* c, const char* sql) {
  qv_result* r = qv_execute(c, sql);
  CHECK(qv_result_ok(r), "%s: %s", sql, qv_result_error_text(r));
  qv_free_result(r);
}

/* The rows of a result as "a|b;a|b;" text (NULL as "-"). */
static void rows_text(qv_result* r, char* out, size_t size) {
  out[0] = '\0';
  while (qv_next_row(r)) {
    for (int i = 0; i < qv_column_count(r); i++) {
      const char* v = qv_is_null(r, i) ? "-" : qv_get_text(r, i);
      strncat(out, i ? "|" : "", size - strlen(out) - 1);
      strncat(out, v, size - strlen(out) - 1);
    }
    strncat(out, ";", size - strlen(out) - 1);
  }
}

int main(int argc, char** argv) {
  const char* password = getenv("QVSQL_PASSWORD");
  qv_conn* c = qv_connect("127.0.0.1", argc > 1 ? atoi(argv[1]) : 5138, "SYSTEM", "SYSDBA", password ? password : "");
  if (qv_status(c) != QV_OK) {
    fprintf(stderr, "login: %s\n", qv_error_text(c));
    qv_close(c);
    return 2;
  }
  char got[1024];
  must(c, "CREATE TABLE cp_t (id BIGINT, d DOUBLE, s VARCHAR(20))");

  /* An empty statement is refused; the next one answers for itself. */
  qv_result* r = qv_execute(c, "");
  CHECK(!qv_result_ok(r) && qv_result_error_code(r) == 19196, "%s", qv_result_error_text(r));
  qv_free_result(r);
  r = qv_execute(c, "SELECT 5 AS five");
  rows_text(r, got, sizeof got);
  CHECK(qv_result_ok(r) && strcmp(got, "5;") == 0, "%s %s", got, qv_result_error_text(r));
  qv_free_result(r);

  /* Three rows of every kind, NULLs among them, in one request. */
  qv_value rows[3][3] = {{{QV_INT64, 1}, {QV_DOUBLE, 0, 2.5}, {QV_TEXT, 0, 0, "one", -1}},
                         {{QV_INT64, 2}, {QV_NULL}, {QV_TEXT, 0, 0, "two and more", 3}},
                         {{QV_INT64, 3}, {QV_DOUBLE, 0, -0.125}, {QV_NULL}}};
  r = qv_execute_params(c, "INSERT INTO cp_t VALUES (?, ?, ?)", 3, 3, &rows[0][0]);
  CHECK(qv_result_ok(r) && qv_affected(r) == 3, "%lld %s", (long long)qv_affected(r), qv_result_error_text(r));
  qv_free_result(r);

  /* A query with parameters of each kind returns its rows. */
  qv_value q[3] = {{QV_INT64, 1}, {QV_DOUBLE, 0, 0.0}, {QV_TEXT, 0, 0, "two", -1}};
  r = qv_execute_params(c, "SELECT id, d, s FROM cp_t WHERE id >= ? AND (d > ? OR s = ?) ORDER BY id", 3, 1, q);
  CHECK(qv_column_count(r) == 3, "%d columns", qv_column_count(r));
  CHECK(strcmp(qv_column_name(r, 2), "S") == 0, "%s", qv_column_name(r, 2));
  rows_text(r, got, sizeof got);
  CHECK(qv_result_ok(r) && strcmp(got, "1|2.5|one;2|-|two;") == 0, "%s %s", got, qv_result_error_text(r));
  qv_free_result(r);

  /* Values of each kind come back as they went: the statement right after
   * a query gets its own answer. */
  qv_value echo[4] = {{QV_INT64, -9000000000LL}, {QV_DOUBLE, 0, 0.375}, {QV_TEXT, 0, 0, "héllo", -1}, {QV_NULL}};
  r = qv_execute_params(c, "SELECT ? AS i, ? AS d, ? AS s, ? AS n", 4, 1, echo);
  CHECK(qv_result_ok(r) && qv_next_row(r) == 1, "%s", qv_result_error_text(r));
  CHECK(qv_get_int64(r, 0) == -9000000000LL, "%lld", (long long)qv_get_int64(r, 0));
  CHECK(qv_get_double(r, 1) == 0.375, "%g", qv_get_double(r, 1));
  CHECK(strcmp(qv_get_text(r, 2), "héllo") == 0, "%s", qv_get_text(r, 2));
  CHECK(qv_is_null(r, 3), "a NULL parameter");
  CHECK(qv_next_row(r) == 0 && qv_result_ok(r), "one row");
  qv_free_result(r);

  /* A query whose rows are left unread: freeing its result keeps the
   * connection in step. */
  qv_value one = {QV_INT64, 0};
  r = qv_execute_params(c, "SELECT id FROM cp_t WHERE id > ? ORDER BY id", 1, 1, &one);
  qv_free_result(r);

  /* UPDATE and DELETE with parameters, then the rows that are left. */
  qv_value up[2] = {{QV_TEXT, 0, 0, "new", -1}, {QV_DOUBLE, 0, 0.0}};
  r = qv_execute_params(c, "UPDATE cp_t SET s = ? WHERE d < ?", 2, 1, up);
  CHECK(qv_result_ok(r) && qv_affected(r) == 1, "%lld %s", (long long)qv_affected(r), qv_result_error_text(r));
  qv_free_result(r);
  qv_value del = {QV_INT64, 1};
  r = qv_execute_params(c, "DELETE FROM cp_t WHERE id = ?", 1, 1, &del);
  CHECK(qv_result_ok(r) && qv_affected(r) == 1, "%lld %s", (long long)qv_affected(r), qv_result_error_text(r));
  qv_free_result(r);
  r = qv_execute(c, "SELECT id, s FROM cp_t ORDER BY id");
  rows_text(r, got, sizeof got);
  CHECK(qv_result_ok(r) && strcmp(got, "2|two;3|new;") == 0, "%s %s", got, qv_result_error_text(r));
  qv_free_result(r);

  /* A failing statement with parameters, then one that works. */
  r = qv_execute_params(c, "SELECT * FROM cp_none WHERE id = ?", 1, 1, &del);
  CHECK(!qv_result_ok(r) && qv_result_error_code(r) == 5021, "%s", qv_result_error_text(r));
  qv_free_result(r);
  must(c, "DROP TABLE cp_t");
  qv_close(c);
  if (!failed) puts("client program: every check held");
  return failed ? 1 : 0;
}
