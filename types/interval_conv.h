// Conversions into and out of the interval types (the conversion table's
// rows): between interval types of one family (year-month or day-time) from
// a larger or equal unit to a smaller or equal one, from numbers, and from
// DAY TO SECOND to DOUBLE and NUMERIC. Routines whose type modifier is
// enforced hold the leading field against the target's leading precision
// (380) and cut (DAY/HOUR/MINUTE TO SECOND from a SECOND type) or round
// (SECOND) the fraction. A product or value beyond the target's width raises
// 73; a NUMERIC that does not fit raises 73. A null source gives null.
#pragma once

#include "types/ttype.h"

#define QV_INTERVAL_CONVERTERS(X)                                                              \
  X(tly_to_tlym) X(tly_to_tlmon) X(tlmonum_to_tlym) X(tlmonum_to_tlmon) X(tlym_to_tly)         \
  X(tld_to_tld) X(tld_to_tldh) X(tld_to_tlh) X(tld_to_tldm) X(tld_to_tlhm) X(tld_to_tlmi)      \
  X(tld_to_tlds) X(tld_to_tlhs) X(tld_to_tlms) X(tld_to_tls)                                   \
  X(tlh_to_tldh) X(tlh_to_tlh) X(tlh_to_tldm) X(tldh_to_tldm) X(tlh_to_tlhm) X(tlh_to_tlmi)    \
  X(tlh_to_tlds) X(tlh_to_tlhs) X(tlh_to_tlms) X(tlh_to_tls)                                   \
  X(tlmi_to_tldm) X(tldm_to_tldm) X(tlhm_to_tldm) X(tlm_to_tlhm) X(tlmi_to_tlmi)               \
  X(tlmi_to_tlds) X(tlmi_to_tlhs) X(tlmi_to_tlms) X(tlmi_to_tls)                               \
  X(tls_to_tlds) X(tls_to_tlhs) X(tls_to_tlms) X(tls_to_tls)                                   \
  X(i1_to_tly) X(i2_to_tly) X(i4_to_tly) X(i8_to_tly)                                          \
  X(i1_to_tlmon) X(i2_to_tlmon) X(i4_to_tlmon) X(i8_to_tlmon)                                  \
  X(i1_to_tld) X(i2_to_tld) X(i4_to_tld) X(i8_to_tld)                                          \
  X(i1_to_tlh) X(i2_to_tlh) X(i4_to_tlh) X(i8_to_tlh)                                          \
  X(i1_to_tlmi) X(i2_to_tlmi) X(i4_to_tlmi) X(i8_to_tlmi)                                      \
  X(i1_to_tls) X(i2_to_tls) X(i4_to_tls) X(i8_to_tls)                                          \
  X(i4_to_tlds) X(i8_to_tlds) X(num_to_tld) X(num_to_tlh) X(num_to_tlds) X(num_to_tls)         \
  X(r4_to_tlds) X(r8_to_tlds) X(r4_to_tls) X(r8_to_tls) X(tlds_to_double) X(tlds_to_num)

#define QV_INTERVAL_CONV_DECLARE(name) void name(QVVar* src, int typmod, QVVar* dst);
QV_INTERVAL_CONVERTERS(QV_INTERVAL_CONV_DECLARE)
#undef QV_INTERVAL_CONV_DECLARE
