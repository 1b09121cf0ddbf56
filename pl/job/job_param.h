// The argument values of a stored-procedure job as kept in SYS_JOBS.JOB_PARAM
// (at most kJobParamBytes bytes). Layout, little-endian:
//   byte 0   version (kJobParamVersion)
//   byte 1   number of argument slots (0..100)
//   per slot type id (1 byte, 0: never set), present (1 byte, 0: NULL),
//            length (4 bytes), the value's bytes
// Bytes after the last slot must be zero (the column may come back padded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kJobParamVersion = 1;
constexpr int kJobParamBytes = 512;
constexpr int kJobParamMax = 100;

struct JobParam {
  int32_t type = 0;  // 0: not set
  bool present = false;
  std::string bytes;
};

// The packed form; raises 1109 when it would not fit the column.
std::string pack_job_params(const std::vector<JobParam>& params);
// Decodes `len` bytes (none: no slots). Raises 1109 for damaged bytes.
std::vector<JobParam> unpack_job_params(const uint8_t* packed, int len);
// Whether a set value has the length its type needs (fixed-length types).
bool job_param_fits(const JobParam& p);
// The slot count of a job whose every argument is set, or -1 when `params`
// does not hold exactly `wanted` set slots.
int job_params_complete(const std::vector<JobParam>& params, int wanted);
