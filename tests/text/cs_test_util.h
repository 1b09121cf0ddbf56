// Small helpers of the character-set tests: a set loaded by name, bytes shown
// as hexadecimal pairs, well-formed length cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/charset.h"

namespace cstest {

inline CharSet* cs_of(const char* name) {
  CharSet* cs = load_charset(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

inline std::string hex(const std::string& s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}

// A text, its set, and the well-formed length and error the set answers.
struct WellFormedCase {
  const char* cs;
  std::string in;
  size_t len;
  int error;
};

inline void check_well_formed(const WellFormedCase& c) {
  CharSet* cs = cs_of(c.cs);
  int err = -1;
  size_t n = cs->cset->well_formed_len(cs, c.in.data(), c.in.data() + c.in.size(), 100, &err);
  EXPECT_EQ(n, c.len) << c.cs << " " << hex(c.in);
  EXPECT_EQ(err, c.error) << c.cs << " " << hex(c.in);
}

}  // namespace cstest
