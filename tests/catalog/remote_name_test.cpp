// The text a remote table's name is sent as: delimited identifiers with
// inner quotes doubled, whatever the name holds, and the names refused
// before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "catalog/cata_remote.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/catalog/cata_fixture.h"

namespace {

using cattest::CatalogTest;

class RemoteNameTest : public CatalogTest {};

TEST_F(RemoteNameTest, NamesGoOutAsDelimitedIdentifiers) {
  const std::string longest(REMOTE_NAME_PART_MAX, 'x');
  struct Case {
    std::string name, text;
  } cases[] = {
      {"T", "\"T\""},
      {"SCH.T", "\"SCH\".\"T\""},
      {"a\"b", "\"a\"\"b\""},
      {"x\"; DROP TABLE y; --", "\"x\"\"; DROP TABLE y; --\""},
      {"s.\"", "\"s\".\"\"\"\""},
      {"t x", "\"t x\""},
      {longest, "\"" + longest + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_table_text(c.name.c_str()), c.text) << c.name;
}

TEST_F(RemoteNameTest, BadNamesAreRefused) {
  struct Case {
    std::string name;
    int err;
  } cases[] = {
      {"", err::TAB_NO_EXIST},
      {"a.b.c", err::TAB_NO_EXIST},
      {".t", err::TAB_NO_EXIST},
      {"s.", err::TAB_NO_EXIST},
      {std::string(REMOTE_NAME_PART_MAX + 1, 'x'), err::IDENT_TOO_LONG},
      {"s." + std::string(REMOTE_NAME_PART_MAX + 1, 'x'), err::IDENT_TOO_LONG},
  };
  for (const Case& c : cases) {
    int got = 0;
    try {
      remote_table_text(c.name.c_str());
    } catch (const QVEx& e) {
      got = e.err_no;
    }
    EXPECT_EQ(got, c.err) << c.name;
  }
}

}  // namespace
