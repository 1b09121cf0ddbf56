// Randomised cross-check of schema changes on tables with rows against
// PostgreSQL 15: a series of ALTER TABLE ADD COLUMN (with and without a
// default, NOT NULL with a default), DROP COLUMN, column type changes that
// widen or narrow, SET and DROP DEFAULT, SET and DROP NOT NULL, CHECK and
// UNIQUE constraints added over the rows and dropped, CREATE [UNIQUE] INDEX
// and DROP INDEX, mixed with INSERT (of some columns, so that defaults fill
// the rest), UPDATE and DELETE. After each step the table must hold the same
// rows on both servers, read whole and through its indexed columns, and a
// statement must fail on one exactly when it fails on the other.
//
// Where the dialects differ the statement is written twice: a column type
// change (ALTER c type here, ALTER COLUMN c TYPE type there) and DROP INDEX
// (which names the table here). The generator keeps to what both take: no
// second index over the same key columns, no second CHECK of the same text,
// CHECKs that hold for NULL, no DROP INDEX of a unique index and no DROP NOT
// NULL on a unique key's column (each refused here), no narrowing of a text
// column below its default's length (the default is cast to the column's
// type here and so cut, where PostgreSQL refuses the row that takes it). A
// narrowing change must succeed here exactly when the column holds only
// NULLs; a type change may drop the plain indexes over the column here (keys
// are built again), and they go on PostgreSQL too.
//
// QV_XCHECK_QUERIES sets the number of steps (default 40), QV_XCHECK_SEED
// the seed (default: from the clock, printed), QV_XCHECK_VERBOSE prints each
// step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/sql_server.h"
#include "tests/xcheck/pg_peer.h"
#include "tools/client.h"

namespace {

using xcheck::Rows;
using xcheck::show;

enum class Kind { Int, BigInt, Text, Decimal };

struct Column {
  std::string name;
  Kind kind;
  int length;  // of a Text column
  bool not_null = false;
  int default_length = 0;  // of a Text column's default, 0 without one
};

struct Index {
  std::string name;
  std::string column;  // the first key column
  std::string keys;    // the key columns, comma-separated
  bool unique = false;
};

struct Constraint {
  std::string name;
  std::string keys;   // of a UNIQUE constraint, else empty
  std::string check;  // of a CHECK constraint, else empty
};

// One step: the statement on each side (equal where the dialects agree).
// A narrowing type change is refused here while the column holds any value
// (PostgreSQL refuses it only for a value that does not fit): such a step
// runs here first and on PostgreSQL only when it succeeded here.
struct Step {
  std::string qv, pg;
  std::string narrows;  // the column a narrowing change names
};

class DdlGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  std::vector<Column> columns{{"id", Kind::Int, 0, true}, {"a", Kind::Int, 0}, {"v", Kind::Text, 10}};
  std::vector<Index> indexes;
  std::vector<Constraint> constraints;
  // The last step changed the schema; its indexes and constraints may
  // differ by the dialects' rules (a type change drops the plain indexes
  // over the column here, a dropped UNIQUE constraint may take an index with
  // it).
  bool schema_step = false, mapped_step = false;

  std::string column_list() const {
    std::string s;
    for (const Column& c : columns) s += (s.empty() ? "" : ", ") + c.name;
    return s;
  }

  std::string value(const Column& c) {
    if (!c.not_null && chance(15)) return "NULL";
    switch (c.kind) {
      case Kind::Int: return std::to_string(pick(12) - 2);
      case Kind::BigInt: return chance(20) ? std::to_string(5000000000LL + pick(3)) : std::to_string(pick(12));
      case Kind::Decimal:  // an integer too: a default of another type is stored converted
        return chance(30) ? std::to_string(pick(40)) : std::to_string(pick(40)) + "." + std::to_string(pick(4) * 25);
      case Kind::Text: {
        static const char* const words[] = {"x", "yy", "zzz", "abcd", "hello", "lengthy_word"};
        std::string w = words[pick(6)];
        if (static_cast<int>(w.size()) > c.length) w.resize(c.length);
        return "'" + w + "'";
      }
    }
    return "NULL";
  }

  std::string row(int id) {
    std::string s = "(" + std::to_string(id);
    for (size_t i = 1; i < columns.size(); ++i) s += ", " + value(columns[i]);
    return s + ")";
  }

  // A predicate on one column (id included).
  std::string pred() {
    const Column& c = columns[pick(static_cast<int>(columns.size()))];
    switch (pick(4)) {
      case 0: return c.name + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 1:
        if (c.kind != Kind::Text) return c.name + " < " + std::to_string(pick(12));
        [[fallthrough]];
      default: {
        std::string v = value(c);
        return v == "NULL" ? c.name + " IS NULL" : c.name + (chance(70) ? " = " : " <> ") + v;
      }
    }
  }

