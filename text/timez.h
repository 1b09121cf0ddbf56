// Time-zone texts of the form GMT+hh:mm / GMT-hh:mm (letters in any case).
// Neither function allocates or raises; both are thread-safe.
#pragma once

#include <cstdint>

// 1 when the text is an acceptable time zone, else 0 (also for null): it holds
// "GMT", a sign, and a ':' after the sign with only digits between the sign and
// the ':' and after the ':' (either run may be empty; no range is checked).
int check_timez(const char* text);
// 1 when the text is a zone a session may take: check_timez's form with
// at most 59 minutes and at most 14 hours from Greenwich; else 0.
int check_session_timez(const char* text);
// Offset in seconds east of Greenwich; 0 without a sign or a ':'. The text is
// not required to hold "GMT": check it with check_timez when it comes from
// outside. Results beyond the int32 range saturate. REQUIRES: text != null.
int32_t timez2sec(const char* text);
