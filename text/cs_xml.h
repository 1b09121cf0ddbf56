// Character-set definitions written in a small XML dialect: a minimal
// event-driven XML parser and the loader that fills a staging CharSet record
// and hands each finished collation to a callback. The registry is compiled
// in; this reads further single-byte sets from text.
#pragma once

#include <cstddef>

#include "text/charset.h"

struct XmlParser;
// Handlers get the element path ("charsets.charset.name") on enter and leave
// and the text on value; a non-zero result stops the parse.
using XmlPathFn = int (*)(XmlParser* p, const char* s, size_t len);

struct XmlParser {
  char errstr[128];
  char attr[128];     // the element path, names joined by '.'
  char* attrend;
  const char* beg;
  const char* cur;
  const char* end;
  void* user_data;
  XmlPathFn enter;
  XmlPathFn value;
  XmlPathFn leave;
};

void qv_xml_parser_create(XmlParser* p, int flags);
void qv_xml_parser_free(XmlParser* p);
void qv_xml_set_enter_handler(XmlParser* p, XmlPathFn fn);
void qv_xml_set_value_handler(XmlParser* p, XmlPathFn fn);
void qv_xml_set_leave_handler(XmlParser* p, XmlPathFn fn);
void qv_xml_set_user_data(XmlParser* p, void* data);
// 0 on success, 1 on an error (text in qv_xml_error_string).
int qv_xml_parse(XmlParser* p, const char* text, size_t length);
const char* qv_xml_error_string(const XmlParser* p);
// Column (bytes since the last line feed) and line (line feeds before) of
// the stop position.
size_t qv_xml_error_pos(const XmlParser* p);
size_t qv_xml_error_lineno(const XmlParser* p);

// The caller's side of the loader: add_collation gets each finished
// collation (its tables live until the next collation of the text starts);
// a non-zero result stops the load. error receives the parser's text with
// its line and column when the load fails.
struct CharsetLoader {
  int (*add_collation)(const CharSet* cs, void* arg);
  void* arg;
  char error[192];
};

// 0 on success, 1 on a parse error or a stop by the callback.
int qv_parse_charset_xml(const char* text, size_t length, CharsetLoader* loader);