  Step next(int* next_id) {
    const std::string t = "dx";
    int what = pick(100);
    if (what < 14) {  // INSERT, sometimes of a few columns only
      int id = chance(10) ? pick(*next_id) : (*next_id)++;
      if (chance(40) && columns.size() > 1) {
        std::string cols = "id", vals = std::to_string(id);
        for (size_t i = 1; i < columns.size(); ++i)
          if (chance(50)) {
            cols += ", " + columns[i].name;
            vals += ", " + value(columns[i]);
          }
        return same("INSERT INTO " + t + " (" + cols + ") VALUES (" + vals + ")");
      }
      std::string sql = "INSERT INTO " + t + " VALUES " + row(id);
      return same(sql);
    }
    if (what < 24) {
      const Column& c = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
      return same("UPDATE " + t + " SET " + c.name + " = " + value(c) + " WHERE " + pred());
    }
    if (what < 29) return same("DELETE FROM " + t + " WHERE " + pred());
    schema_step = true;
    if (what < 45) {  // ADD COLUMN
      Column c{"k" + std::to_string(serial_++), Kind::Int, 0};
      static const char* const types[] = {"INT", "BIGINT", "VARCHAR(12)", "NUMERIC(8,2)"};
      static const Kind kinds[] = {Kind::Int, Kind::BigInt, Kind::Text, Kind::Decimal};
      int k = pick(4);
      c.kind = kinds[k];
      c.length = 12;
      std::string sql = "ALTER TABLE " + t + " ADD " + c.name + " " + types[k];
      bool with_default = chance(55);
      if (with_default) {
        Column nn = c;
        nn.not_null = true;
        std::string v = value(nn);
        sql += " DEFAULT " + v;
        if (c.kind == Kind::Text) c.default_length = static_cast<int>(v.size()) - 2;
        if (chance(30)) {
          sql += " NOT NULL";
          c.not_null = true;
        }
      } else if (chance(10)) {
        sql += " NOT NULL";  // fails while the table has rows
        c.not_null = true;
      }
      pending_add_ = c;
      return same(sql);
    }
    if (what < 53 && columns.size() > 2) {  // DROP COLUMN
      const Column& c = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
      pending_drop_ = c.name;
      return same("ALTER TABLE " + t + " DROP COLUMN " + c.name);
    }
    if (what < 61) {  // type change
      Column& c = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
      std::string type;
      if (c.kind == Kind::Text) {
        // A default is cast to the column's type here, cut without an
        // error: no narrowing below the default's length.
        const int shortest = std::max(1, c.default_length);
        bool narrow = chance(40) && c.length > shortest;
        int len = narrow ? std::max(shortest, c.length - 1 - pick(8)) : c.length + 1 + pick(10);
        type = "VARCHAR(" + std::to_string(len) + ")";
        pending_length_ = len;
        if (narrow) {
          pending_type_ = c.name;
          mapped_step = true;
          return {"ALTER TABLE " + t + " ALTER " + c.name + " " + type,
                  "ALTER TABLE " + t + " ALTER COLUMN " + c.name + " TYPE " + type, c.name};
        }
      } else if (c.kind == Kind::Int) {
        type = "BIGINT";
      } else {
        return same("SELECT 1");
      }
      pending_type_ = c.name;
      mapped_step = true;
      return {"ALTER TABLE " + t + " ALTER " + c.name + " " + type,
              "ALTER TABLE " + t + " ALTER COLUMN " + c.name + " TYPE " + type, ""};
    }
    if (what < 68) {  // defaults and NOT NULL
      Column& c = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
      switch (pick(4)) {
        case 0: {
          Column nn = c;
          nn.not_null = true;
          std::string v = value(nn);
          pending_default_ = {c.name, c.kind == Kind::Text ? static_cast<int>(v.size()) - 2 : 0};
          return same("ALTER TABLE " + t + " ALTER " + c.name + " SET DEFAULT " + v);
        }
        case 1:
          pending_default_ = {c.name, 0};
          return same("ALTER TABLE " + t + " ALTER " + c.name + " DROP DEFAULT");
        case 2: pending_not_null_ = {c.name, true}; return same("ALTER TABLE " + t + " ALTER " + c.name + " SET NOT NULL");
        default:
          // Refused here (13009) for a column of a unique key.
          if (in_key(c.name)) return same("DELETE FROM " + t + " WHERE " + pred());
          pending_not_null_ = {c.name, false};
          return same("ALTER TABLE " + t + " ALTER " + c.name + " DROP NOT NULL");
      }
    }
    if (what < 76) {  // constraints over the rows
      if (!constraints.empty() && chance(40)) {
        size_t at = pick(static_cast<int>(constraints.size()));
        std::string name = constraints[at].name;
        constraints.erase(constraints.begin() + at);
        mapped_step = true;
        return same("ALTER TABLE " + t + " DROP CONSTRAINT " + name);
      }
      const Column& c = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
      pending_constraint_ = {"dx_c" + std::to_string(serial_++), "", ""};
      if ((c.kind == Kind::Text || chance(40)) && !keyed(c.name)) {
        pending_constraint_.keys = c.name;
        return same("ALTER TABLE " + t + " ADD CONSTRAINT " + pending_constraint_.name + " UNIQUE (" + c.name + ")");
      }
      // A check whose predicate is unknown fails here (it must be true), so
      // NULL is let through explicitly. A second check of the same text is
      // refused here (13012).
      std::string check = c.name + " IS NULL OR " + c.name + " > " + std::to_string(pick(4) - 3);
      bool twice = false;
      for (const Constraint& k : constraints) twice = twice || k.check == check;
      if (c.kind == Kind::Text || twice) {
        pending_constraint_ = {};
        return same("DELETE FROM " + t + " WHERE " + pred());
      }
      pending_constraint_.check = check;
      return same("ALTER TABLE " + t + " ADD CONSTRAINT " + pending_constraint_.name + " CHECK (" + check + ")");
    }
    if (what < 90) {  // CREATE INDEX
      // A second index over the same key columns is refused here (12008)
      // and taken by PostgreSQL: the generator makes none.
      const Column& c = columns[pick(static_cast<int>(columns.size()))];
      Index ix{"dx_i" + std::to_string(serial_++), c.name, c.name};
      if (chance(25) && columns.size() > 2) {
        const Column& d = columns[1 + pick(static_cast<int>(columns.size()) - 1)];
        if (d.name != c.name) ix.keys += "," + d.name;
      }
      if (keyed(ix.keys)) return same("DELETE FROM " + t + " WHERE " + pred());
      ix.unique = chance(25);
      pending_index_ = ix;
      return same(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX " + ix.name + " ON " + t + " (" +
                  ix.keys + ")");
    }
    // DROP INDEX refuses a unique index here (13011: it backs a key, which
    // ALTER TABLE DROP CONSTRAINT removes).
    std::vector<size_t> plain;
    for (size_t i = 0; i < indexes.size(); ++i)
      if (!indexes[i].unique) plain.push_back(i);
    if (plain.empty()) return same("DELETE FROM " + t + " WHERE " + pred());
    size_t at = plain[pick(static_cast<int>(plain.size()))];
    std::string name = indexes[at].name;
    indexes.erase(indexes.begin() + at);
    return {"DROP INDEX " + t + "." + name, "DROP INDEX " + name, ""};
  }

  // The step succeeded on PostgreSQL: the model follows it.
  void applied() {
    if (pending_add_) columns.push_back(*pending_add_);
    if (!pending_drop_.empty())
      for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == pending_drop_) columns.erase(columns.begin() + i--);
    if (!pending_type_.empty())
      for (Column& c : columns)
        if (c.name == pending_type_) {
          if (c.kind == Kind::Int) c.kind = Kind::BigInt;
          if (c.kind == Kind::Text) c.length = pending_length_;
        }
    if (!pending_not_null_.first.empty())
      for (Column& c : columns)
        if (c.name == pending_not_null_.first) c.not_null = pending_not_null_.second;
    if (!pending_default_.first.empty())
      for (Column& c : columns)
        if (c.name == pending_default_.first) c.default_length = pending_default_.second;
    if (pending_index_) indexes.push_back(*pending_index_);
    if (!pending_constraint_.name.empty()) constraints.push_back(pending_constraint_);
  }
  void clear() {
    schema_step = mapped_step = false;
    pending_add_.reset();
    pending_drop_.clear();
    pending_type_.clear();
    pending_not_null_ = {};
    pending_default_ = {};
    pending_index_.reset();
    pending_constraint_ = {};
  }

