// The method and aggregate registries: the sorted and numbered tables, the
// scores of a call against the entries of a name, ambiguous calls, the case
// rule, the two aggregate passes and what each look-up leaves in the cache.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalog/cata_aggr.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_type.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/cells.h"
#include "types/ttype.h"

namespace {

using cattest::CatalogTest;

// The argument list of a call, in the thread's context.
List* args(std::initializer_list<TType*> types) {
  // lappend starts a list when given null, so an empty call is a null pointer, the same form the
  // cases use for no arguments.
  List* l = nullptr;
  for (TType* t : types) l = lappend(l, t);
  return l;
}

class MethodTest : public CatalogTest {};

TEST_F(MethodTest, SortedNumberedAndNamed) {
  int n = buildin_mthd_count();
  ASSERT_GT(n, 0);
  for (int i = 1; i <= n; ++i) {
    Method* m = get_method(i);
    // Numbers start at 1 and follow the sorted position. Entries may share a name with different
    // parameters, so neighbours may compare equal but not descend.
    EXPECT_EQ(m->number, i);
    if (i > 1) {
      EXPECT_LE(mthd_name_cmp(get_method(i - 1)->name, m->name), 0) << m->name;
    }
  }
  for (int bad : {0, -1, n + 1}) EXPECT_EQ(cells::raised([&] { get_method(bad); }), err::BAD_PARAM) << bad;
  // The routines the system views call are in.
  std::set<std::string> names;
  // The set folds the overloads of a name into one, which is why a count of 1 holds even for a
  // name with several entries.
  for (int i = 1; i <= n; ++i) names.insert(get_method(i)->name);
  for (const char* name : {"CHECK_AUTH", "CURRENT_DB_ID", "CURRENT_USERID", "NOW", "SUBSTR", "TO_CHAR"})
    EXPECT_EQ(names.count(name), 1u) << name;
}

// The expected scores fit a base of 1 plus 100 for an argument of the parameter's own type or 10
// for the NULL type. Two exact arguments thus give 201, and a call without parameters gives 1,
// which still differs from the -1 of no match.
TEST_F(MethodTest, Scores) {
  static const MethodArg int_arg{"INTEGER", nullptr};
  static const MethodArg two_ints{"INTEGER", &int_arg};
  static const MethodArg bad_arg{"NO_SUCH_TYPE", nullptr};
  static const Method none{"F", "INTEGER", 0, nullptr, nullptr, 0, 0};
  static const Method one{"F", "INTEGER", 1, &int_arg, nullptr, 0, 0};
  // Declared with one parameter while listing two: the list counts.
  static const Method listed_two{"F", "INTEGER", 1, &two_ints, nullptr, 0, 0};
  static const Method unknown{"F", "INTEGER", 1, &bad_arg, nullptr, 0, 0};
  // The clone has another address but the same type id, so a comparison of descriptor pointers
  // would fail its case.
  TType* copy = clone_type(curr_mem(), SysTypeI4);
  struct Case {
    const Method* m;
    List* call;
    int want;  // -1: no match
    const char* why;
  } cases[] = {
      {&none, nullptr, 1, "no parameters, no arguments"},
      {&none, args({SysTypeI4}), -1, "an argument too many"},
      {&one, nullptr, -1, "no argument for a parameter"},
      {&one, args({SysTypeI4}), 101, "the parameter's type"},
      {&one, args({copy}), 101, "a copy scores by type id, not as the very descriptor"},
      {&one, args({SysTypeNull}), 11, "the NULL type"},
      {&one, args({SysTypeI4, SysTypeI4}), -1, "more arguments than parameters"},
      {&listed_two, args({SysTypeI4}), -1, "the declared count is not what matches"},
      {&listed_two, args({SysTypeI4, SysTypeI4}), 201, "the list is"},
      {&unknown, args({SysTypeI4}), -1, "a parameter type nobody knows"},
      {&one, args({SysTypeBlob}), -1, "no conversion"},
  };
  for (const Case& c : cases) EXPECT_EQ(method_score(c.m, c.call), c.want) << c.why;
  // A converted argument adds something, but less than an exact one, so the score lies strictly
  // between 1 and 101 and an exact entry beats a converted one.
  int conv = method_score(&one, args({SysTypeI2}));
  EXPECT_GT(conv, 1) << "by conversion";
  EXPECT_LT(conv, 101) << "by conversion";
}

TEST_F(MethodTest, LookUpAmbiguityAndCache) {
  // TO_CHAR of the NULL type ties on every one-parameter entry.
  int score = 0, ties = 0;
  Method* first = find_buildin_method("TO_CHAR", args({SysTypeNull}), &score, &ties);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(score, 11);
  EXPECT_GT(ties, 1);
  // The strict call has to raise. ADD_FAILURE is reached when nothing was thrown, and the handler
  // then checks both the number and the level of the error.
  try {
    get_method("TO_CHAR", args({SysTypeNull}), false);
    ADD_FAILURE() << "an ambiguous call went through";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, err::AMBIGUOUS_FUNC);
    EXPECT_EQ(e.level, ERR_ERROR);
  }
  // With ambiguity allowed the first of the tied entries is returned. The cache is asked by name
  // and arguments alone and cannot tell the two kinds of call apart, so this choice is kept out of
  // it.
  EXPECT_EQ(get_method("TO_CHAR", args({SysTypeNull}), true), first);
  EXPECT_EQ(cache_get_method("TO_CHAR", args({SysTypeNull})), nullptr) << "allow_ambiguous caches nothing";
  // Walks the entries numbered below the chosen one: none may carry the same name and also reach
  // the winning score of 11.
  for (int i = 1; i < first->number; ++i) {
    Method* earlier = get_method(i);
    EXPECT_FALSE(mthd_name_cmp(earlier->name, "TO_CHAR") == 0 && method_score(earlier, args({SysTypeNull})) == 11)
        << "the first in sorted order wins, not " << i;
  }

