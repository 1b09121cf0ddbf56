// The built-in conversion list, the table filled from it, the implicit
// conversion scores, the ALTER check and the common-type rules. The
// converters belong to the type files; a pair whose routine has not landed
// is listed with a null routine and the name it will have, and reads as no
// conversion until its type fills it in.
#include "types/conv_table.h"

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>

#include "server/list.h"
#include "types/binary.h"
#include "types/boolean.h"
#include "types/char_type.h"
#include "types/geometry.h"
#include "types/guid.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/interval.h"
#include "types/interval_conv.h"
#include "types/lob.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/rowid.h"
#include "types/temporal.h"

// Decides which type pairs convert, runs the converter for a value, and picks a type that two or
// more operands share. The static list is indexed into a from-by-to pointer table, and the yes/no
// checks, the conversion call and the ALTER check all look there first. Types without an entry can
// still pass by identity, through the NULL type or through their base type. Implicit conversion
// additionally needs a score from a second table built at compile time. init_converts_map must
// have run before any lookup, since an unfilled table reads as no conversions at all.
const ConvEntry* convertor_tab[50][50];

namespace {

// One line per pair; a later line for the same pair would replace an earlier.
constexpr ConvEntry bldin_convertors[] = {
    // TINYINT
    {TYPE_TINYINT, TYPE_BOOL, i1_to_bool},
    {TYPE_TINYINT, TYPE_SMALLINT, i1_to_i2},
    {TYPE_TINYINT, TYPE_INTEGER, i1_to_i4},
    {TYPE_TINYINT, TYPE_BIGINT, i1_to_i8},
    {TYPE_TINYINT, TYPE_NUMERIC, i1_to_num},
    {TYPE_TINYINT, TYPE_FLOAT, i1_to_r4},
    {TYPE_TINYINT, TYPE_DOUBLE, i1_to_r8},
    {TYPE_TINYINT, TYPE_INTERVAL_Y, i1_to_tly},
    {TYPE_TINYINT, TYPE_INTERVAL_MON, i1_to_tlmon},
    {TYPE_TINYINT, TYPE_INTERVAL_D, i1_to_tld},
    {TYPE_TINYINT, TYPE_INTERVAL_H, i1_to_tlh},
    {TYPE_TINYINT, TYPE_INTERVAL_MI, i1_to_tlmi},
    {TYPE_TINYINT, TYPE_INTERVAL_S, i1_to_tls},
    {TYPE_TINYINT, TYPE_CHAR, i1_to_str},
    // SMALLINT
    {TYPE_SMALLINT, TYPE_BOOL, i2_to_bool},
    {TYPE_SMALLINT, TYPE_TINYINT, i2_to_i1},
    {TYPE_SMALLINT, TYPE_INTEGER, i2_to_i4},
    {TYPE_SMALLINT, TYPE_BIGINT, i2_to_i8},
    {TYPE_SMALLINT, TYPE_NUMERIC, i2_to_num},
    {TYPE_SMALLINT, TYPE_FLOAT, i2_to_r4},
    {TYPE_SMALLINT, TYPE_DOUBLE, i2_to_r8},
    {TYPE_SMALLINT, TYPE_INTERVAL_Y, i2_to_tly},
    {TYPE_SMALLINT, TYPE_INTERVAL_MON, i2_to_tlmon},
    {TYPE_SMALLINT, TYPE_INTERVAL_D, i2_to_tld},
    {TYPE_SMALLINT, TYPE_INTERVAL_H, i2_to_tlh},
    {TYPE_SMALLINT, TYPE_INTERVAL_MI, i2_to_tlmi},
    {TYPE_SMALLINT, TYPE_INTERVAL_S, i2_to_tls},
    {TYPE_SMALLINT, TYPE_CHAR, i2_to_str},
    // INTEGER
    {TYPE_INTEGER, TYPE_BOOL, i4_to_bool},
    {TYPE_INTEGER, TYPE_TINYINT, i4_to_i1},
    {TYPE_INTEGER, TYPE_SMALLINT, i4_to_i2},
    {TYPE_INTEGER, TYPE_BIGINT, i4_to_i8},
    {TYPE_INTEGER, TYPE_NUMERIC, i4_to_num},
    {TYPE_INTEGER, TYPE_FLOAT, i4_to_r4},
    {TYPE_INTEGER, TYPE_DOUBLE, i4_to_r8},
    {TYPE_INTEGER, TYPE_INTERVAL_Y, i4_to_tly},
    {TYPE_INTEGER, TYPE_INTERVAL_MON, i4_to_tlmon},
    {TYPE_INTEGER, TYPE_INTERVAL_D, i4_to_tld},
    {TYPE_INTEGER, TYPE_INTERVAL_H, i4_to_tlh},
    {TYPE_INTEGER, TYPE_INTERVAL_MI, i4_to_tlmi},
    {TYPE_INTEGER, TYPE_INTERVAL_D2S, i4_to_tlds},
    {TYPE_INTEGER, TYPE_INTERVAL_S, i4_to_tls},
    {TYPE_INTEGER, TYPE_CHAR, i4_to_str},
    // BIGINT
    {TYPE_BIGINT, TYPE_TINYINT, i8_to_i1},
    {TYPE_BIGINT, TYPE_SMALLINT, i8_to_i2},
    {TYPE_BIGINT, TYPE_INTEGER, i8_to_i4},
    {TYPE_BIGINT, TYPE_NUMERIC, i8_to_num},
    {TYPE_BIGINT, TYPE_FLOAT, i8_to_r4},
    {TYPE_BIGINT, TYPE_DOUBLE, i8_to_r8},
    {TYPE_BIGINT, TYPE_INTERVAL_Y, i8_to_tly},
    {TYPE_BIGINT, TYPE_INTERVAL_MON, i8_to_tlmon},
    {TYPE_BIGINT, TYPE_INTERVAL_D, i8_to_tld},
    {TYPE_BIGINT, TYPE_INTERVAL_H, i8_to_tlh},
    {TYPE_BIGINT, TYPE_INTERVAL_MI, i8_to_tlmi},
    {TYPE_BIGINT, TYPE_INTERVAL_D2S, i8_to_tlds},
    {TYPE_BIGINT, TYPE_INTERVAL_S, i8_to_tls},
    {TYPE_BIGINT, TYPE_CHAR, i8_to_str},
    // NUMERIC
    {TYPE_NUMERIC, TYPE_TINYINT, num_to_i1},
    {TYPE_NUMERIC, TYPE_SMALLINT, num_to_i2},
    {TYPE_NUMERIC, TYPE_INTEGER, num_to_i4},
    {TYPE_NUMERIC, TYPE_BIGINT, num_to_i8},
    {TYPE_NUMERIC, TYPE_NUMERIC, num_to_n},
    {TYPE_NUMERIC, TYPE_FLOAT, num_to_r4},
    {TYPE_NUMERIC, TYPE_DOUBLE, num_to_r8},
    {TYPE_NUMERIC, TYPE_INTERVAL_D, num_to_tld},
    {TYPE_NUMERIC, TYPE_INTERVAL_H, num_to_tlh},
    {TYPE_NUMERIC, TYPE_INTERVAL_D2S, num_to_tlds},
    {TYPE_NUMERIC, TYPE_INTERVAL_S, num_to_tls},
    {TYPE_NUMERIC, TYPE_CHAR, num_to_str},
    // FLOAT
    {TYPE_FLOAT, TYPE_TINYINT, r4_to_i1},
    {TYPE_FLOAT, TYPE_SMALLINT, r4_to_i2},
    {TYPE_FLOAT, TYPE_INTEGER, r4_to_i4},
    {TYPE_FLOAT, TYPE_BIGINT, r4_to_i8},
    {TYPE_FLOAT, TYPE_NUMERIC, r4_to_num},
    {TYPE_FLOAT, TYPE_DOUBLE, r4_to_r8},
    {TYPE_FLOAT, TYPE_INTERVAL_D2S, r4_to_tlds},
    {TYPE_FLOAT, TYPE_INTERVAL_S, r4_to_tls},
    {TYPE_FLOAT, TYPE_CHAR, r4_to_str},
    // DOUBLE
    {TYPE_DOUBLE, TYPE_TINYINT, r8_to_i1},
    {TYPE_DOUBLE, TYPE_SMALLINT, r8_to_i2},
    {TYPE_DOUBLE, TYPE_INTEGER, r8_to_i4},
    {TYPE_DOUBLE, TYPE_BIGINT, r8_to_i8},
    {TYPE_DOUBLE, TYPE_NUMERIC, r8_to_num},
    {TYPE_DOUBLE, TYPE_FLOAT, r8_to_r4},
    {TYPE_DOUBLE, TYPE_INTERVAL_D2S, r8_to_tlds},
    {TYPE_DOUBLE, TYPE_INTERVAL_S, r8_to_tls},
    {TYPE_DOUBLE, TYPE_CHAR, r8_to_str},
    // DATE
    {TYPE_DATE, TYPE_DATETIME, date_to_dt},
    {TYPE_DATE, TYPE_CHAR, date_to_str},
    // TIME
    {TYPE_TIME, TYPE_CHAR, time_to_str},
    // DATETIME
    {TYPE_DATETIME, TYPE_DATE, dt_to_date},
    {TYPE_DATETIME, TYPE_TIME, dt_to_time},
    {TYPE_DATETIME, TYPE_CHAR, dt_to_str},
    // INTERVAL YEAR
    {TYPE_INTERVAL_Y, TYPE_INTERVAL_Y2M, tly_to_tlym},
    {TYPE_INTERVAL_Y, TYPE_INTERVAL_MON, tly_to_tlmon},
    // INTERVAL YEAR TO MONTH
    {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_Y, tlym_to_tly},
    {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_Y2M, tlmonum_to_tlym},
    {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_MON, tlmonum_to_tlmon},
    // INTERVAL MONTH
    {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y, tlym_to_tly},
    {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y2M, tlmonum_to_tlym},
    {TYPE_INTERVAL_MON, TYPE_INTERVAL_MON, tlmonum_to_tlmon},
    // INTERVAL DAY
    {TYPE_INTERVAL_D, TYPE_INTERVAL_D, tld_to_tld},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_D2H, tld_to_tldh},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_H, tld_to_tlh},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_D2M, tld_to_tldm},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_H2M, tld_to_tlhm},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_MI, tld_to_tlmi},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_D2S, tld_to_tlds},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_H2S, tld_to_tlhs},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_M2S, tld_to_tlms},
    {TYPE_INTERVAL_D, TYPE_INTERVAL_S, tld_to_tls},
    // INTERVAL DAY TO HOUR
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_D2H, tlh_to_tldh},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_H, tlh_to_tlh},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_D2M, tldh_to_tldm},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_H2M, tlh_to_tlhm},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_MI, tlh_to_tlmi},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_D2S, tlh_to_tlds},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_H2S, tlh_to_tlhs},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_M2S, tlh_to_tlms},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_S, tlh_to_tls},
    // INTERVAL HOUR
    {TYPE_INTERVAL_H, TYPE_INTERVAL_D2H, tlh_to_tldh},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_H, tlh_to_tlh},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_D2M, tlh_to_tldm},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_H2M, tlh_to_tlhm},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_MI, tlh_to_tlmi},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_D2S, tlh_to_tlds},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_H2S, tlh_to_tlhs},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_M2S, tlh_to_tlms},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_S, tlh_to_tls},
    // INTERVAL DAY TO MINUTE
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_D2M, tldm_to_tldm},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_H2M, tlm_to_tlhm},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_MI, tlmi_to_tlmi},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_D2S, tlmi_to_tlds},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_H2S, tlmi_to_tlhs},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_M2S, tlmi_to_tlms},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_S, tlmi_to_tls},
    // INTERVAL HOUR TO MINUTE
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_D2M, tlhm_to_tldm},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_H2M, tlm_to_tlhm},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_MI, tlmi_to_tlmi},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_D2S, tlmi_to_tlds},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_H2S, tlmi_to_tlhs},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_M2S, tlmi_to_tlms},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_S, tlmi_to_tls},
    // INTERVAL MINUTE
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_D2M, tlmi_to_tldm},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_H2M, tlm_to_tlhm},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_MI, tlmi_to_tlmi},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_D2S, tlmi_to_tlds},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_H2S, tlmi_to_tlhs},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_M2S, tlmi_to_tlms},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_S, tlmi_to_tls},
    // INTERVAL DAY TO SECOND
    {TYPE_INTERVAL_D2S, TYPE_NUMERIC, tlds_to_num},
    {TYPE_INTERVAL_D2S, TYPE_DOUBLE, tlds_to_double},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_D2S, tls_to_tlds},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_H2S, tls_to_tlhs},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_M2S, tls_to_tlms},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_S, tls_to_tls},
    // INTERVAL HOUR TO SECOND
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_D2S, tls_to_tlds},
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_H2S, tls_to_tlhs},
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_M2S, tls_to_tlms},
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_S, tls_to_tls},
    // INTERVAL MINUTE TO SECOND
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_D2S, tls_to_tlds},
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_H2S, tls_to_tlhs},
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_M2S, tls_to_tlms},
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_S, tls_to_tls},
    // INTERVAL SECOND
    {TYPE_INTERVAL_S, TYPE_INTERVAL_D2S, tls_to_tlds},
    {TYPE_INTERVAL_S, TYPE_INTERVAL_H2S, tls_to_tlhs},
    {TYPE_INTERVAL_S, TYPE_INTERVAL_M2S, tls_to_tlms},
    {TYPE_INTERVAL_S, TYPE_INTERVAL_S, tls_to_tls},
    // GUID
    {TYPE_GUID, TYPE_CHAR, guid2str},
    // CHAR
    {TYPE_CHAR, TYPE_BOOL, str_to_bool},
    {TYPE_CHAR, TYPE_TINYINT, str_to_i1},
    {TYPE_CHAR, TYPE_SMALLINT, str_to_i2},
    {TYPE_CHAR, TYPE_INTEGER, str_to_i4},
    {TYPE_CHAR, TYPE_BIGINT, str_to_i8},
    {TYPE_CHAR, TYPE_NUMERIC, str_to_n},
    {TYPE_CHAR, TYPE_FLOAT, str_to_r4},
    {TYPE_CHAR, TYPE_DOUBLE, str_to_r8},
    {TYPE_CHAR, TYPE_DATE, str_to_date},
    {TYPE_CHAR, TYPE_TIME, str_to_time},
    {TYPE_CHAR, TYPE_TIMEZ, str_to_timez},
    {TYPE_CHAR, TYPE_DATETIME, str_to_dt},
    {TYPE_CHAR, TYPE_DATETIMEZ, str_to_dtz},
    {TYPE_CHAR, TYPE_INTERVAL_Y, str_to_tly},
    {TYPE_CHAR, TYPE_INTERVAL_Y2M, str_to_tlym},
    {TYPE_CHAR, TYPE_INTERVAL_MON, str_to_tlmon},
    {TYPE_CHAR, TYPE_INTERVAL_D, str_to_tld},
    {TYPE_CHAR, TYPE_INTERVAL_D2H, str_to_tldh},
    {TYPE_CHAR, TYPE_INTERVAL_H, str_to_tlh},
    {TYPE_CHAR, TYPE_INTERVAL_D2M, str_to_tldm},
    {TYPE_CHAR, TYPE_INTERVAL_H2M, str_to_tlhm},
    {TYPE_CHAR, TYPE_INTERVAL_MI, str_to_tlmi},
    {TYPE_CHAR, TYPE_INTERVAL_D2S, str_to_tlds},
    {TYPE_CHAR, TYPE_INTERVAL_H2S, str_to_tlhs},
    {TYPE_CHAR, TYPE_INTERVAL_M2S, str_to_tlms},
    {TYPE_CHAR, TYPE_INTERVAL_S, str_to_tls},
    {TYPE_CHAR, TYPE_GUID, str2guid},
    {TYPE_CHAR, TYPE_CHAR, str_to_str},
    {TYPE_CHAR, TYPE_CLOB, str2clob},
    {TYPE_CHAR, TYPE_BINARY, str_to_bin},
    {TYPE_CHAR, TYPE_POINT, str_to_p},
    {TYPE_CHAR, TYPE_ROWID, str_to_rowid},
    // CLOB
    {TYPE_CLOB, TYPE_CHAR, clob2str},
    {TYPE_CLOB, TYPE_BINARY, lob2bin},
    // BINARY
    {TYPE_BINARY, TYPE_BOOL, bin_to_bool},
    {TYPE_BINARY, TYPE_SMALLINT, bin_to_i2},
    {TYPE_BINARY, TYPE_INTEGER, bin_to_i4},
    {TYPE_BINARY, TYPE_BIGINT, bin_to_i8},
    {TYPE_BINARY, TYPE_FLOAT, bin_to_r4},
    {TYPE_BINARY, TYPE_DOUBLE, bin_to_r8},
    {TYPE_BINARY, TYPE_DATE, bin_to_date},
    {TYPE_BINARY, TYPE_DATETIME, bin_to_dt},
    {TYPE_BINARY, TYPE_DATETIMEZ, bin_to_dtz},
    {TYPE_BINARY, TYPE_GUID, bin_to_guid},
    {TYPE_BINARY, TYPE_CHAR, bin_to_str},
    {TYPE_BINARY, TYPE_CLOB, bin2lob},
    {TYPE_BINARY, TYPE_BLOB, bin2lob},
    {TYPE_BINARY, TYPE_GEOMETRY, bin2geom},
    {TYPE_BINARY, TYPE_POLYLINE, bin2geom},
    {TYPE_BINARY, TYPE_POLYGON, bin2geom},
    // BLOB
    {TYPE_BLOB, TYPE_BINARY, lob2bin},
};

