// Number parsers and printers, the bounded formatter, small string routines
// and time-zone texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <string>

#include "text/charset.h"
#include "text/str_util.h"
#include "text/timez.h"

namespace {

// The third value is the error code: 0 for a plain number, -1 for an accepted negative one, 1 for
// out of range and 2 for no digits. Values up to 2^64 - 1 come back as their bit pattern, so
// 18446744073709551615 reads as -1. The 21-digit row stops after 20 digits, and a lone "-" leaves
// the end at the start of the text.
TEST(Strtoll10, LimitsAndErrors) {
  struct Case { const char* in; int64_t want; int err; size_t end; } cases[] = {
      {"18446744073709551615", -1, 0, 20},
      {"18446744073709551616", -1, 1, 20},
      {"-9223372036854775808", INT64_MIN, -1, 20},
      {"-9223372036854775809", INT64_MIN, 1, 20},
      {"18446744073799999900", -1, 1, 20},
      {"123456789012345678901", -1, 1, 20},
      {"  42abc", 42, 0, 4},
      {"-", 0, 2, 0},
      {"", 0, 2, 0},
      {"x1", 0, 2, 0},
      {"0000", 0, 0, 4},
      {"1234567890", 1234567890, 0, 10},
  };
  for (auto& c : cases) {
    // A value the parser does not return, so a call that failed to set the code would show.
    int err = 99;
    char* end = nullptr;
    int64_t v = qv_strtoll10(c.in, &end, &err);
    EXPECT_EQ(v, c.want) << c.in;
    EXPECT_EQ(err, c.err) << c.in;
    EXPECT_EQ(static_cast<size_t>(end - c.in), c.end) << c.in;
  }
  // A given end bounds the text.
  const char txt[] = "123456";
  // The end pointer is input as well as output: set three characters in, it cuts "123456" to 123.
  char* end = const_cast<char*>(txt) + 3;
  int err;
  EXPECT_EQ(qv_strtoll10(txt, &end, &err), 123);
}

TEST(Strtoll10, StopsAtTheNulOfAShortBuffer) {
  // A heap block exactly as long as the text: reading past the NUL would be
  // caught by the address sanitizer.
  std::string s = "77";
  char* p = new char[s.size() + 1];
  memcpy(p, s.c_str(), s.size() + 1);
  int err;
  EXPECT_EQ(qv_strtoll10(p, nullptr, &err), 77);
  delete[] p;
}

// Results are held to the 32-bit range even where long is wider. Base 0 takes the radix from the
// prefix, so "017" is 1 * 8 + 7 = 15. Text without digits gives 0 and EDOM.
TEST(Strtol, RangeRules) {
  struct Case { const char* in; int base; long want; int err; } cases[] = {
      {"4294967296", 10, 2147483647, ERANGE}, {"-2147483648", 10, -2147483648L, 0},
      {"-5000000000", 10, -2147483648L, ERANGE}, {"0x1F", 0, 31, 0}, {"017", 0, 15, 0},
      {"  +12", 10, 12, 0}, {"zz", 10, 0, EDOM},
  };
  for (auto& c : cases) {
    // A successful parse need not clear errno, so the ERANGE of one row would otherwise leak into
    // the next.
    errno = 0;
    EXPECT_EQ(qv_strtol(c.in, nullptr, c.base), c.want) << c.in;
    EXPECT_EQ(errno, c.err) << c.in;
  }
}

// These parsers take an explicit length. The rows pair 34 with a clamped value and 33 with missing
// digits. Leading spaces count towards the end: 2 + 11 characters make 13.
TEST(Strntol, CharsetParsers) {
  CharSet* cs = qv_charset_latin1;
  struct Case { const char* in; int base; int32_t want; int err; size_t end; } cases[] = {
      {"  -2147483648", 10, INT32_MIN, 0, 13}, {"2147483648", 10, INT32_MAX, 34, 10},
      {"+", 10, 0, 33, 0}, {"12abc", 10, 12, 0, 2}, {"12abc", 16, 0x12abc, 0, 5},
  };
  for (auto& c : cases) {
    int err = -1;
    char* end;
    int32_t v = cs->cset->strntol(cs, c.in, strlen(c.in), c.base, &end, &err);
    EXPECT_EQ(v, c.want) << c.in;
    EXPECT_EQ(err, c.err) << c.in;
    EXPECT_EQ(static_cast<size_t>(end - c.in), c.end) << c.in;
  }
  int err;
  char* end;
  EXPECT_EQ(cs->cset->strntoll(cs, "-9223372036854775809", 20, 10, &end, &err), INT64_MIN);
  EXPECT_EQ(err, 34);
  EXPECT_EQ(cs->cset->strntoull(cs, "18446744073709551615", 20, 10, &end, &err), UINT64_MAX);
  EXPECT_EQ(err, 0);
  char buf[8];
  // The negative radix asks for signed output. The result is a length, so the text is read by
  // count and not by a closing NUL.
  EXPECT_EQ(cs->cset->longlong10_to_str(cs, buf, sizeof buf, -10, -12345), 6u);
  EXPECT_EQ(std::string(buf, 6), "-12345");
  // Five digits into three bytes: the output is cut and the returned length stays within the
  // buffer.
  EXPECT_EQ(cs->cset->long10_to_str(cs, buf, 3, 10, 12345), 3u);
}

// Overflow gives the largest double with the sign kept and code 3, while underflow to zero is no
// error.
TEST(Strtod, OverflowAndScale) {
  struct Case { const char* in; double want; int err; } cases[] = {
      {"1e309", DBL_MAX, 3}, {"-1e309", -DBL_MAX, 3}, {"1e-400", 0.0, 0},
      {"12.5e1", 125.0, 0}, {"  0.25", 0.25, 0}, {"7.", 7.0, 0},
  };
  for (auto& c : cases) {
    // The end must be set before the call, as it bounds the text to be read.
    char* end = const_cast<char*>(c.in) + strlen(c.in);
    int err = -1;
    EXPECT_DOUBLE_EQ(qv_strtod(c.in, &end, &err), c.want) << c.in;
    EXPECT_EQ(err, c.err) << c.in;
  }
}

TEST(IntToText, Radixes) {
  char buf[80];
  EXPECT_EQ(int2str(1, buf, 37, 0), nullptr);
  EXPECT_EQ(int2str(1, buf, -1, 0), nullptr);
  // A negative radix means the value is signed, so -255 in base 16 prints as a minus sign and ff.
  char* e = int2str(-255, buf, -16, 0);
  EXPECT_EQ(std::string(buf, e), "-ff");
  e = longlong2str(0, buf, 10);
  EXPECT_EQ(std::string(buf, e), "0");
  EXPECT_EQ(std::string(llstr(INT64_MIN, buf)), "-9223372036854775808");
  // With radix 10 the value is taken as unsigned, so -1 prints as 2^64 - 1.
  e = longlong10_to_str(-1, buf, 10);
  EXPECT_EQ(std::string(buf, e), "18446744073709551615");
}

TEST(Vsnprintf, Conversions) {
  char buf[64];
  const char* volatile no_text = nullptr;
  const char* volatile unknown_conv = "%y";
  // The rows share one buffer. The comma expression formats first and then copies the buffer into
  // a string, and braced initialisers run left to right, so a later row cannot spoil an earlier
  // result.
  struct Case { std::string got, want; } cases[] = {
      {(qv_snprintf(buf, sizeof buf, "%05d", 42), buf), "00042"},
      {(qv_snprintf(buf, sizeof buf, "%ld", -1L), buf), "-1"},
      {(qv_snprintf(buf, sizeof buf, "%lld", (long long)INT64_MIN), buf), "-9223372036854775808"},
      {(qv_snprintf(buf, sizeof buf, unknown_conv), buf), "%"},
      {(qv_snprintf(buf, sizeof buf, "[%s|%.2s|%c]", no_text, "abc", 'z'), buf),
       "[(null)|ab|z]"},
      {(qv_snprintf(buf, sizeof buf, "%u %x %4d", -1, 255, 7), buf), "4294967295 ff    7"},
      {(qv_snprintf(buf, sizeof buf, "%*d", 3, 5), buf), "  5"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
  char small[8];
  // A string is cut to the seven characters that leave room for the NUL; a number that does not
  // fit is dropped whole.
  EXPECT_EQ(qv_snprintf(small, sizeof small, "%s", "01234567890123456789"), 7u);
  EXPECT_EQ(std::string(small), "0123456");
  EXPECT_EQ(qv_snprintf(small, sizeof small, "ab%d", 1234567), 2u);  // number does not fit
  EXPECT_EQ(std::string(small), "ab");
}

TEST(StrRoutines, BoundedCopies) {
  char buf[16];
  memset(buf, 'x', sizeof buf);
  // The limit of 4 is used up by "ab" and "cd", so "ef" is dropped and the fifth byte keeps its x:
  // no NUL is added beyond the limit.
  char* e = strxnmov(buf, 4, "ab", "cd", "ef", nullptr);
  EXPECT_EQ(e, buf + 4);
  EXPECT_EQ(std::string(buf, 5), "abcdx");
  e = strmake(buf, "hello", 3);
  EXPECT_EQ(std::string(buf), "hel");
  EXPECT_EQ(e, buf + 3);
  // Positions count from 1. The reverse search takes the last match within the given length: 4 in
  // six characters, but 1 in four, where the second "ab" is cut short.
  EXPECT_EQ(strinstr("abcabc", "ca"), 3u);
  EXPECT_EQ(r_strinstr("abcabc", 6, "ab"), 4u);
  EXPECT_EQ(r_strinstr("abcabc", 4, "ab"), 1u);
  long v;
  EXPECT_NE(str2int("-128", 10, -128, 127, &v), nullptr);
  EXPECT_EQ(v, -128);
  errno = 0;
  EXPECT_EQ(str2int("128", 10, -128, 127, &v), nullptr);
  EXPECT_EQ(errno, ERANGE);
}

TEST(TimeZone, CheckAndOffset) {
  // The check covers form and not range, so 99:99 passes. The conversion does not need the GMT
  // prefix: "+01:30" fails the check yet gives 5400.
  struct Case { const char* text; int ok; int32_t secs; } cases[] = {
      {"GMT+08:00", 1, 28800}, {"gmt-05:30", 1, -19800}, {"GMT+8", 0, 0},
      {"UTC+08:00", 0, 28800}, {"GMT+0a:00", 0, 0},      {"GMT+:", 1, 0},
      {"GMT+99:99", 1, 99 * 3600 + 99 * 60}, {"+01:30", 0, 5400}, {"GMT08:00", 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(check_timez(c.text), c.ok) << c.text;
    // A rejected text with 0 seconds in its row is not converted, so its result is left open.
    if (c.ok || c.secs) {
      EXPECT_EQ(timez2sec(c.text), c.secs) << c.text;
    }
  }
  EXPECT_EQ(check_timez(nullptr), 0);
  EXPECT_EQ(timez2sec("GMT+99999999:00"), INT32_MAX);
}

// Stricter than the plain check: minutes must be below 60 and the offset at most 14:00 either way,
// so 14:01 and 99:99 fail.
TEST(TimeZone, ASessionZoneLiesWithinFourteenHours) {
  struct Case { const char* text; int ok; } cases[] = {
      {"GMT+08:00", 1}, {"GMT-14:00", 1}, {"GMT+14:01", 0}, {"GMT+05:60", 0},
      {"GMT+99:99", 0}, {"GMT+8", 0},     {"XYZ", 0},       {nullptr, 0},
  };
  for (auto& c : cases) EXPECT_EQ(check_session_timez(c.text), c.ok) << (c.text ? c.text : "(null)");
}

}  // namespace
