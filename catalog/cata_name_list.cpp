// The tokenizer of stored name lists.
#include "catalog/cata_name_list.h"

#include <cstring>

int32_t read_quoted(const char* text, int32_t p, std::string& name) {
  for (p++; text[p]; p++) {
    if (text[p] == '"') {
      if (text[p + 1] != '"') return p + 1;
      p++;
    }
    name.push_back(text[p]);
  }
  return p;
}

TokKind read_token(const char* text, int32_t* pos, char* buf) {
  int32_t p = *pos;
  char c = text[p];
  // The brackets are tested before the comma is skipped, so a "(" that follows a comma is read as
  // a bare name and comes back as TOK_NAME, not TOK_OPEN.
  if (c == '(' || c == ')') {
    buf[0] = c;
    buf[1] = 0;
    *pos = p + 1;
    return c == '(' ? TOK_OPEN : TOK_CLOSE;
  }
  // Only one comma is skipped: in "a,,b" the second token is empty, so the list ends before b.
  if (c == ',') p++;
  std::string tok;
  if (text[p] == '"') {
    p = read_quoted(text, p, tok);
  } else {
    while (text[p] && text[p] != ',') tok.push_back(text[p++]);
  }
  memcpy(buf, tok.c_str(), tok.size() + 1);
  *pos = p;
  return tok.empty() ? TOK_END : TOK_NAME;
}

char* next_token(const char* text, int32_t* pos, char* buf) {
  return read_token(text, pos, buf) == TOK_END ? nullptr : buf;
}