// Id 0 is outside the range: the id form of get_common_type uses it for "no type", so row and
// column 0 of the table stay null. CONV_MAX_ID has to stay below 50, the table's dimension,
// because ids index it directly.
constexpr bool in_conv_range(int32_t id) { return id >= 1 && id <= CONV_MAX_ID; }

// init_converts_map and the kScore builder index with the listed ids unchecked, so an id outside
// the table has to stop the build here instead of writing past an array at run time.
static_assert([] {
  for (const ConvEntry& e : bldin_convertors)
    if (!in_conv_range(e.from) || !in_conv_range(e.to)) return false;
  return true;
}(), "every listed pair lies inside the table");

// Works only while the interval ids are contiguous, with YEAR first and SECOND last. A new
// interval type numbered outside that span would be refused by can_convert_alt.
bool is_interval(int32_t id) { return id >= TYPE_INTERVAL_Y && id <= TYPE_INTERVAL_S; }

// Implicit-conversion scores (25 - penalty) by [source][target]; 0 refuses.
// A pair also needs its convertor_tab entry.
struct ImpScore {
  int32_t from, to, score;
};
// Among the targets of one source the higher score is the better match: SMALLINT gives INTEGER 24,
// BIGINT 23 and NUMERIC 22, so the nearest wider type wins. A listed conversion with no score,
// such as TINYINT to INTERVAL YEAR, remains available to convert_data but is never chosen
// implicitly. Text scores go above 25, which makes their penalty negative.
constexpr ImpScore kImplicit[] = {
    {TYPE_TINYINT, TYPE_BOOL, 25}, {TYPE_TINYINT, TYPE_SMALLINT, 24}, {TYPE_TINYINT, TYPE_INTEGER, 23},
    {TYPE_TINYINT, TYPE_BIGINT, 22}, {TYPE_TINYINT, TYPE_NUMERIC, 21}, {TYPE_TINYINT, TYPE_FLOAT, 20},
    {TYPE_TINYINT, TYPE_DOUBLE, 19},
    {TYPE_SMALLINT, TYPE_BOOL, 25}, {TYPE_SMALLINT, TYPE_TINYINT, 20}, {TYPE_SMALLINT, TYPE_INTEGER, 24},
    {TYPE_SMALLINT, TYPE_BIGINT, 23}, {TYPE_SMALLINT, TYPE_NUMERIC, 22}, {TYPE_SMALLINT, TYPE_FLOAT, 21},
    {TYPE_SMALLINT, TYPE_DOUBLE, 20},
    {TYPE_INTEGER, TYPE_BOOL, 25}, {TYPE_INTEGER, TYPE_TINYINT, 19}, {TYPE_INTEGER, TYPE_SMALLINT, 20},
    {TYPE_INTEGER, TYPE_BIGINT, 24}, {TYPE_INTEGER, TYPE_NUMERIC, 23}, {TYPE_INTEGER, TYPE_FLOAT, 24},
    {TYPE_INTEGER, TYPE_DOUBLE, 21},
    {TYPE_BIGINT, TYPE_TINYINT, 18}, {TYPE_BIGINT, TYPE_SMALLINT, 19}, {TYPE_BIGINT, TYPE_INTEGER, 20},
    {TYPE_BIGINT, TYPE_NUMERIC, 25}, {TYPE_BIGINT, TYPE_FLOAT, 23}, {TYPE_BIGINT, TYPE_DOUBLE, 24},
    {TYPE_NUMERIC, TYPE_TINYINT, 17}, {TYPE_NUMERIC, TYPE_SMALLINT, 18}, {TYPE_NUMERIC, TYPE_INTEGER, 19},
    {TYPE_NUMERIC, TYPE_BIGINT, 20}, {TYPE_NUMERIC, TYPE_FLOAT, 22}, {TYPE_NUMERIC, TYPE_DOUBLE, 23},
    {TYPE_FLOAT, TYPE_TINYINT, 16}, {TYPE_FLOAT, TYPE_SMALLINT, 17}, {TYPE_FLOAT, TYPE_INTEGER, 18},
    {TYPE_FLOAT, TYPE_BIGINT, 19}, {TYPE_FLOAT, TYPE_NUMERIC, 24}, {TYPE_FLOAT, TYPE_DOUBLE, 25},
    {TYPE_DOUBLE, TYPE_TINYINT, 15}, {TYPE_DOUBLE, TYPE_SMALLINT, 16}, {TYPE_DOUBLE, TYPE_INTEGER, 17},
    {TYPE_DOUBLE, TYPE_BIGINT, 18}, {TYPE_DOUBLE, TYPE_NUMERIC, 24}, {TYPE_DOUBLE, TYPE_FLOAT, 20},
    {TYPE_DATE, TYPE_DATETIME, 25},
    {TYPE_DATETIME, TYPE_DATE, 24}, {TYPE_DATETIME, TYPE_TIME, 23},
    {TYPE_INTERVAL_Y, TYPE_INTERVAL_Y2M, 25}, {TYPE_INTERVAL_Y, TYPE_INTERVAL_MON, 25},
    {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_Y, 24}, {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_MON, 23},
    {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y, 24}, {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y2M, 25},
    {TYPE_INTERVAL_D2H, TYPE_INTERVAL_H, 23},
    {TYPE_INTERVAL_H, TYPE_INTERVAL_D2H, 25},
    {TYPE_INTERVAL_D2M, TYPE_INTERVAL_H2M, 25}, {TYPE_INTERVAL_D2M, TYPE_INTERVAL_MI, 23},
    {TYPE_INTERVAL_H2M, TYPE_INTERVAL_D2M, 24}, {TYPE_INTERVAL_H2M, TYPE_INTERVAL_MI, 23},
    {TYPE_INTERVAL_MI, TYPE_INTERVAL_D2M, 25}, {TYPE_INTERVAL_MI, TYPE_INTERVAL_H2M, 25},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_H2S, 24}, {TYPE_INTERVAL_D2S, TYPE_INTERVAL_M2S, 25},
    {TYPE_INTERVAL_D2S, TYPE_INTERVAL_S, 23},
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_D2S, 25}, {TYPE_INTERVAL_H2S, TYPE_INTERVAL_M2S, 25},
    {TYPE_INTERVAL_H2S, TYPE_INTERVAL_S, 24},
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_D2S, 24}, {TYPE_INTERVAL_M2S, TYPE_INTERVAL_H2S, 23},
    {TYPE_INTERVAL_M2S, TYPE_INTERVAL_S, 22},
    {TYPE_INTERVAL_S, TYPE_INTERVAL_D2S, 25}, {TYPE_INTERVAL_S, TYPE_INTERVAL_H2S, 25},
    {TYPE_INTERVAL_S, TYPE_INTERVAL_M2S, 25},
    {TYPE_GUID, TYPE_CHAR, 25},
    // Text prefers the candidate with the larger numeric type id.
    {TYPE_CHAR, TYPE_BOOL, 27}, {TYPE_CHAR, TYPE_TINYINT, 28}, {TYPE_CHAR, TYPE_SMALLINT, 29},
    {TYPE_CHAR, TYPE_INTEGER, 30}, {TYPE_CHAR, TYPE_BIGINT, 31}, {TYPE_CHAR, TYPE_NUMERIC, 32},
    {TYPE_CHAR, TYPE_FLOAT, 33}, {TYPE_CHAR, TYPE_DOUBLE, 34}, {TYPE_CHAR, TYPE_DATETIME, 24},
    {TYPE_CHAR, TYPE_DATE, 23}, {TYPE_CHAR, TYPE_TIME, 22}, {TYPE_CHAR, TYPE_GUID, 25},
    {TYPE_CHAR, TYPE_CLOB, 25}, {TYPE_CHAR, TYPE_BINARY, 25}, {TYPE_CHAR, TYPE_ROWID, 25},
    {TYPE_CLOB, TYPE_CHAR, 22}, {TYPE_CLOB, TYPE_BINARY, 22},
    {TYPE_BLOB, TYPE_BINARY, 25},
};