  struct Case {
    const char* name;
    List* call;
    bool found;
  } cases[] = {
      {"NOW", nullptr, true},
      {"NOW", args({SysTypeI4}), false},
      {"now", nullptr, true},
      {"SUBSTR", args({SysTypeChar, SysTypeI4}), true},
      {"NO_SUCH_FUNC", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    Method* m = get_method(c.name, c.call, false);
    EXPECT_EQ(m != nullptr, c.found) << (c.name ? c.name : "(null)");
    // A null name is answered with null, but there is no key to ask the cache with.
    if (!c.name) continue;
    // One comparison covers both outcomes: a hit must be cached as the same entry, and for a miss
    // both sides are null.
    EXPECT_EQ(cache_get_method(c.name, c.call), m) << c.name << ": hits cached, misses not";
  }
}

// A fractional argument is not narrowed to an integer (nor to FLOAT) while
// an entry of the name keeps it, whatever the scores say; calls of integer
// arguments keep their integer entries.
TEST_F(MethodTest, FractionalArgumentsKeepTheirFraction) {
  // POWER of INTEGER and NUMERIC must not choose an entry whose second parameter is INTEGER, since
  // 2.5 would lose its half; it goes to DOUBLE,DOUBLE. With the arguments swapped the integer is
  // second, so DOUBLE,INTEGER loses nothing and is chosen.
  struct Case {
    const char* name;
    List* call;
    const char* want;  // the chosen entry's parameter types
  } cases[] = {
      {"POWER", args({SysTypeI4, SysTypeNum}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeI1, SysTypeNum}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeI4, SysTypeR8}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeI8, SysTypeNum}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeNum, SysTypeI4}), "DOUBLE,INTEGER"},
      {"POWER", args({SysTypeI4, SysTypeI4}), "INTEGER,INTEGER"},
      {"POWER", args({SysTypeI4, SysTypeR4}), "FLOAT,FLOAT"},
      {"MOD", args({SysTypeI4, SysTypeNum}), "NUMERIC,NUMERIC"},
      {"MOD", args({SysTypeI4, SysTypeI4}), "INTEGER,INTEGER"},
      // A text may hold a fraction too: it goes to the widest type.
      {"POWER", args({SysTypeI1, SysTypeChar}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeI4, SysTypeChar}), "DOUBLE,DOUBLE"},
      {"POWER", args({SysTypeChar, SysTypeI4}), "DOUBLE,INTEGER"},
      {"MOD", args({SysTypeI4, SysTypeChar}), "NUMERIC,NUMERIC"},
      {"SUBSTR", args({SysTypeChar, SysTypeChar}), "CHAR,INTEGER"},
      // Every TRUNC of two arguments takes an integer count: the fraction
      // is dropped as a conversion drops it.
      {"TRUNC", args({SysTypeNum, SysTypeNum}), "NUMERIC,INTEGER"},
  };
  for (const Case& c : cases) {
    Method* m = get_method(c.name, c.call, false);
    ASSERT_NE(m, nullptr) << c.name << " " << c.want;
    char buf[128];
    // Comparing the parameter text identifies the overload without relying on its number, which
    // shifts when entries are added to the sorted table.
    EXPECT_STREQ(method_param_text(m, buf, sizeof buf), c.want) << c.name;
  }
}

