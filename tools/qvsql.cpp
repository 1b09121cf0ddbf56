// qvsql: a command-line SQL client over the database-link client.
//   qvsql [-h host] [-p port] [-d database] [-u user] [-f file]
// The password comes from QVSQL_PASSWORD, else a prompt on the terminal
// without echo. Statements (ending with ";") come from the file or standard
// input; result sets print as aligned text, counts as "(N rows affected)",
// errors as "[E<code>] message" on standard error. Exit status 1 when a
// statement failed, 2 when the login failed or the arguments are wrong.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/client.h"

namespace {

int usage() {
  fprintf(stderr, "usage: qvsql [-h host] [-p port] [-d database] [-u user] [-f file]\n");
  return 2;
}

// A line read from the terminal with echo off.
std::string prompt_password() {
  FILE* tty = fopen("/dev/tty", "r+");
  if (!tty) return "";
  fputs("Password: ", tty);
  fflush(tty);
  termios old{};
  bool restore = tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[256] = "";
  if (!fgets(buf, sizeof buf, tty)) buf[0] = 0;
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  fputs("\n", tty);
  fclose(tty);
  std::string pw(buf);
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  explicit_bzero(buf, sizeof buf);
  return pw;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", database = "SYSTEM", user = "SYSDBA", file;
  int port = 5138;
  int opt;
  while ((opt = getopt(argc, argv, "h:p:d:u:f:")) != -1) {
    switch (opt) {
      case 'h': host = optarg; break;
      case 'p': port = atoi(optarg); break;
      case 'd': database = optarg; break;
      case 'u': user = optarg; break;
      case 'f': file = optarg; break;
      default: return usage();
    }
  }
  if (optind != argc || port <= 0 || port > 65535) return usage();

  std::string text;
  if (file.empty() || file == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      fprintf(stderr, "qvsql: cannot read %s\n", file.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }

  const char* env = getenv("QVSQL_PASSWORD");
  std::string password = env ? env : prompt_password();
  qvclient::init_program();
  RDBC* conn = qvclient::connect(host, port, database, user, password);
  explicit_bzero(password.data(), password.size());
  if (!conn) {
    fprintf(stderr, "qvsql: login to %s:%d failed\n", host.c_str(), port);
    return 2;
  }
  int status = 0;
  for (const std::string& sql : qvclient::split_sql(text)) {
    bool broken = false;
    qvclient::Outcome o = qvclient::run(conn, sql, &broken);
    if (o.kind == 2) fputs(qvclient::format_rows(o).c_str(), stdout);
    else if (o.ok && (o.kind == 3 || o.kind == 4)) printf("(%lld rows affected)\n", static_cast<long long>(o.count));
    if (!o.ok) {
      fflush(stdout);
      fprintf(stderr, "%s\n", o.error.c_str());
      status = 1;
    }
    if (broken) break;
  }
  qvclient::disconnect(conn);
  return status;
}