using ScoreTab = std::array<std::array<int8_t, CONV_MAX_ID + 1>, CONV_MAX_ID + 1>;
// Built at compile time, so it needs no start-up step. Ids index it directly, hence the extra row
// and column for 0. The steps run in order and a later one overwrites an earlier score for the
// same pair, so the BINARY loop at the end has the last word.
constexpr ScoreTab kScore = [] {
  // Value-initialisation sets every score to 0, which can_convert_imp reads as a refusal; only the
  // pairs written below become implicit.
  ScoreTab t{};
  for (const ImpScore& s : kImplicit) t[s.from][s.to] = static_cast<int8_t>(s.score);
  // Every conversion to text costs 10 (the text forms of temporal values too).
  for (int32_t from = TYPE_TINYINT; from <= TYPE_DATETIME; ++from)
    if (from != TYPE_TIMEZ) t[from][TYPE_CHAR] = 15;
  // A day interval goes to each type of this id span at no cost, score 25 and penalty 0. The loop
  // writes scores without looking at the conversion list; can_convert_imp still demands a table
  // entry.
  for (int32_t to = TYPE_INTERVAL_D2H; to <= TYPE_INTERVAL_S; ++to) t[TYPE_INTERVAL_D][to] = 25;
  // Text to an interval costs 3 (25 - 22), so an overload taking text itself, at penalty 0, is
  // preferred to one taking an interval.
  for (int32_t to = TYPE_INTERVAL_Y; to <= TYPE_INTERVAL_S; ++to) t[TYPE_CHAR][to] = 22;
  // BINARY converts implicitly to every target of its list line.
  for (const ConvEntry& e : bldin_convertors)
    if (e.from == TYPE_BINARY) t[e.from][e.to] = 25;
  return t;
}();

