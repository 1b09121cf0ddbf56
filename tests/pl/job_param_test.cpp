// The packed argument values of a stored-procedure job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/job/job_param.h"
#include "server/error.h"
#include "types/type_ids.h"

namespace {

// Builds a slot that holds a value. A NULL is made by setting only the type, and an unset slot by
// leaving the type at 0.
JobParam value(int32_t type, std::string bytes) {
  JobParam p;
  p.type = type;
  p.present = true;
  p.bytes = std::move(bytes);
  return p;
}

// Passes the length explicitly, so zero bytes inside the packed form do not end it.
std::vector<JobParam> unpack(const std::string& s) {
  return unpack_job_params(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

// The error number unpacking raises, 0 when it succeeds.
int unpack_error(const std::string& s) {
  try {
    unpack(s);
  } catch (const QVEx& e) {
    EXPECT_EQ(e.level, ERR_ERROR);
    return e.err_no;
  }
  return 0;
}

TEST(JobParam, RoundTripKeepsValuesNullsAndUnsetSlots) {
  int32_t i4 = -7;
  std::vector<JobParam> in(4);
  in[0] = value(TYPE_INTEGER, std::string(reinterpret_cast<const char*>(&i4), 4));
  in[1].type = TYPE_CHAR;  // NULL
  in[3] = value(TYPE_CHAR, "abc\0d");
  std::string packed = pack_job_params(in);
  ASSERT_LE(packed.size(), static_cast<size_t>(kJobParamBytes));
  EXPECT_EQ(static_cast<uint8_t>(packed[0]), kJobParamVersion);
  // The column may come back padded with zeros.
  for (const std::string& s : {packed, packed + std::string(512 - packed.size(), '\0')}) {
    // Zero padding after the last slot must be ignored, unlike any other trailing byte, which the
    // damage test expects to be refused.
    std::vector<JobParam> out = unpack(s);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].type, TYPE_INTEGER);
    EXPECT_TRUE(out[0].present);
    EXPECT_EQ(out[0].bytes, in[0].bytes);
    EXPECT_EQ(out[1].type, TYPE_CHAR);
    EXPECT_FALSE(out[1].present);
    EXPECT_EQ(out[2].type, 0);
    EXPECT_EQ(out[3].bytes, in[3].bytes);
    EXPECT_EQ(job_params_complete(out, 4), -1);  // slot 3 never set
  }
  // Filling the third slot completes the set: the NULL in the second counts as set because it has
  // a type. The check then returns the count, 4, while asking for 3 of these 4 slots gives -1.
  in[2] = value(TYPE_BOOL, "\1");
  EXPECT_EQ(job_params_complete(unpack(pack_job_params(in)), 4), 4);
  EXPECT_EQ(job_params_complete(unpack(pack_job_params(in)), 3), -1);
  EXPECT_TRUE(unpack("").empty());
}

TEST(JobParam, ValuesThatDoNotFitAreRefused) {
  std::vector<JobParam> in{value(TYPE_CHAR, std::string(600, 'x'))};
  int got = 0;
  try {
    pack_job_params(in);
  } catch (const QVEx& e) {
    got = e.err_no;
  }
  EXPECT_EQ(got, 1109);
  // Too many slots are refused with the same number, even when none of them carries a value.
  in.assign(101, JobParam{});
  // Reset so that the second check cannot pass on the error caught by the first.
  got = 0;
  try {
    pack_job_params(in);
  } catch (const QVEx& e) {
    got = e.err_no;
  }
  EXPECT_EQ(got, 1109);
}

// Byte 0 is the version and byte 1 the slot count; the first slot starts at byte 2 with its type,
// then the NULL flag at 3 and the length from 4. Each copy below breaks one of these. Truncation
// starts at one byte because empty input is valid and means no parameters.
TEST(JobParam, DamagedBytesGiveAnErrorNotACrash) {
  int32_t i4 = 5;
  std::string good = pack_job_params({value(TYPE_INTEGER, std::string(reinterpret_cast<const char*>(&i4), 4)),
                                      value(TYPE_CHAR, "hello")});
  std::string bad_version = good;
  bad_version[0] = 9;
  std::string too_many = good;
  too_many[1] = static_cast<char>(200);
  std::string more_slots = good;
  // Claims a third slot when the bytes of only two follow.
  more_slots[1] = 3;
  std::string long_len = good;
  long_len[2 + 2] = static_cast<char>(0xff);  // first slot's length
  std::string bad_flag = good;
  bad_flag[2 + 1] = 7;
  std::string trailing = good + "x";
  std::string bytes_of_null = good;
  // The length still says 4, which contradicts the NULL flag.
  bytes_of_null[2 + 1] = 0;  // NULL that carries bytes
  for (const std::string& s : {std::string("\1"), bad_version, too_many, more_slots, long_len, bad_flag, trailing,
                               bytes_of_null, good.substr(0, good.size() - 1), good.substr(0, 5)})
    EXPECT_EQ(unpack_error(s), 1109) << s.size();
  // Every truncation of a good value is refused or decodes within bounds.
  for (size_t n = 1; n < good.size(); ++n) EXPECT_EQ(unpack_error(good.substr(0, n)), 1109) << n;
  // The undamaged value must decode, which shows that the refusals above come from the damage.
  EXPECT_EQ(unpack_error(good), 0);
}

}  // namespace