TEST_F(MethodTest, NamesFollowTheCaseRule) {
  // While the flag is off, names must match in case too. The fixture's destructor sets it back to
  // true, so a test that ends early does not pass the setting on.
  g_cata_caps = false;
  // The sort ran folded; the built-in names are upper case, so the order
  // holds byte for byte as well.
  EXPECT_EQ(get_method("substr", args({SysTypeChar, SysTypeI4}), false), nullptr);
  EXPECT_NE(get_method("SUBSTR", args({SysTypeChar, SysTypeI4}), false), nullptr);
  g_cata_caps = true;
  EXPECT_NE(get_method("substr", args({SysTypeChar, SysTypeI4}), false), nullptr);
}

TEST_F(MethodTest, PlugInMethods) {
  static const MethodArg int_arg{"INTEGER", nullptr};
  static const MethodArg big_arg{"BIGINT", nullptr};
  // The registry hands back these very objects, as the pointer comparisons below show, so they are
  // static and outlive the test. Nothing here unregisters them, hence names that no built-in uses.
  static Method only{"PLUG_ONLY", "INTEGER", 1, &int_arg, nullptr, 0, 0};
  static Method tie_a{"PLUG_TIE", "INTEGER", 1, &int_arg, nullptr, 0, 0};
  static Method tie_b{"PLUG_TIE", "INTEGER", 1, &big_arg, nullptr, 0, 0};
  add_blade_method(&only);
  add_blade_method(&tie_a);
  add_blade_method(&tie_b);
  EXPECT_EQ(get_method("plug_only", args({SysTypeI4}), false), &only);
  // The entry was looked up in lower case and is found here in upper case, so with the flag on
  // both spellings reach the same cached entry.
  EXPECT_EQ(cache_get_method("PLUG_ONLY", args({SysTypeI4})), &only);
  // For an INTEGER argument the first entry scores 101, while the BIGINT one needs a conversion
  // and stays below that, so there is no tie.
  EXPECT_EQ(get_method("PLUG_TIE", args({SysTypeI4}), false), &tie_a) << "the parameter's own type wins";
  // Both score 11 for the NULL type: ambiguous whatever the caller allows.
  EXPECT_EQ(cells::raised([] { get_method("PLUG_TIE", args({SysTypeNull}), true); }), err::AMBIGUOUS_FUNC);
  EXPECT_EQ(get_method("PLUG_NONE", nullptr, false), nullptr);
}

TEST_F(MethodTest, ParameterText) {
  static const MethodArg c{"CHAR", nullptr};
  static const MethodArg b{"INTERVAL MINUTE TO SECOND", &c};
  static const MethodArg a{"INTEGER", &b};
  static const Method m{"F", "CHAR", 3, &a, nullptr, 0, 0};
  // INTEGER needs 8 bytes with its terminator. The comma and the 25-character interval name bring
  // the text to 33 characters, so it fits in 34 bytes but not in 33. With 7 bytes even INTEGER is
  // left out, and CHAR then stands first without a leading comma.
  struct Case {
    int size;
    const char* want;
  } cases[] = {
      {128, "INTEGER,INTERVAL MINUTE TO SECOND,CHAR"},
      {34, "INTEGER,INTERVAL MINUTE TO SECOND"},
      {33, "INTEGER,CHAR"},  // the long name is left out, the next still fits
      {8, "INTEGER"},
      {7, "CHAR"},
      {1, ""},
  };
  for (const Case& k : cases) {
    char buf[128];
    EXPECT_STREQ(method_param_text(&m, buf, k.size), k.want) << k.size;
  }
}