// The range checks come first because the ids may be anything a caller passes; only then is the
// table indexed.
bool has_entry(int32_t from, int32_t to) {
  return in_conv_range(from) && in_conv_range(to) && convertor_tab[from][to] != nullptr;
}

// Relies on the integer ids being contiguous from TINYINT to BIGINT. NUMERIC is not an integer
// here, and its callers test for it separately.
bool is_int_type(int32_t id) { return id >= TYPE_TINYINT && id <= TYPE_BIGINT; }

}  // namespace

// Clears everything before filling, so a repeated call ends in the same table. The slots point
// into the static list, which lives as long as the program, so nothing is allocated or freed.
void init_converts_map() {
  for (auto& row : convertor_tab)
    for (auto& slot : row) slot = nullptr;
  // An entry without a routine leaves its slot null, so lookups can take a non-null slot as proof
  // that fn may be called.
  for (const ConvEntry& e : bldin_convertors)
    if (e.fn) convertor_tab[e.from][e.to] = &e;
}

namespace {
// The table is ready from program load on (tests and tools convert without
// start-up); start-up builds it again at its place, which changes nothing.
const bool converts_map_built = (init_converts_map(), true);
}  // namespace

// The two length parameters are ignored: the answer is about types, and can_convert_alt is the
// check that weighs lengths. A listed pair is accepted at once; the rules after it cover
// conversions that need no routine.
bool can_convert(int32_t from, int32_t, int32_t to, int32_t) {
  if (has_entry(from, to)) return true;
  // Equal ids and a NULL source pass before any descriptor is fetched, so this holds even for ids
  // that have no descriptor.
  if (from == to || from == TYPE_NULL) return true;
  const TType* a = sys_type_by_id(from);
  const TType* b = sys_type_by_id(to);
  // An id without a descriptor has no base type or LOB flag to go by, so the pair is refused.
  if (!a || !b) return false;
  // POLYLINE and POLYGON convert to GEOMETRY.
  if (a->base_type_id != 0 && a->base_type_id == to) return true;
  // A flagged LOB type that got this far has no listed routine for the target, which leaves BLOB
  // as its one remaining target.
  if (a->lob_flag) return to == TYPE_BLOB;
  return false;
}