  // Filled by the caller from PostgreSQL's catalog after a drop.
  std::vector<std::string> live_indexes, live_constraints;
  void sync_after_drop() {
    std::vector<Index> kept;
    for (const Index& ix : indexes)
      for (const std::string& n : live_indexes)
        if (n == ix.name) kept.push_back(ix);
    indexes = kept;
    std::vector<Constraint> ck;
    for (const Constraint& c : constraints)
      for (const std::string& n : live_constraints)
        if (n == c.name) ck.push_back(c);
    constraints = ck;
  }
  bool dropped_a_column() const { return !pending_drop_.empty(); }

 private:
  static Step same(const std::string& sql) { return {sql, sql, ""}; }

  int serial_ = 0;
  std::optional<Column> pending_add_;
  std::string pending_drop_, pending_type_;
  int pending_length_ = 0;
  std::pair<std::string, bool> pending_not_null_;
  std::pair<std::string, int> pending_default_;  // a column and its new default's length
  std::optional<Index> pending_index_;
  Constraint pending_constraint_;

  // Whether a unique index or key has the column among its key columns.
  bool in_key(const std::string& column) const {
    auto has = [&](const std::string& keys) {
      size_t at = 0;
      while (at <= keys.size()) {
        size_t end = keys.find(',', at);
        if (end == std::string::npos) end = keys.size();
        if (keys.compare(at, end - at, column) == 0 && end - at == column.size()) return true;
        at = end + 1;
      }
      return false;
    };
    for (const Index& ix : indexes)
      if (ix.unique && has(ix.keys)) return true;
    for (const Constraint& k : constraints)
      if (!k.keys.empty() && has(k.keys)) return true;
    return false;
  }

