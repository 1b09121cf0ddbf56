/*
 * Runs a real server process for a wire test and turns its replies into strings that assertions
 * can compare. start sets the port and output file, spawns the server and waits; after stop it can
 * run again on the same directory. run sends one request and reads its reply, which the free
 * functions reduce to tags, an error text or decimal values.
 */
#include "tests/support/wire_server.h"

#include <signal.h>

#include <algorithm>

#include "tests/support/home_seed.h"
#include "tests/support/server_proc.h"

namespace qvtest {

void WireServerTest::start() {
  std::string prog = program_path_in(dir.path());
  use_sysdba_password(password_);
  port = listen_port_in(dir.path());
  out = dir / "out.txt";
  // Seeding is for the first start alone; a restart finds the directory as the last run left it.
  if (starts_ == 0) seed_home(dir.path());
  pid = spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  ASSERT_TRUE(wait_for_output(out, "Listening at port", ++starts_, kServerTimeoutMs))
      << read_file(out) << stall_report(pid);
}

void WireServerTest::stop(int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  wait_status(pid, kServerTimeoutMs);
  pid = -1;
}

void WireServerTest::login(WireClient& c) const {
  c.put(login_text(password_));
  ASSERT_EQ(c.get(1), "K");
}

std::vector<WireMsg> WireServerTest::run(const WireClient& c, const std::string& sql) {
  c.put(request(sql));
  return read_reply(c);
}

std::string tags(const std::vector<WireMsg>& m) {
  std::string s;
  for (const WireMsg& x : m) s += x.tag == 'E' ? "E(" + x.text + ")" : std::string(1, x.tag);
  return s;
}

std::string error_text(const std::vector<WireMsg>& m) {
  for (const WireMsg& x : m)
    if (x.tag == 'E') return x.text;
  return "";
}

std::string int_text(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  if (v->size() != 4) return "?" + *v;
  uint32_t n = 0;
  // The bytes FF FF FF FF add up to 4294967295, which the cast below turns into -1.
  for (unsigned char b : *v) n = n << 8 | b;
  return std::to_string(static_cast<int32_t>(n));
}

std::vector<std::string> WireServerTest::sorted_int_rows(const WireClient& c, const std::string& sql) {
  std::vector<std::string> out;
  std::vector<WireMsg> m = run(c, sql);
  EXPECT_EQ(error_text(m), "") << sql;
  for (const WireMsg& r : m) {
    if (r.tag != 'R') continue;
    std::string line;
    for (const auto& v : r.values) line += (line.empty() ? "" : "|") + int_text(v);
    out.push_back(line);
  }
  // This is text order: 10 comes before 9.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qvtest
