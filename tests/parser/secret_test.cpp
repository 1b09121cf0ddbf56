// Password literals of a request never reach ERROR.LOG or a syntax-error
// text in the clear: the parser records their spans for the log writer, and
// the error text of a token is masked with the words before it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "server/dbc.h"
#include "server/list.h"
#include "parser/parse.h"
#include "server/error.h"
#include "server/log.h"
#include "server/thd.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"

namespace {

class SecretTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  std::filesystem::path saved_cwd = std::filesystem::current_path();
  qvtest::ThdScope scope;
  DBC conn{};

  SecretTest() {
    std::filesystem::current_path(dir.path());
    init_err_mgr();
    conn.kind = DBC_SOCKET;
    scope.thd().dbc = &conn;
  }
  ~SecretTest() override { std::filesystem::current_path(saved_cwd); }

  // Parses `text` as a request that then fails, logging it as the server does.
  std::string log_failed_request(const char* text) {
    std::string copy = text;
    scope.thd().cmd_text = copy.data();
    std::string errors;
    try {
      parse_request(nullptr, copy.c_str());
    } catch (const QVEx&) {
      for (List* c = scope.thd().parse_errors; c; c = c->next) errors += static_cast<ParseErr*>(c->datum.ptr)->text;
    }
    reg_err_log(3, 245, 19067, "refused");
    scope.thd().cmd_text = nullptr;
    return errors + "\n" + qvtest::read_file(dir / "QVLOG/ERROR.LOG");
  }
};

TEST_F(SecretTest, PasswordsNeverReachTheLog) {
  const char* texts[] = {
      "CREATE USER u IDENTIFIED BY 'Zq9secret'",
      "ALTER USER u IDENTIFIED /* note */ BY Zq9secret",
      "CREATE USER u IDENTIFIED\n  -- x\n  BY 'Zq9secret' QUOTA",
      "CREATE USER u IDENTIFIED BY Zq9secret LOGIN",
      "CREATE USER u IDENTIFIED BY \"Zq9secret\"",
  };
  for (const char* text : texts) {
    std::string out = log_failed_request(text);
    EXPECT_EQ(out.find("Zq9secret"), std::string::npos) << text << "\n" << out;
    EXPECT_NE(out.find(" USER u IDENTIFIED"), std::string::npos) << out;  // the statement itself is logged
  }
}

// A syntax error whose token is the password quotes it masked.
TEST_F(SecretTest, SyntaxErrorNeverQuotesThePassword) {
  std::string out = log_failed_request("CREATE USER u IDENTIFIED BY 424242");
  EXPECT_EQ(out.find("424242"), std::string::npos) << out;
  EXPECT_NE(out.find("******"), std::string::npos) << out;
}

}  // namespace