// The descriptor form answers from the descriptors it was given where it can, and falls back to
// the id form for the table lookup. Two null pointers count as the same type and convert; a single
// null does not, and that test must precede the first dereference.
bool can_convert(const TType* a, const TType* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->type_id == b->type_id) return true;
  if ((a->base_type_id != 0 && b->type_id == a->base_type_id) || a->type_id == TYPE_NULL) return true;
  if (a->lob_flag && b->type_id == TYPE_BLOB) return true;
  return can_convert(a->type_id, -1, b->type_id, -1);
}

// Returns false, with dst untouched, when the pair has no conversion. The table is asked before
// the same-type test because some types convert to themselves: CHAR to CHAR and NUMERIC to NUMERIC
// have routines that receive the declared length in param. INTEGER to INTEGER has none and is
// simply moved.
bool convert_data(QVVar* src, int32_t from, QVVar* dst, int32_t to, int param) {
  if (has_entry(from, to)) {
    convertor_tab[from][to]->fn(src, param, dst);
    return true;
  }
  // A NULL value is absent whatever the target type.
  if (from == TYPE_NULL) {
    var_set_absent(dst);
    return true;
  }
  // From here param plays no part: the value is handed over unchanged, either within one type or
  // from a type to its base, such as POLYLINE to GEOMETRY.
  bool move = from == to;
  if (!move) {
    const TType* a = sys_type_by_id(from);
    move = a && a->base_type_id != 0 && a->base_type_id == to;
  }
  if (!move) return false;
  // Source and target may be the same cell, in which case the value is already in place and the
  // move is skipped.
  if (dst != src) var_move(dst, src);
  return true;
}

