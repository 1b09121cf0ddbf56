// Interval text forms: reading each member's text into its count (with the
// 380/609 distinction), printing counts (extreme counts included), the wire
// forms through a capturing connection and the descriptors.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/cells.h"
#include "types/interval.h"

namespace {

using cells::raised;

// Second-based kinds count microseconds, so HOUR is already 3,600,000,000 and past the range of an
// int; int64_t on the whole chain keeps the products from overflowing.
constexpr int64_t SEC = 1000000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;
// Packs a declared type as leading digits in the high 16 bits and fraction digits in the low 16:
// tm(6, 2) is 6 * 65536 + 2 = 393218. Rows without a declared type pass -1 instead.
int tm(int lead, int frac) { return lead << 16 | frac; }

// The unit of a count follows the last field of the kind: "3-11" is 3 * 12 + 11 = 47 months, "2 5"
// is 2 * 24 + 5 = 53 hours. Too many digits give 380, as in "1234567890" days, while a field out
// of its range gives 609, as in month 12 or hour 24.
TEST(IntervalText, ReadsEachMembersText) {
  struct {
    IntervalKind k;
    const char* text;
    // The declared digits bound the leading field, so "123" under tm(2, 0) is 380. Surplus
    // fraction digits are cut, not rounded: .567 under tm(6, 2) counts 560000 and .9 under tm(6,
    // 0) counts nothing.
    int typmod;
    int64_t count;  // when err is 0
    int err;
  } cases[] = {
      {IV_D, "  -  5 ", -1, -5, 0},
      {IV_D, "", -1, 0, 0},
      {IV_D, "-", -1, 0, 0},
      {IV_D, "+7", -1, 7, 0},
      {IV_D, "5x", -1, 0, 609},
      {IV_D, "1234567890", -1, 0, 380},
      {IV_D, "123", tm(2, 0), 0, 380},
      {IV_D, "999999999", tm(12, 0), 999999999, 0},
      {IV_Y, "12 3", -1, 0, 380},
      {IV_YM, "3-11", -1, 47, 0},
      {IV_YM, "-3-11", -1, -47, 0},
      {IV_YM, "3-", -1, 36, 0},
      {IV_YM, "3-12", -1, 0, 609},
      {IV_YM, "3-123", -1, 0, 380},
      {IV_YM, "99999999-11", -1, 1199999999, 0},
      {IV_YM, "123456789", -1, 0, 380},
      {IV_DH, "2 5", -1, 53, 0},
      {IV_DH, "2:5", -1, 53, 0},
      {IV_DH, "2  5", -1, 0, 609},
      {IV_DH, "2 24", -1, 0, 609},
      {IV_DH, "'2 05'", -1, 0, 609},
      {IV_DH, "12345678", -1, 0, 380},
      {IV_DM, "2   3:04", -1, 2 * 1440 + 184, 0},
      {IV_DM, "2", -1, 2880, 0},
      {IV_DM, "2 24:00", -1, 0, 609},
      {IV_DM, "2 3:60", -1, 0, 609},
      {IV_DM, "2 3:04x", -1, 0, 609},
      {IV_HM, "10 30", -1, 0, 380},
      {IV_HM, "10:5", -1, 605, 0},
      {IV_HM, "-0:01", -1, -1, 0},
      {IV_HM, "1:60", -1, 0, 609},
      {IV_MI, "-1", -1, -1, 0},
      {IV_DS, "1 02:03:04.5", -1, DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 500000, 0},
      {IV_DS, "1 02:03:04.567", tm(6, 2), DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 560000, 0},
      {IV_DS, "1 02:03:04.9", tm(6, 0), DAY + 2 * HOUR + 3 * MIN + 4 * SEC, 0},
      {IV_DS, "1 02:03:60", -1, 0, 609},
      {IV_DS, "3", -1, 3 * DAY, 0},
      {IV_DS, "-0 00:00:00.000001", -1, -1, 0},
      {IV_DS, "1 2:3:4.", -1, DAY + 2 * HOUR + 3 * MIN + 4 * SEC, 0},
      {IV_HS, "26:03:04.5", -1, 26 * HOUR + 3 * MIN + 4 * SEC + 500000, 0},
      {IV_HS, "26:61", -1, 0, 609},
      {IV_HS, "26 3", -1, 0, 380},
      {IV_MS, "1563:4.5", -1, 1563 * MIN + 4 * SEC + 500000, 0},
      {IV_MS, "90:0", -1, 90 * MIN, 0},
      {IV_MS, "1:2:3", -1, 0, 609},
      {IV_S, "93784.567891", tm(9, 6), 93784567891, 0},
      {IV_S, "-0.25", -1, -250000, 0},
      {IV_S, "1.5 x", -1, 0, 609},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    int err = raised([&] { got = str2interval(c.k, c.text, c.typmod); });
    // ASSERT stops the whole table at the first wrong code, so later rows do not run after a
    // mismatch. The kind doubles as the index into interval_info.
    ASSERT_EQ(err, c.err) << interval_info[c.k].name << " '" << c.text << "'";
    // Rows that expect an error carry 0 as a filler count, so the value is compared only after a
    // successful read.
    if (!err) {
      EXPECT_EQ(got, c.count) << interval_info[c.k].name << " '" << c.text << "'";
    }
  }
}

// Padding depends on the kind. Day forms pad the fields after the first to two digits, and the
// day-to-hour form adds quotes, but hour and minute forms do not pad: 65 minutes print as "1:5".
TEST(IntervalText, PrintsEachMembersForm) {
  // One count serves three kinds, and the leading field absorbs whatever the kind lacks: 1 day 2
  // hours becomes 26 hours, and 26 * 60 + 3 becomes 1563 minutes.
  const int64_t v = DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 500000;
  struct {
    IntervalKind k;
    // The extreme rows matter because INT64_MIN has no positive int64_t counterpart, so a printer
    // that simply negates the count would overflow before splitting it into fields.
    int64_t count;
    const char* text;
  } cases[] = {
      {IV_D, -5, "-5"},
      {IV_D, INT32_MIN, "-2147483648"},
      {IV_YM, 47, "3-11"},
      {IV_YM, -14, "-1-02"},
      {IV_DH, 29, "'1 05'"},
      {IV_DH, -53, "'-2 05'"},
      {IV_DM, 2 * 1440 + 184, "2 03:04"},
      {IV_HM, 65, "1:5"},
      {IV_HM, -605, "-10:5"},
      {IV_DS, v, "1 02:03:04.5"},
      {IV_HS, v, "26:3:4.5"},
      {IV_MS, v, "1563:4.5"},
      {IV_MS, 90 * SEC, "1:30"},
      {IV_DS, DAY, "1 00:00:00"},
      {IV_DS, 10 * SEC, "0 00:00:10"},
      {IV_DS, 250000, "0 00:00:00.25"},
      {IV_S, 1500000, "1.5"},
      {IV_S, -250000, "-0.25"},
      {IV_S, 3000000, "3"},
      {IV_S, 90 * SEC, "90"},
      {IV_DS, INT64_MIN, "-106751991 04:00:54.775808"},
      {IV_S, INT64_MAX, "9223372036854.775807"},
      {IV_HS, 5000 * DAY, "120000:0:0"},
  };
  for (const auto& c : cases) {
    char buf[64];
    int n = interval2str(c.k, c.count, buf);
    EXPECT_STREQ(buf, c.text) << interval_info[c.k].name << " " << c.count;
    // The returned length leaves out the terminating zero, which STREQ needs to be present in the
    // buffer.
    EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
  }
}

TEST(IntervalText, PrintedFormsReadBack) {
  const int64_t counts[] = {0, 1, -1, 47, -3599, 86399, 1234567};
  for (int k = 0; k < IV_COUNT; ++k) {
    // The reading test expects 609 for "'2 05'", so text with its quotes cannot make the round
    // trip.
    if (k == IV_DH) continue;  // its form is quoted
    for (int64_t c : counts) {
      // Wide kinds get a sub-second part so that the fraction is exercised too: 1 becomes 1250 and
      // -1 becomes -750 microseconds. The latter has zero whole seconds, so its sign must survive
      // printing and reading on its own.
      int64_t count = interval_info[k].wide ? c * 1000 + 250 : c;
      char buf[64];
      interval2str(static_cast<IntervalKind>(k), count, buf);
      EXPECT_EQ(str2interval(static_cast<IntervalKind>(k), buf, -1), count)
          << interval_info[k].name << " '" << buf << "'";
    }
  }
}

TEST(IntervalText, DescriptorsAndWireForms) {
  // The order here must match IntervalKind and the names below, because one index k selects the
  // maker, the name and the expected type id.
  TType* (*makers[])() = {make_type_tly, make_type_tlym, make_type_tlmon, make_type_tld,
                          make_type_tldh, make_type_tlh, make_type_tldm, make_type_tlhm,
                          make_type_tlmi, make_type_tlds, make_type_tlhs, make_type_tlms,
                          make_type_tls};
  const char* names[] = {"INTERVAL YEAR", "INTERVAL YEAR TO MONTH", "INTERVAL MONTH",
                         "INTERVAL DAY", "INTERVAL DAY TO HOUR", "INTERVAL HOUR",
                         "INTERVAL DAY TO MINUTE", "INTERVAL HOUR TO MINUTE", "INTERVAL MINUTE",
                         "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO SECOND",
                         "INTERVAL MINUTE TO SECOND", "INTERVAL SECOND"};
  for (int k = 0; k < IV_COUNT; ++k) {
    TType* t = makers[k]();
    EXPECT_STREQ(t->name, names[k]);
    // Ids run on from 15 in table order, so INTERVAL SECOND at index 12 is 27; inserting a kind in
    // the middle would shift every id after it.
    EXPECT_EQ(t->type_id, 15 + k);
    // Relies on the microsecond kinds standing last in the enum: from IV_DS on a value takes 8
    // bytes, before it 4.
    EXPECT_EQ(t->fixed_len, k >= IV_DS ? 8 : 4);
    // Absent, in both modes: four zero bytes.
    for (bool text : {false, true}) {
      cells::Wire w(text);
      QVVar null = cells::absent();
      t->output(&null, w.conn());
      EXPECT_EQ(w.sent(), std::string(4, '\0')) << names[k];
    }
  }
  QVVar one = cells::of<int64_t>(1);
  cells::Wire bin(false);
  tlds_output(&one, bin.conn());
  // A big-endian length of 8 comes before the big-endian value. The explicit size of 12 is needed
  // because the literal holds zero bytes, at which the plain constructor would stop.
  EXPECT_EQ(bin.sent(), std::string("\0\0\0\x08\0\0\0\0\0\0\0\x01", 12));
  QVVar hours = cells::of<int32_t>(-29);
  cells::Wire b4(false);
  tldh_output(&hours, b4.conn());
  // -29 in two's complement is 0xffffffe3, sent high byte first.
  EXPECT_EQ(b4.sent(), std::string("\0\0\0\x04\xff\xff\xff\xe3", 8));
  cells::Wire txt(true);
  tldh_output(&hours, txt.conn());
  // The length 7 counts the quotes: -29 hours is one day and 5 hours, with the sign in front of
  // the day.
  EXPECT_EQ(txt.sent(), std::string("\0\0\0\x07'-1 05'", 11));
}

TEST(IntervalText, CharConversionAndToChar) {
  QVVar dst{};
  QVVar src = cells::text("-0:01");
  str_to_tlhm(&src, -1, &dst);
  ASSERT_TRUE(var_present(&dst));
  // The hour field is zero, so the minus must be carried over to the minutes to give -1.
  EXPECT_EQ(dst.data.i4, -1);
  QVVar null = cells::absent();
  // dst still holds the -1 from the conversion above, so the check below proves that an absent
  // source clears an earlier result.
  str_to_tlds(&null, -1, &dst);
  EXPECT_FALSE(var_present(&dst));
  QVVar bad = cells::text("3-12");
  EXPECT_EQ(raised([&] { str_to_tlym(&bad, -1, &dst); }), 609);
  QVVar months = cells::of<int32_t>(47);
  QVVar out{};
  interval_to_char<IV_YM>(&months, &out);
  EXPECT_EQ(cells::str(out), "3-11");
  // out holds "3-11" at this point and must become absent, after which it is filled again by the
  // next conversion.
  interval_to_char<IV_YM>(&null, &out);
  EXPECT_FALSE(var_present(&out));
  QVVar us = cells::of<int64_t>(DAY + 250000);
  interval_to_char<IV_DS>(&us, &out);
  EXPECT_EQ(cells::str(out), "1 00:00:00.25");
  var_release(&out);
}

}  // namespace
