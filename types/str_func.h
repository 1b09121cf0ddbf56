// Private to types/: the routines of the built-in CHAR functions and of the
// CONTAINS and "+" operators, entered in char_methods and char_ops. Each is
// called as fn(args, result) with the argument cells in order; an absent
// argument gives an absent result unless the function's rule says otherwise.
// Text is in the calling thread's character set. Sizes beyond the cell limit
// raise 73; CHR of a negative number or of bytes that are not one character
// and INSTR with an occurrence outside 1..2147483646 raise 578; TRIM(s, c)
// with c longer than one character raises 978; ATOL raises 71 or 73.
#pragma once

struct QVVar;

void str_len(QVVar* args, QVVar* result);
void str_blen(QVVar* args, QVVar* result);
void str_substr2(QVVar* args, QVVar* result);
void str_substr3(QVVar* args, QVVar* result);
void str_left(QVVar* args, QVVar* result);
void str_right(QVVar* args, QVVar* result);
void str_leftb(QVVar* args, QVVar* result);
void str_rightb(QVVar* args, QVVar* result);
void str_trim(QVVar* args, QVVar* result);
void str_ltrim(QVVar* args, QVVar* result);
void str_rtrim(QVVar* args, QVVar* result);
void str_trim2(QVVar* args, QVVar* result);
void str_ltrim2(QVVar* args, QVVar* result);
void str_rtrim2(QVVar* args, QVVar* result);
void str_lpad2(QVVar* args, QVVar* result);
void str_rpad2(QVVar* args, QVVar* result);
void str_lpad3(QVVar* args, QVVar* result);
void str_rpad3(QVVar* args, QVVar* result);
void str_reverse(QVVar* args, QVVar* result);
void get_ddl(QVVar* args, QVVar* result);
void str_replicate(QVVar* args, QVVar* result);
void str_upper(QVVar* args, QVVar* result);
void str_lower(QVVar* args, QVVar* result);
void char_ascii(QVVar* args, QVVar* result);
void int_to_char(QVVar* args, QVVar* result);
void vc2hex(QVVar* args, QVVar* result);
void str_to_md5(QVVar* args, QVVar* result);
// CONCAT and "+": with one operand absent the result takes over the other
// operand's cell (var_move), which loses its buffer.
void str_link(QVVar* args, QVVar* result);
void str_to_r4(QVVar* args, QVVar* result);
void str_to_i4(QVVar* args, QVVar* result);

void str_str_p2(QVVar* args, QVVar* result);
void str_str_p3(QVVar* args, QVVar* result);
void str_str_p4(QVVar* args, QVVar* result);
void strb_str_p2(QVVar* args, QVVar* result);
void strb_str_p3(QVVar* args, QVVar* result);
void strb_str_p4(QVVar* args, QVVar* result);
void find_in_set(QVVar* args, QVVar* result);
void str_replace(QVVar* args, QVVar* result);
void str_replace2(QVVar* args, QVVar* result);
void str_translate(QVVar* args, QVVar* result);
void str_stuff(QVVar* args, QVVar* result);
void str_contains(QVVar* args, QVVar* result);