  // Whether an index or a unique key has these key columns.
  bool keyed(const std::string& keys) const {
    if (keys == "id") return true;
    for (const Index& ix : indexes)
      if (ix.keys == keys) return true;
    for (const Constraint& k : constraints)
      if (k.keys == keys) return true;
    return false;
  }
};

// Numbers agree by value (a NUMERIC(8,2) prints "3.50" on one side and
// may print "3.5" on the other).
bool same_cell(const std::string& got, const std::string& want) {
  if (got == want) return true;
  char *e1 = nullptr, *e2 = nullptr;
  double g = strtod(got.c_str(), &e1), w = strtod(want.c_str(), &e2);
  return !got.empty() && !want.empty() && *e1 == 0 && *e2 == 0 && g == w;
}

bool rows_same(const Rows& got, const Rows& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != want[i].size()) return false;
    for (size_t j = 0; j < got[i].size(); ++j)
      if (!same_cell(got[i][j], want[i][j])) return false;
  }
  return true;
}

using DdlXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(DdlXcheck, SchemaChangesWithRowsAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size(40);
  DdlGen gen(size.seed);
  std::string err, report, history;
  int mismatches = 0, failed = 0;

  auto both = [&](const Step& s) {
    if (!s.narrows.empty()) {
      qvclient::Outcome o = qvclient::run(qv, s.qv);
      if (size.verbose) std::cout << s.qv << (o.ok ? "" : "  -- refused") << "\n";
      Rows held;
      bool pg_ok = xcheck::pg_rows(pgc, "SELECT COUNT(*) FROM dx WHERE " + s.narrows + " IS NOT NULL", &held, &err);
      EXPECT_TRUE(pg_ok) << err;
      bool empty = pg_ok && held.size() == 1 && held[0][0] == "0";
      if (o.ok != empty) {
        ++mismatches;
        report += "\n" + s.qv + ";\n  here: " + (o.ok ? std::string("done") : "error " + o.error) +
                  "\n  while the column " + (empty ? "holds only nulls\n" : "holds values\n");
      }
      if (!o.ok) return false;
      pg_ok = xcheck::pg_rows(pgc, s.pg, nullptr, &err);
      EXPECT_TRUE(pg_ok) << s.pg << ": " << err;
      return pg_ok;
    }
    bool pg_ok = xcheck::pg_rows(pgc, s.pg, nullptr, &err);
    qvclient::Outcome o = qvclient::run(qv, s.qv);
    if (size.verbose) std::cout << s.qv << (pg_ok ? "" : "  -- refused") << "\n";
    if (pg_ok != o.ok) {
      ++mismatches;
      report += "\n" + s.qv + ";\n  here: " + (o.ok ? std::string("done") : "error " + o.error) +
                "\n  PostgreSQL: " + (pg_ok ? std::string("done\n") : "error " + err);
    }
    return pg_ok;
  };

  const std::string create = "CREATE TABLE dx (id INT PRIMARY KEY, a INT, v VARCHAR(10))";
  ASSERT_TRUE(both({create, create, ""}));
  int next_id = 0;
  for (; next_id < 25; ++next_id) {
    std::string sql = "INSERT INTO dx VALUES " + gen.row(next_id);
    both({sql, sql, ""});
  }

  // The whole table, and the rows through each indexed column.
  auto compare = [&](const std::string& after) {
    std::vector<std::string> reads{"SELECT " + gen.column_list() + " FROM dx ORDER BY id"};
    for (const Index& ix : gen.indexes)
      for (const Column& c : gen.columns)
        if (c.name == ix.column) {
          Column probe = c;
          probe.not_null = true;
          reads.push_back("SELECT id, " + c.name + " FROM dx WHERE " + c.name + " = " + gen.value(probe) +
                          " ORDER BY id");
        }
    for (const std::string& sql : reads) {
      Rows want;
      if (!xcheck::pg_rows(pgc, sql, &want, &err)) {
        ADD_FAILURE() << sql << ": " << err << "\nsteps:" << history;
        return false;
      }
      qvclient::Outcome o = qvclient::run(qv, sql);
      if (o.ok && rows_same(o.rows, want)) continue;
      ++mismatches;
      report += "\nafter " + after + ";\n" + sql + "\n" + (o.ok ? "rows\n" + show(o.rows) : "error " + o.error + "\n") +
                "PostgreSQL:\n" + show(want);
      return false;
    }
    return true;
  };
  // PostgreSQL's indexes and constraints of the table, for the model after
  // a column drop took some with it.
  auto live = [&](const std::string& sql, std::vector<std::string>* names) {
    Rows rows;
    ASSERT_TRUE(xcheck::pg_rows(pgc, sql, &rows, &err)) << err;
    names->clear();
    for (const auto& r : rows) names->push_back(r[0]);
  };

  // The indexes and constraints the model holds must be those of the table
  // here; after a step whose rules differ, what went here goes on
  // PostgreSQL too.
  auto upper = [](std::string n) {
    for (char& ch : n) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return n;
  };
  auto qv_names = [&](const std::string& sql) {
    std::vector<std::string> names;
    qvclient::Outcome o = qvclient::run(qv, sql);
    EXPECT_TRUE(o.ok) << sql << ": " << o.error;
    for (const auto& r : o.rows) names.push_back(r[0]);
    return names;
  };
  auto same_keys = [&](const std::string& after) {
    const std::string of_dx = " WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'DX')";
    std::vector<std::string> ix = qv_names("SELECT INDEX_NAME FROM SYS_INDEXES" + of_dx);
    std::vector<std::string> ks = qv_names("SELECT CONS_NAME FROM SYS_CONSTRAINTS" + of_dx);
    auto has = [&](const std::vector<std::string>& names, const std::string& n) {
      return std::find(names.begin(), names.end(), upper(n)) != names.end();
    };
    std::vector<Index> kept_ix;
    for (const Index& i : gen.indexes) {
      if (has(ix, i.name)) {
        kept_ix.push_back(i);
      } else if (gen.mapped_step) {
        EXPECT_TRUE(xcheck::pg_rows(pgc, "DROP INDEX " + i.name, nullptr, &err)) << err;
      } else {
        ++mismatches;
        report += "\nafter " + after + ";\n  the index " + i.name + " is gone here, not on PostgreSQL\n";
        return false;
      }
    }
    gen.indexes = kept_ix;
    std::vector<Constraint> kept_k;
    for (const Constraint& k : gen.constraints) {
      if (has(ks, k.name)) {
        kept_k.push_back(k);
      } else if (gen.mapped_step) {
        EXPECT_TRUE(xcheck::pg_rows(pgc, "ALTER TABLE dx DROP CONSTRAINT " + k.name, nullptr, &err)) << err;
      } else {
        ++mismatches;
        report += "\nafter " + after + ";\n  the constraint " + k.name + " is gone here, not on PostgreSQL\n";
        return false;
      }
    }
    gen.constraints = kept_k;
    return true;
  };

  for (int step = 0; step < size.count && mismatches == 0; ++step) {
    gen.clear();
    Step s = gen.next(&next_id);
    history += "\n  " + s.qv;
    if (both(s)) {
      gen.applied();
      if (gen.dropped_a_column()) {
        live("SELECT indexname FROM pg_indexes WHERE tablename = 'dx'", &gen.live_indexes);
        live("SELECT conname FROM pg_constraint WHERE conrelid = 'dx'::regclass", &gen.live_constraints);
        gen.sync_after_drop();
      }
      if (gen.schema_step && !same_keys(s.qv)) break;
    } else {
      ++failed;
    }
    if (!compare(s.qv)) break;
  }
  std::cout << "[ xcheck  ] " << failed << " statements failed on both\n";
  EXPECT_EQ(mismatches, 0) << "seed " << size.seed << "; the differences:" << report << "\nthe steps:" << history;
#endif
}
