// Small helpers of the character-set tests: a set loaded by name, bytes shown
// as hexadecimal pairs.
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

}  // namespace cstest