bool can_convert_imp(const TType* a, const TType* b, int* penalty) {
  *penalty = 0;
  // Also two null descriptors: a prefix operator's missing left operand.
  if (a == b) return true;
  // Follows the identity test, so exactly one missing descriptor is what gets refused here.
  if (!a || !b) return false;
  int32_t from = a->type_id, to = b->type_id;
  // Both tables are indexed by these ids below. Unlike can_convert, two different descriptors
  // sharing an id outside the range are refused, because this test precedes the equal-id one.
  if (!in_conv_range(from) || !in_conv_range(to)) return false;
  if (from == to || from == TYPE_NULL) return true;
  // POLYLINE and POLYGON stand for GEOMETRY (their value moves unchanged).
  if (a->base_type_id != 0 && a->base_type_id == to) {
    *penalty = 1;
    return true;
  }
  // A score alone is not enough: without a routine convert_data could not carry the conversion
  // out.
  if (to == TYPE_NULL || !convertor_tab[from][to]) return false;
  int score = kScore[from][to];
  // The pair has a routine but no score, so it is open to explicit conversion only. The penalty is
  // still 0 at this point, which makes the return value the only sign of refusal.
  if (score == 0) return false;
  *penalty = 25 - score;
  return true;
}

// Turns the penalty back into a score where larger is better. INTEGER to BIGINT has penalty 1 and
// gives 24, an identical type 25, POLYLINE to GEOMETRY 24, and CHAR to DOUBLE penalty -9 and so
// 34. 0 can only mean refused, since a pair scored 0 is rejected before it gets a penalty.
int get_conver_core(const TType* a, const TType* b) {
  int penalty;
  return can_convert_imp(a, b, &penalty) ? 25 - penalty : 0;
}

namespace {

// A length word of 0 or below declares nothing: NUMERIC then has unlimited
// precision and digits, and no declared scale.
int num_prec(int32_t len) { return len > 0 ? prec_of(len) : INT_MAX; }
// -1 is below every declared scale of 0 or more, so a test for scale 0 fails on an undeclared
// NUMERIC.
int num_scale(int32_t len) { return len > 0 ? scale_of(len) : -1; }
// Digits before the decimal point: NUMERIC(10,2) has 8. The undeclared case yields INT_MAX, which
// passes any minimum asked of it.
int num_digits(int32_t len) { return len > 0 ? prec_of(len) - scale_of(len) : INT_MAX; }

// Whether a CHAR or BINARY value of length old_len may not fit new_len.
bool text_may_not_fit(int32_t old_len, int32_t new_len) {
  // A target without a declared length takes any text, so this must be tested before the source:
  // an undeclared source is a risk only against a declared target.
  if (new_len <= 0) return false;
  return old_len <= 0 || old_len > new_len;
}

// Answers 1 when both ids occur in the group, 0 otherwise. The int result lets can_convert_alt
// combine several groups with | and return the outcome directly.
int same_group(int32_t from, int32_t to, std::initializer_list<int32_t> group) {
  bool f = false, t = false;
  for (int32_t id : group) {
    f = f || id == from;
    t = t || id == to;
  }
  return f && t ? 1 : 0;
}

}  // namespace

