// The argument values of a stored-procedure job in SYS_JOBS.JOB_PARAM:
// writing and reading the layout job_param.h describes, refusing bytes that
// do not hold it.
#include "pl/job/job_param.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "types/ttype.h"

namespace {

// The version and slot count take two bytes; each slot then has type, present mark and a four-byte
// length, six in all.
constexpr size_t kHead = 2;
constexpr size_t kSlotHead = 6;

[[noreturn]] void damaged() { qv_raise(ERR_ERROR, err::JOB_BAD_VALUE); }

}  // namespace

std::string pack_job_params(const std::vector<JobParam>& params) {
  // The count is stored in a single byte, so it is checked before the cast can cut it.
  if (params.size() > static_cast<size_t>(kJobParamMax)) damaged();
  std::string out;
  out += static_cast<char>(kJobParamVersion);
  out += static_cast<char>(params.size());
  for (const JobParam& p : params) {
    if (p.type < 0 || p.type > 255) damaged();
    // Checked before the slot is appended, so the text never outgrows the column: one value of 504
    // bytes just fits, as 2 + 6 + 504 = 512.
    if (out.size() + kSlotHead + p.bytes.size() > static_cast<size_t>(kJobParamBytes)) damaged();
    // A NULL is written with length 0 even if its bytes are not empty, since the reader refuses a
    // length on an absent value.
    uint32_t n = p.present ? static_cast<uint32_t>(p.bytes.size()) : 0;
    out += static_cast<char>(p.type);
    out += static_cast<char>(p.present ? 1 : 0);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    if (n) out.append(p.bytes.data(), n);
  }
  return out;
}

std::vector<JobParam> unpack_job_params(const uint8_t* packed, int len) {
  std::vector<JobParam> out;
  if (!packed || len <= 0) return out;
  size_t size = static_cast<size_t>(len);
  if (size < kHead || packed[0] != kJobParamVersion || packed[1] > kJobParamMax) damaged();
  size_t at = kHead;
  out.resize(packed[1]);
  for (JobParam& p : out) {
    // Position never passes size, so this unsigned subtraction cannot wrap; the length check below
    // keeps that true for the next slot.
    if (size - at < kSlotHead) damaged();
    p.type = packed[at];
    if (packed[at + 1] > 1) damaged();
    p.present = packed[at + 1] == 1;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(packed[at + 2 + i]) << (8 * i);
    at += kSlotHead;
    // Bytes may follow only a slot that is both set and present.
    if (n > size - at || (n && (!p.present || !p.type))) damaged();
    p.bytes.assign(reinterpret_cast<const char*>(packed + at), n);
    at += n;
  }
  for (; at < size; ++at)
    if (packed[at]) damaged();
  return out;
}

bool job_param_fits(const JobParam& p) {
  if (!p.type || !p.present) return true;
  const TType* t = sys_type_by_id(p.type);
  if (!t) return false;
  // A negative fixed_len marks a type of varying length, which takes any size.
  return t->fixed_len < 0 || p.bytes.size() == static_cast<size_t>(t->fixed_len);
}

int job_params_complete(const std::vector<JobParam>& params, int wanted) {
  if (wanted < 0 || params.size() != static_cast<size_t>(wanted)) return -1;
  for (const JobParam& p : params)
    if (!p.type) return -1;
  return wanted;
}
