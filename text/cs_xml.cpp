// The XML charset-definition reader: a tokenizer and parser that report
// element paths and values, and the handlers that fill a staging record.
// Every copy is bounded by its buffer: an over-long path, name or map, an
// unterminated comment or string stops the parse with an error text.
#include "text/cs_xml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace csxml {
namespace {

// Punctuation tokens use their own character as the code, so these letters can't clash with them:
// a word starting with 'E' comes back as T_IDENT, never as the bare letter.
constexpr int T_EOF = 'E', T_IDENT = 'I', T_STRING = 'S', T_ERROR = 'U';

// A token is a slice [beg, end) of the caller's text, neither copied nor null-terminated, so users
// must pass the length along and the text must outlive the parse.
struct Lex {
  int term;
  const char* beg;
  const char* end;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* lex_name(int term) {
  switch (term) {
    case T_EOF: return "END-OF-INPUT";
    case T_STRING: return "STRING";
    case T_IDENT: return "IDENT";
    case '<': return "'<'";
    case '>': return "'>'";
    case '/': return "'/'";
    case '=': return "'='";
    case '?': return "'?'";
    case '!': return "'!'";
    default: return "UNKNOWN";
  }
}

// snprintf cuts the text to errstr, so long names shorten the message instead of overrunning it. A
// format with a single %s leaves b unused.
void set_error(XmlParser* p, const char* fmt, const char* a, const char* b = "") {
  snprintf(p->errstr, sizeof p->errstr, fmt, a, b);
}

// The next token. Comments are skipped; an unterminated comment or string
// gives T_ERROR with the error text set.
int scan(XmlParser* p, Lex* a) {
  for (;;) {
    while (p->cur < p->end && space(*p->cur)) p->cur++;
    a->beg = a->end = p->cur;
    if (p->cur >= p->end) return a->term = T_EOF;
    size_t left = static_cast<size_t>(p->end - p->cur);
    // The search for the end starts behind the four opening bytes, so "<!-->" does not close
    // itself. On failure cur stays at the opening, which makes the error position point to where
    // the comment began.
    if (left >= 4 && memcmp(p->cur, "<!--", 4) == 0) {
      const char* q = p->cur + 4;
      for (; q + 3 <= p->end && memcmp(q, "-->", 3) != 0; q++) {
      }
      if (q + 3 > p->end) {
        set_error(p, "%s", "unterminated comment");
        return a->term = T_ERROR;
      }
      p->cur = q + 3;
      continue;
    }
    char c = *p->cur;
    if (strchr("?=/<>!", c)) {
      p->cur++;
      a->end = p->cur;
      return a->term = c;
    }
    // A string runs to the next quote of the same kind, so the other kind may appear inside. The
    // slice leaves out the quotes and the blanks next to them: "' a b '" yields "a b". The cursor
    // still moves past the closing quote, not just to the trimmed end.
    if (c == '\'' || c == '"') {
      const char* q = static_cast<const char*>(memchr(p->cur + 1, c, static_cast<size_t>(p->end - p->cur - 1)));
      if (!q) {
        set_error(p, "%s", "unterminated string");
        return a->term = T_ERROR;
      }
      a->beg = p->cur + 1;
      a->end = q;
      while (a->beg < a->end && space(*a->beg)) a->beg++;
      while (a->end > a->beg && space(a->end[-1])) a->end--;
      p->cur = q + 1;
      return a->term = T_STRING;
    }
    while (p->cur < p->end && !strchr("?'\"=/<>", *p->cur) && !space(*p->cur)) p->cur++;
    // At least one byte was consumed, because each character that stops the loop was already
    // handled above. '!' is a token only at the start of one; inside a word it is kept.
    a->end = p->cur;
    return a->term = T_IDENT;
  }
}

int report_value(XmlParser* p, const char* s, size_t n) { return p->value ? p->value(p, s, n) : 0; }

// Appends a name to the path and then calls the handler, which therefore sees the new element
// included. The size check counts the joining dot and the final null: "charsets" plus "charset"
// needs 8 + 1 + 7 + 1 = 17 bytes. It must come before the writes, since the path lives in a fixed
// array.
int enter(XmlParser* p, const char* s, size_t n) {
  size_t used = static_cast<size_t>(p->attrend - p->attr);
  size_t add = n + (used ? 1 : 0);
  if (used + add + 1 > sizeof p->attr) {
    snprintf(p->errstr, sizeof p->errstr, "To deep XML");
    return 1;
  }
  if (used) *p->attrend++ = '.';
  memcpy(p->attrend, s, n);
  p->attrend += n;
  *p->attrend = 0;
  return p->enter ? p->enter(p, p->attr, static_cast<size_t>(p->attrend - p->attr)) : 0;
}

// Leaves the element `s` (null: the innermost one, as "/>" does).
int leave(XmlParser* p, const char* s, size_t n) {
  // Finds the innermost name by walking back to the last dot: for "charsets.charset.name" last
  // points to "name" and glen is 4. With one name left, last ends up at the start of the path.
  char* last = p->attrend;
  while (last > p->attr && last[-1] != '.') last--;
  size_t glen = static_cast<size_t>(p->attrend - last);
  if (s && (n != glen || memcmp(s, last, n) != 0)) {
    std::string got(s, n > 60 ? 60 : n), want(last, glen > 60 ? 60 : glen);
    // An empty name means nothing is open, so the closing tag has no partner at all.
    if (glen)
      set_error(p, "'</%s>' unexpected ('</%s>' wanted)", got.c_str(), want.c_str());
    else
      set_error(p, "'</%s>' unexpected (END-OF-INPUT wanted)", got.c_str());
    return 1;
  }
  // The handler runs before the path is cut, so it still sees the element being left; cs_leave
  // relies on this to recognise the collation.
  int rc = p->leave ? p->leave(p, p->attr, static_cast<size_t>(p->attrend - p->attr)) : 0;
  // Cutting at last - 1 removes the dot as well. The outermost name has no dot before it, so there
  // the path becomes empty.
  p->attrend = last > p->attr ? last - 1 : p->attr;
  *p->attrend = 0;
  return rc;
}

// One tag from its '<'.
int parse_tag(XmlParser* p) {
  Lex a;
  scan(p, &a);  // '<'
  scan(p, &a);
  if (a.term == T_ERROR) return 1;
  if (a.term == '/') {
    if (scan(p, &a) != T_IDENT) {
      if (a.term != T_ERROR) set_error(p, "1: %s unexpected (ident wanted)", lex_name(a.term));
      return 1;
    }
    if (leave(p, a.beg, static_cast<size_t>(a.end - a.beg))) return 1;
    scan(p, &a);
  } else {
    // Remembers that the tag began with "<?", because such a tag must also end with '?' and is
    // then left at once, having no closing tag: <?xml version="1.0"?> enters and leaves "xml" by
    // itself.
    bool question = false;
    if (a.term == '!' || a.term == '?') {
      question = a.term == '?';
      scan(p, &a);
      if (a.term != T_IDENT) {
        if (a.term != T_ERROR) set_error(p, "1: %s unexpected (ident wanted)", lex_name(a.term));
        return 1;
      }
    }
    if (a.term != T_IDENT) {
      if (a.term != T_ERROR) set_error(p, "3: %s unexpected (ident or '/' wanted)", lex_name(a.term));
      return 1;
    }
    if (enter(p, a.beg, static_cast<size_t>(a.end - a.beg))) return 1;
    scan(p, &a);
    // Each round needs one token of lookahead, b, to tell name=value from a bare word. In both
    // cases a must hold the next unread token when the round ends, since the checks after the loop
    // work on a.
    while (a.term == T_IDENT || a.term == T_STRING) {
      Lex b;
      scan(p, &b);
      if (a.term == T_IDENT && b.term == '=') {
        scan(p, &b);
        if (b.term != T_IDENT && b.term != T_STRING) {
          if (b.term != T_ERROR) set_error(p, "4: %s unexpected (ident or string wanted)", lex_name(b.term));
          return 1;
        }
        // An attribute is reported just like a child element, so <charset name="x"> and
        // <charset><name>x</name> both give the value "x" at "charsets.charset.name". The handlers
        // need no separate case for attributes.
        if (enter(p, a.beg, static_cast<size_t>(a.end - a.beg)) ||
            report_value(p, b.beg, static_cast<size_t>(b.end - b.beg)) || leave(p, nullptr, 0))
          return 1;
        scan(p, &a);
      } else {
        // A bare word or string is entered and left without a value. Token b was already read and
        // becomes the current one; scanning again here would lose it.
        if (enter(p, a.beg, static_cast<size_t>(a.end - a.beg)) || leave(p, nullptr, 0)) return 1;
        a = b;
      }
    }
    if (a.term == T_ERROR) return 1;
    // "/>" leaves the element opened by this same tag; without it the element stays on the path
    // until its closing tag.
    if (a.term == '/') {
      if (leave(p, nullptr, 0)) return 1;
      scan(p, &a);
    }
    if (question) {
      if (a.term != '?') {
        if (a.term != T_ERROR) set_error(p, "6: %s unexpected ('?' wanted)", lex_name(a.term));
        return 1;
      }
      if (leave(p, nullptr, 0)) return 1;
      scan(p, &a);
    }
  }
  if (a.term != '>') {
    if (a.term != T_ERROR) set_error(p, "5: %s unexpected ('>' wanted)", lex_name(a.term));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace csxml

// Clears the handlers and user data too, so it has to run before the setters.
void qv_xml_parser_create(XmlParser* p, int) {
  memset(p, 0, sizeof *p);
  p->attrend = p->attr;
}
// The parser owns no memory: the path and error text are arrays inside it, and the input belongs
// to the caller.
void qv_xml_parser_free(XmlParser*) {}
void qv_xml_set_enter_handler(XmlParser* p, XmlPathFn fn) { p->enter = fn; }
void qv_xml_set_value_handler(XmlParser* p, XmlPathFn fn) { p->value = fn; }
void qv_xml_set_leave_handler(XmlParser* p, XmlPathFn fn) { p->leave = fn; }
void qv_xml_set_user_data(XmlParser* p, void* data) { p->user_data = data; }
const char* qv_xml_error_string(const XmlParser* p) { return p->errstr; }

// Counts from the cursor, which rests where scanning stopped; this can be a token past the one
// that was refused.
size_t qv_xml_error_pos(const XmlParser* p) {
  const char* s = p->cur;
  while (s > p->beg && s[-1] != '\n') s--;
  return static_cast<size_t>(p->cur - s);
}
size_t qv_xml_error_lineno(const XmlParser* p) {
  size_t n = 0;
  for (const char* s = p->beg; s < p->cur; s++) n += *s == '\n';
  return n;
}

int qv_xml_parse(XmlParser* p, const char* text, size_t length) {
  p->beg = p->cur = text;
  p->end = text + length;
  // The path and error are reset for each run while handlers and user data stay, so one parser can
  // read several texts.
  p->attrend = p->attr;
  p->attr[0] = 0;
  p->errstr[0] = 0;
  while (p->cur < p->end) {
    if (*p->cur == '<') {
      if (csxml::parse_tag(p)) return 1;
      continue;
    }
    const char* e = static_cast<const char*>(memchr(p->cur, '<', static_cast<size_t>(p->end - p->cur)));
    if (!e) e = p->end;
    const char* s = p->cur;
    const char* t = e;
    while (s < t && csxml::space(*s)) s++;
    while (t > s && csxml::space(t[-1])) t--;
    // The cursor moves on before the handler runs, so an error from a value handler is located at
    // the '<' after the text, not at the text itself. Blank text between tags is not reported.
    p->cur = e;
    if (s < t && csxml::report_value(p, s, static_cast<size_t>(t - s))) return 1;
  }
  return 0;
}

// ---- the charset handlers ------------------------------------------------------------

namespace csxml {
namespace {

constexpr size_t NAME_MAX_LEN = 31, COMMENT_MAX_LEN = 63, TAILORING_LEN = 128, RULE_VALUE_MAX = 15;

// The pointers in cs lead into the arrays of this same record. A table or name the text did not
// give stays null in cs, which lets the callback tell absent from present.
struct Stage {
  CharSet cs;
  char csname[NAME_MAX_LEN + 1];
  char name[NAME_MAX_LEN + 1];
  char comment[COMMENT_MAX_LEN + 1];
  uint8_t ctype[257];
  uint8_t to_upper[256];
  uint8_t to_lower[256];
  uint8_t sort_order[256];
  uint16_t to_uni[256];
  char tailoring[TAILORING_LEN];
  size_t tailoring_length;
  CharsetLoader* loader;
};

enum Action {
  A_NONE, A_CHARSET, A_PRIMARY_ID, A_BINARY_ID, A_NAME, A_DESCRIPTION, A_CTYPE, A_UPPER, A_LOWER,
  A_UNICODE, A_COLLATION, A_COLL_NAME, A_COLL_ID, A_FLAG, A_ORDER_MAP, A_RESET, A_P, A_S, A_T
};

struct PathAction {
  const char* path;
  Action action;
};

constexpr PathAction actions[] = {
    {"xml", A_NONE},
    {"xml.version", A_NONE},
    {"xml.encoding", A_NONE},
    {"charsets", A_NONE},
    {"charsets.max-id", A_NONE},
    {"charsets.charset", A_CHARSET},
    {"charsets.charset.primary-id", A_PRIMARY_ID},
    {"charsets.charset.binary-id", A_BINARY_ID},
    {"charsets.charset.name", A_NAME},
    {"charsets.charset.family", A_NONE},
    {"charsets.charset.alias", A_NONE},
    {"charsets.charset.description", A_DESCRIPTION},
    {"charsets.charset.ctype", A_NONE},
    {"charsets.charset.ctype.map", A_CTYPE},
    {"charsets.charset.upper", A_NONE},
    {"charsets.charset.upper.map", A_UPPER},
    {"charsets.charset.lower", A_NONE},
    {"charsets.charset.lower.map", A_LOWER},
    {"charsets.charset.unicode", A_NONE},
    {"charsets.charset.unicode.map", A_UNICODE},
    {"charsets.charset.collation", A_COLLATION},
    {"charsets.charset.collation.name", A_COLL_NAME},
    {"charsets.charset.collation.id", A_COLL_ID},
    {"charsets.charset.collation.order", A_NONE},
    {"charsets.charset.collation.flag", A_FLAG},
    {"charsets.charset.collation.map", A_ORDER_MAP},
    {"charsets.charset.collation.rules", A_NONE},
    {"charsets.charset.collation.rules.reset", A_RESET},
    {"charsets.charset.collation.rules.p", A_P},
    {"charsets.charset.collation.rules.s", A_S},
    {"charsets.charset.collation.rules.t", A_T},
};

// Both length and bytes must match, so "charsets.charset" is not taken for a longer path that
// begins with it. Unlisted paths give A_NONE, so unknown elements are skipped without an error.
Action action_of(const char* path, size_t n) {
  for (const PathAction& a : actions)
    if (strlen(a.path) == n && memcmp(a.path, path, n) == 0) return a.action;
  return A_NONE;
}

Stage* stage_of(XmlParser* p) { return static_cast<Stage*>(p->user_data); }

// The limit excludes the final null, so out must have max + 1 bytes. Too long a name is refused,
// not cut.
int copy_name(XmlParser* p, char* out, size_t max, const char* s, size_t n, const char* what) {
  if (n > max) {
    snprintf(p->errstr, sizeof p->errstr, "%s longer than %zu bytes", what, max);
    return 1;
  }
  memcpy(out, s, n);
  out[n] = 0;
  return 0;
}

// Hexadecimal values separated by white space into a table of `size`
// entries; more values than that is an error, fewer fill what they give.
template <typename T>
int read_map(XmlParser* p, T* out, size_t size, const char* s, size_t n) {
  std::string text(s, n);
  const char* c = text.c_str();
  size_t i = 0;
  for (;;) {
    while (*c && space(*c)) c++;
    if (!*c) return 0;
    // Checked only once another value is seen, so exactly size values with trailing blanks still
    // pass.
    if (i == size) {
      snprintf(p->errstr, sizeof p->errstr, "more than %zu map values", size);
      return 1;
    }
    char* e = nullptr;
    // Base 16 also accepts a "0x" prefix: "41 0x42" gives 65 and 66. When no digit is found e
    // stays at c, and without the check below the loop would never advance.
    unsigned long v = strtoul(c, &e, 16);
    if (e == c) {
      snprintf(p->errstr, sizeof p->errstr, "bad map value");
      return 1;
    }
    out[i++] = static_cast<T>(v);
    c = e;
  }
}

// The copy supplies the null that strtol needs, as the slice has none. Reading stops at the first
// non-digit, and text without a leading number gives 0.
long read_decimal(const char* s, size_t n) {
  std::string text(s, n);
  return strtol(text.c_str(), nullptr, 10);
}

void add_rule(Stage* st, const char* word, const char* s, size_t n) {
  // The longest rule is 20 bytes: a space, "<<<", a space and 15 value bytes. At length 107 it
  // ends at 127 and the null takes the last of the 128 bytes; from 108 on nothing more is added.
  if (st->tailoring_length + 20 >= TAILORING_LEN) return;  // further rules are dropped
  if (n > RULE_VALUE_MAX) n = RULE_VALUE_MAX;
  std::string value(s, n);
  // Rules are chained in document order: a reset "a" followed by a p "b" gives " & a < b".
  int w = snprintf(st->tailoring + st->tailoring_length, TAILORING_LEN - st->tailoring_length, " %s %s", word,
                   value.c_str());
  if (w > 0) st->tailoring_length = std::min(TAILORING_LEN - 1, st->tailoring_length + static_cast<size_t>(w));
  st->cs.tailoring = st->tailoring;
}

int cs_enter(XmlParser* p, const char* path, size_t n) {
  Stage* st = stage_of(p);
  switch (action_of(path, n)) {
    case A_CHARSET: {
      // The loader pointer lives in the record being cleared, so it is saved across the memset;
      // cs_leave could not reach the callback otherwise. Clearing keeps one charset's tables out
      // of the next.
      CharsetLoader* loader = st->loader;
      memset(st, 0, sizeof *st);
      st->loader = loader;
      break;
    }
    case A_COLLATION:
      // Each collation starts from the charset's tables alone: a second
      // collation does not inherit the first one's name, flags or order.
      st->cs.collate_name = nullptr;
      st->cs.number = 0;
      st->cs.state = 0;
      st->cs.sort_order = nullptr;
      st->cs.tailoring = nullptr;
      st->tailoring_length = 0;
      st->tailoring[0] = 0;
      break;
    default:
      break;
  }
  return 0;
}

int cs_value(XmlParser* p, const char* s, size_t n) {
  Stage* st = stage_of(p);
  CharSet& cs = st->cs;
  // A value handler receives only the text, so the element is looked up from the parser's current
  // path.
  switch (action_of(p->attr, static_cast<size_t>(p->attrend - p->attr))) {
    case A_PRIMARY_ID: cs.registry_id = static_cast<uint32_t>(read_decimal(s, n)); return 0;
    case A_BINARY_ID: cs.binary_number = static_cast<uint32_t>(read_decimal(s, n)); return 0;
    case A_NAME:
      if (copy_name(p, st->csname, NAME_MAX_LEN, s, n, "charset name")) return 1;
      cs.charset_name = st->csname;
      return 0;
    case A_DESCRIPTION:
      if (copy_name(p, st->comment, COMMENT_MAX_LEN, s, n, "description")) return 1;
      cs.comment = st->comment;
      return 0;
    case A_CTYPE:
      // The pointer is set before the table is filled. A bad map stops the parse, so a half-read
      // table never reaches the callback.
      cs.ctype = st->ctype;
      return read_map(p, st->ctype, 257, s, n);
    case A_UPPER:
      cs.to_upper = st->to_upper;
      return read_map(p, st->to_upper, 256, s, n);
    case A_LOWER:
      cs.to_lower = st->to_lower;
      return read_map(p, st->to_lower, 256, s, n);
    case A_UNICODE:
      cs.to_uni = st->to_uni;
      return read_map(p, st->to_uni, 256, s, n);
    case A_COLL_NAME:
      if (copy_name(p, st->name, NAME_MAX_LEN, s, n, "collation name")) return 1;
      cs.collate_name = st->name;
      return 0;
    case A_COLL_ID: cs.number = static_cast<uint32_t>(read_decimal(s, n)); return 0;
    case A_FLAG: {
      std::string w(s, n);
      // Flags are or-ed in, so repeated flag elements add up. Unknown words are ignored.
      if (w == "primary") cs.state |= CS_PRIMARY;
      else if (w == "binary") cs.state |= CS_BINSORT;
      else if (w == "compiled") cs.state |= 0x01;
      return 0;
    }
    case A_ORDER_MAP:
      cs.sort_order = st->sort_order;
      return read_map(p, st->sort_order, 256, s, n);
    case A_RESET: add_rule(st, "&", s, n); return 0;
    case A_P: add_rule(st, "<", s, n); return 0;
    case A_S: add_rule(st, "<<", s, n); return 0;
    case A_T: add_rule(st, "<<<", s, n); return 0;
    default: return 0;
  }
}

int cs_leave(XmlParser* p, const char* path, size_t n) {
  Stage* st = stage_of(p);
  // The collation is handed over at its end, when its name, id, flags, map and rules have been
  // read. Charset tables that follow it in the text come too late for it.
  if (action_of(path, n) != A_COLLATION) return 0;
  CharsetLoader* l = st->loader;
  if (l && l->add_collation && l->add_collation(&st->cs, l->arg)) {
    snprintf(p->errstr, sizeof p->errstr, "collation %s refused", st->cs.collate_name ? st->cs.collate_name : "");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace csxml

int qv_parse_charset_xml(const char* text, size_t length, CharsetLoader* loader) {
  XmlParser p;
  auto* st = new csxml::Stage{};
  st->loader = loader;
  qv_xml_parser_create(&p, 0);
  qv_xml_set_enter_handler(&p, csxml::cs_enter);
  qv_xml_set_value_handler(&p, csxml::cs_value);
  qv_xml_set_leave_handler(&p, csxml::cs_leave);
  qv_xml_set_user_data(&p, st);
  int rc = qv_xml_parse(&p, text, length);
  // A null loader is allowed: the text is still parsed, but no collation is handed out and no
  // error text is kept.
  if (rc && loader)
    snprintf(loader->error, sizeof loader->error, "%s at line %zu pos %zu", qv_xml_error_string(&p),
             qv_xml_error_lineno(&p), qv_xml_error_pos(&p));
  qv_xml_parser_free(&p);
  // The CharSet given to the callback points into this record, so anything the callback wants to
  // keep beyond the load must be copied.
  delete st;
  return rc ? 1 : 0;
}