// 0 refuses the change, 1 accepts it from the declarations alone, and 2 accepts it where a value
// may not fit or may lose digits. This is stricter than can_convert: INTEGER to CHAR has a
// routine, yet the answer is 0.
int can_convert_alt(int32_t from, int32_t from_len, int32_t to, int32_t to_len) {
  if (!in_conv_range(from) || !in_conv_range(to)) return 0;
  if (from == to) {
    switch (from) {
      case TYPE_NUMERIC:
        // Integral digits and scale are compared separately, since a larger precision can still
        // leave less room before the point. NUMERIC(10,2) to NUMERIC(12,4) keeps 8 integral digits
        // and gives 1; to NUMERIC(10,4) only 6 remain and it gives 2.
        return num_digits(from_len) > num_digits(to_len) || num_scale(from_len) > num_scale(to_len) ? 2 : 1;
      case TYPE_CHAR:
      case TYPE_BINARY:
        return text_may_not_fit(from_len, to_len) ? 2 : 1;
      default:
        return 1;
    }
  }
  if (from == TYPE_NULL) return 1;
  // Every pair of different types below needs a listed routine, whatever its case would answer.
  if (to == TYPE_NULL || !convertor_tab[from][to]) return 0;
  // Integer into NUMERIC: fits when the new integral digits hold the widest value.
  auto into_numeric = [&](int digits_needed) { return num_digits(to_len) < digits_needed ? 2 : 1; };
  switch (from) {
    case TYPE_TINYINT:
      // A one-byte integer has at most 3 digits, so NUMERIC(5,2) with its 3 integral digits is
      // enough and NUMERIC(4,2) gives 2.
      return to == TYPE_NUMERIC ? into_numeric(3) : (is_int_type(to) || to == TYPE_FLOAT || to == TYPE_DOUBLE ? 1 : 0);
    case TYPE_SMALLINT:
      // Has to come before the is_int_type test, which would accept TINYINT as if it were a
      // widening.
      if (to == TYPE_TINYINT) return 2;
      return to == TYPE_NUMERIC ? into_numeric(5) : (is_int_type(to) || to == TYPE_FLOAT || to == TYPE_DOUBLE ? 1 : 0);
    case TYPE_INTEGER:
      // FLOAT stands with the narrowing targets because its 24-bit significand cannot hold every
      // 32-bit integer: 16777217 is the first that is rounded. DOUBLE holds them all and gives 1.
      if (to == TYPE_TINYINT || to == TYPE_SMALLINT || to == TYPE_FLOAT) return 2;
      if (to == TYPE_BIGINT || to == TYPE_DOUBLE) return 1;
      return to == TYPE_NUMERIC ? into_numeric(10) : 0;
    case TYPE_BIGINT:
      // Equal types have returned already, so an integer target here is narrower than BIGINT.
      // DOUBLE may lose digits as well, as its 53-bit significand is shorter than 64 bits.
      if (is_int_type(to) || to == TYPE_FLOAT || to == TYPE_DOUBLE) return 2;
      return to == TYPE_NUMERIC ? into_numeric(20) : 0;
    case TYPE_NUMERIC: {
      int max_prec = to == TYPE_TINYINT ? 2 : to == TYPE_SMALLINT ? 4 : to == TYPE_INTEGER ? 9 : 19;
      // An integer target is accepted or refused, never marked 2. The source must declare scale 0
      // and a precision whose largest value fits: NUMERIC(4,0) reaches 9999 and goes to SMALLINT,
      // while NUMERIC(5,0) is refused. An undeclared NUMERIC has scale -1 and is refused too.
      if (is_int_type(to)) return num_scale(from_len) == 0 && num_prec(from_len) <= max_prec ? 1 : 0;
      // The limits of 7 and 16 digits separate 1 from 2 for the binary types; an undeclared
      // precision counts as INT_MAX and gives 2.
      if (to == TYPE_FLOAT) return num_prec(from_len) <= 7 ? 1 : 2;
      if (to == TYPE_DOUBLE) return num_prec(from_len) <= 16 ? 1 : 2;
      return 0;
    }
    case TYPE_FLOAT:
      if (to == TYPE_DOUBLE) return 1;
      return is_int_type(to) || to == TYPE_NUMERIC ? 2 : 0;
    case TYPE_DOUBLE:
      // An id span again: it covers the numeric types from TINYINT up to FLOAT, and each of them
      // may lose part of a DOUBLE.
      return to >= TYPE_TINYINT && to <= TYPE_FLOAT ? 2 : 0;
    case TYPE_DATE:
      return to == TYPE_DATETIME ? 1 : 0;
    case TYPE_DATETIME:
      // Answers 1 although a DATE has no time of day, so 1 does not promise that the whole value
      // is kept.
      return to == TYPE_DATE ? 1 : 0;
    case TYPE_CHAR:
      return to == TYPE_GUID || to == TYPE_CLOB ? 1 : 0;
    case TYPE_GUID:
      // The length must be declared and above 128: CHAR(128) and CHAR without a length are both
      // refused.
      return to == TYPE_CHAR && to_len > 128 ? 1 : 0;
    case TYPE_CLOB:
      return to == TYPE_BLOB ? 1 : 0;
    default:
      break;
  }
  if (!is_interval(from)) return 0;
  // Interval types change only within a group that shares its smallest unit. INTERVAL YEAR and
  // INTERVAL DAY are in no group, so changing either to another interval gives 0 even where a
  // routine is listed.
  return same_group(from, to, {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_MON}) |
         same_group(from, to, {TYPE_INTERVAL_D2H, TYPE_INTERVAL_H}) |
         same_group(from, to, {TYPE_INTERVAL_D2M, TYPE_INTERVAL_H2M, TYPE_INTERVAL_MI}) |
         same_group(from, to, {TYPE_INTERVAL_D2S, TYPE_INTERVAL_H2S, TYPE_INTERVAL_M2S, TYPE_INTERVAL_S});
}