class AggrTest : public CatalogTest {};

TEST_F(AggrTest, NumberedInTableOrder) {
  // Aggregates are numbered by their place in the table, not by sorted name. An entry added
  // anywhere but at the end shifts the numbers after it, and the cases here must then change too.
  ASSERT_EQ(buildin_aggr_count(), 92);
  struct Case {
    int number;
    const char* name;
    const char* arg;
  } cases[] = {
      {1, "COUNT", "TINYINT"},    {2, "AVG", "NUMERIC"},  {7, "SUM", "DOUBLE"},
      {11, "MIN", "INTEGER"},     {17, "MAX", "INTEGER"}, {25, "VARP", "FLOAT"},
      {29, "MIN", "TIME WITH TIME ZONE"},                 {36, "MAX", "INTERVAL YEAR"},
      {87, "AVG", "INTERVAL MINUTE TO SECOND"},           {90, "WM_CONCAT", "CHAR"},
      {92, "MAX", "ROWID"},
  };
  for (const Case& c : cases) {
    Aggre* a = get_aggregate(c.number);
    EXPECT_EQ(a->number, c.number);
    EXPECT_STREQ(a->name, c.name) << c.number;
    EXPECT_STREQ(a->arg_name, c.arg) << c.number;
  }
  for (int i = 1; i <= 92; ++i) EXPECT_EQ(get_aggregate(i)->number, i);
}

// COUNT goes to entry 1 whatever the type of its argument, though that entry is declared for
// TINYINT, and is not cached; it still needs an argument. Other names take an entry of the
// argument's own type, such as 17 for MAX of INTEGER, or else one reached by conversion, such as 3
// for SUM of INTEGER. Both of these are cached.
TEST_F(AggrTest, Passes) {
  struct Case {
    const char* name;
    TType* arg;
    int want;  // entry number, 0: none
    bool cached;
  } cases[] = {
      {"count", SysTypeDate, 1, false},      {"COUNT", SysTypeBlob, 1, false},
      {"COUNT", nullptr, 0, false},          {"SUM", SysTypeI4, 3, true},  // SUM over NUMERIC
      {"AVG", SysTypeM2S, 87, true},         {"AVG", SysTypeI4, 2, true},
      {"max", SysTypeI4, 17, true},          {"NO_SUCH_AGG", SysTypeI4, 0, false},
      {"SUM", SysTypeBool, 0, false},
  };
  for (const Case& c : cases) {
    Aggre* a = get_aggregate(c.name, c.arg);
    EXPECT_EQ(a ? a->number : 0, c.want) << c.name;
    // The cache key includes the name of the argument's type, so the case with a null argument has
    // nothing to ask for.
    if (c.arg) {
      // The key is the type the caller passed, not the entry's: SUM of INTEGER is cached under
      // INTEGER although the entry takes NUMERIC.
      EXPECT_EQ(cache_get_aggr(c.name, c.arg->name) != nullptr, c.cached) << c.name;
    }
  }
  EXPECT_STREQ(get_aggregate("SUM", SysTypeI4)->result_name, "NUMERIC");
}

TEST_F(AggrTest, CaseRuleAndPlugIns) {
  g_cata_caps = false;
  EXPECT_EQ(get_aggregate("sum", SysTypeNum), nullptr);
  // COUNT is recognized in lower case even while the flag is off, unlike SUM just above.
  EXPECT_EQ(get_aggregate("count", SysTypeNum), get_aggregate(1));
  g_cata_caps = true;
  static Aggre plug{"PLUG_AGG", "INTEGER", "INTEGER", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8, 0};
  add_blade_aggr(&plug);
  EXPECT_EQ(get_aggregate("plug_agg", SysTypeI4), &plug);
  EXPECT_EQ(cache_get_aggr("PLUG_AGG", "INTEGER"), nullptr) << "plug-ins are not cached";
  // SMALLINT could be converted to INTEGER, but no conversion is tried for a plug-in aggregate, so
  // the result is null.
  EXPECT_EQ(get_aggregate("PLUG_AGG", SysTypeI2), nullptr) << "plug-ins match by type name only";
}

}  // namespace