// A null descriptor means "no type yet" and yields the other operand; a null result from two real
// types means they have nothing in common. The base-type rules run before the comparison by id, so
// GEOMETRY wins over its subtypes whatever their numbers.
TType* get_common_type(TType* a, TType* b) {
  if (!a) return b;
  if (!b) return a;
  int32_t x = a->type_id, y = b->type_id;
  if (x == y) return a;
  if (a->base_type_id != 0 && a->base_type_id == y) return b;
  if (b->base_type_id != 0 && b->base_type_id == x) return a;
  // POLYLINE with POLYGON: GEOMETRY.
  if (a->base_type_id != 0 && a->base_type_id == b->base_type_id) return sys_type_by_id(a->base_type_id);
  if (x == TYPE_NULL) return b;
  if (y == TYPE_NULL) return a;
  // Text gives way to the other type, and next to any integer it becomes BIGINT: CHAR with
  // SMALLINT gives BIGINT, CHAR with DATE gives DATE. Convertibility is not tested here; the list
  // form does that afterwards.
  if (x == TYPE_CHAR || y == TYPE_CHAR) {
    TType* other = x == TYPE_CHAR ? b : a;
    return is_int_type(other->type_id) ? sys_type_by_id(TYPE_BIGINT) : other;
  }
  // BOOL absorbs types numbered below BIGINT, so this must precede the rule that prefers the
  // larger id.
  if (x == TYPE_BOOL && y < TYPE_BIGINT) return a;
  if (y == TYPE_BOOL && x < TYPE_BIGINT) return b;
  TType* hi = x > y ? a : b;
  TType* lo = x > y ? b : a;
  // The type with the larger id is the only candidate: SMALLINT with BIGINT gives BIGINT. If the
  // lower one does not convert to it the answer is null, even when the opposite direction would
  // work.
  return can_convert(lo, hi) ? hi : nullptr;
}

// Folds the members from left to right, then checks each against the outcome. An empty list gives
// null, and so does a list with a null member, because the second pass refuses it.
TType* get_common_type(const List* types) {
  if (!types) return nullptr;
  auto* result = static_cast<TType*>(lfirst(types));
  for (const List* c = lnext(types); c; c = lnext(c)) {
    result = get_common_type(result, static_cast<TType*>(lfirst(c)));
    // Stops at once, because a null passed on to the next step would mean "no type yet" and the
    // following member would be taken as the common type.
    if (!result) return nullptr;
  }
  // The fold compares pairs without proving every conversion. CHAR with POLYLINE folds to
  // POLYLINE, but no routine takes CHAR there, so this pass turns the result into null.
  for (const List* c = types; c; c = lnext(c))
    if (!can_convert(static_cast<const TType*>(lfirst(c)), result)) return nullptr;
  return result;
}

// The same idea on bare ids, where 0 stands for both "no type yet" and "nothing in common". It
// differs for text: CHAR with SMALLINT stays SMALLINT here, while the descriptor form gives
// BIGINT.
int32_t get_common_type(int32_t a, int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  if (a == b) return a;
  const TType* ta = sys_type_by_id(a);
  const TType* tb = sys_type_by_id(b);
  // An id without a descriptor is treated as having no base type, so it can still match through
  // the later rules.
  int32_t base_a = ta ? ta->base_type_id : 0;
  int32_t base_b = tb ? tb->base_type_id : 0;
  if (base_a != 0 && base_a == b) return b;
  if (base_b != 0 && base_b == a) return a;
  if (base_a != 0 && base_a == base_b) return base_a;
  if (a == TYPE_NULL) return b;
  if (b == TYPE_NULL) return a;
  if (a == TYPE_CHAR) return b;
  if (b == TYPE_CHAR) return a;
  if (a == TYPE_BOOL && b < TYPE_BIGINT) return a;
  if (b == TYPE_BOOL && a < TYPE_BIGINT) return b;
  int32_t hi = std::max(a, b), lo = std::min(a, b);
  return can_convert(lo, -1, hi, -1) ? hi : 0;
}

// Starts from the common type and the larger length word, then corrects the length for NUMERIC and
// CHAR, where a plain maximum would be meaningless or too short. Without a common type the result
// carries a null type, which callers must test before using it.
DType get_common_dtype(const DType& a, const DType& b) {
  DType r{0, get_common_type(a.type, b.type), std::max(a.len, b.len)};
  if (!r.type) return r;
  auto is = [](const DType& d, int32_t id) { return d.type && d.type->type_id == id; };
  if (r.type->type_id == TYPE_NUMERIC) {
    // Only NUMERIC operands carry a scale: an integer has none to keep, and
    // the length word of any other type is no precision-scale word.
    int s = -1;
    for (const DType* d : {&a, &b})
      if (is(*d, TYPE_NUMERIC)) s = std::max(s, d->len > 0 ? scale_of(d->len) : 6);
    // Precision goes to 38 and the scale is the largest among the NUMERIC operands, an undeclared
    // one counting as 6. NUMERIC(10,2) with INTEGER gives NUMERIC(38,2); with an undeclared
    // NUMERIC it gives NUMERIC(38,6).
    r.len = make_prec_scale(38, s < 0 ? 6 : s);
  } else if (r.type->type_id == TYPE_CHAR) {
    // One CHAR operand of undeclared length makes the result undeclared; the maximum would
    // otherwise pick the other's length and could cut the longer text.
    if ((is(a, TYPE_CHAR) && a.len <= 0) || (is(b, TYPE_CHAR) && b.len <= 0)) {
      r.len = -1;
    } else {
      // An operand that is not CHAR, such as a NULL, counts as 32 bytes: CHAR(10) with NULL gives
      // 32, CHAR(50) with NULL gives 50.
      r.len = std::max(is(a, TYPE_CHAR) ? a.len : 32, is(b, TYPE_CHAR) ? b.len : 32);
    }
  }
  return r;
}
