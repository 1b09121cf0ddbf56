// The header filter of a poll (see modi_filter.h).
#include "pl/builtin/modi_filter.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"

namespace modi_filter {

constexpr int kMaxDepth = 600;  // about 100 levels of parentheses

// The operator fixes the layout of a node's kids: none for LIT and COL, one for NEG, NOT and
// IS_NULL, two for the other operators except IN, whose first kid is the tested item and whose
// rest are the list.
enum class Op : uint8_t { LIT, COL, NEG, ADD, SUB, MUL, DIV, MOD, EQ, NE, LT, LE, GT, GE, IS_NULL, AND, OR, NOT, IN };
enum class Kind : uint8_t { ANY, NUM, BOOL };  // ANY: the NULL literal

// A default Val is NULL, so eval writes Val{} for "unknown".
struct Val {
  bool null = true;
  int64_t n = 0;  // numbers; booleans as 0 and 1
};

// The position in this list is the number kept in a COL node and switched on in column(), so both
// must keep the same order. The search in primary uses the length 10 directly.
const char* const kFilterCols[] = {"TRAN_ID", "ACTION", "PARTI_NO", "SRC_NID", "DB_ID",
                             "DILIVER_TIME", "COMMIT_TIME", "FNO", "FPOS", "OBJ_ID"};

// Widens a header field to a signed 64-bit number. The casts set width and sign explicitly: a
// parti byte of 0xFF is compared as -1, not as 255.
int64_t column(const ModiItemHead& h, int c) {
  switch (c) {
    case 0: return static_cast<int64_t>(h.trans_id);
    case 1: return static_cast<int8_t>(h.action);
    case 2: return static_cast<int8_t>(h.parti);
    case 3: return static_cast<int16_t>(h.src_node);
    case 4: return h.db_id;
    case 5: return h.cap_time;
    case 6: return h.commit_time;
    case 7: return static_cast<int32_t>(h.file_no);
    case 8: return h.file_off;
    default: return h.obj_id;
  }
}

}  // namespace modi_filter

using namespace modi_filter;

// A node owns its subtree through kids. op and kind have no default, so nodes are built with make;
// lit has meaning for LIT and col for COL.
struct ModiFilterNode {
  Op op;
  Kind kind;
  Val lit;
  int col = 0;
  std::vector<std::unique_ptr<ModiFilterNode>> kids;
};

namespace {

using Node = std::unique_ptr<ModiFilterNode>;

Node make(Op op, Kind kind) {
  Node n = std::make_unique<ModiFilterNode>();
  n->op = op;
  n->kind = kind;
  return n;
}

// The NULL literal is accepted where a number or a boolean is wanted.
bool fits(Kind k, Kind want) { return k == Kind::ANY || k == want; }

// Recursive descent with one method per precedence level, loosest first: disj, conj, negation,
// compare, sum, product, unary, primary. The read position s_ is the only state. Kinds are checked
// while the tree is built, so eval does not check them again.
class Parser {
 public:
  explicit Parser(const char* s) : s_(s) {}
  Node parse() {
    Node n = disj(0);
    skip();
    if (*s_) qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, token().c_str());
    if (!fits(n->kind, Kind::BOOL)) qv_raise(ERR_ERROR, err::MUST_BOOL);
    return n;
  }

 private:
  void skip() {
    while (isspace(static_cast<unsigned char>(*s_))) s_++;
  }
  // Returns the next word or single character without consuming it. Leading blanks are skipped, so
  // s_ then stands at its first character; primary relies on that when it advances by the token's
  // size.
  std::string token() {
    skip();
    const char* p = s_;
    if (isalnum(static_cast<unsigned char>(*p)) || *p == '_')
      while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') p++;
    else if (*p)
      p++;
    return std::string(s_, static_cast<size_t>(p - s_));
  }
  // The next word when it is w (case folded), consumed.
  bool word(const char* w) {
    skip();
    size_t n = strlen(w);
    // w must be in upper case. A terminator in the text is a mismatch, so the loop does not run
    // past the end.
    for (size_t i = 0; i < n; i++)
      if (toupper(static_cast<unsigned char>(s_[i])) != w[i]) return false;
    // The word has to end here, otherwise "ORDER" would be taken for OR.
    if (isalnum(static_cast<unsigned char>(s_[n])) || s_[n] == '_') return false;
    s_ += n;
    return true;
  }
  bool sym(const char* t) {
    skip();
    size_t n = strlen(t);
    if (strncmp(s_, t, n) != 0) return false;
    s_ += n;
    return true;
  }
  void expect(const char* t) {
    if (!sym(t)) qv_raise(ERR_ERROR, err::SYNTAX_EXPECTED, t);
  }
  // Bounds the parser's recursion. A pair of parentheses passes eight methods and adds 8 to the
  // depth, so 74 nested pairs still parse and the 75th raises.
  void deeper(int d) {
    if (d > kMaxDepth) qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, token().c_str());
  }
  static void need(const Node& n, Kind k) {
    if (!fits(n->kind, k)) qv_raise(ERR_ERROR, err::MUST_BOOL);
  }
  Node binary(Op op, Kind kind, Node a, Node b) {
    Node n = make(op, kind);
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return n;
  }

  // Operands are checked only once an OR follows. A lone operand keeps its kind, which is what
  // lets primary use this method for a bracketed number as in "(FNO + 1) * 2".
  Node disj(int d) {
    deeper(d);
    Node a = conj(d + 1);
    while (word("OR")) {
      Node b = conj(d + 1);
      need(a, Kind::BOOL);
      need(b, Kind::BOOL);
      a = binary(Op::OR, Kind::BOOL, std::move(a), std::move(b));
    }
    return a;
  }
  Node conj(int d) {
    Node a = negation(d + 1);
    while (word("AND")) {
      Node b = negation(d + 1);
      need(a, Kind::BOOL);
      need(b, Kind::BOOL);
      a = binary(Op::AND, Kind::BOOL, std::move(a), std::move(b));
    }
    return a;
  }
  // NOT binds looser than a comparison: "NOT FNO = 3" negates the whole comparison.
  Node negation(int d) {
    deeper(d);
    if (word("NOT")) {
      Node a = negation(d + 1);
      need(a, Kind::BOOL);
      return negate(std::move(a));
    }
    return compare(d + 1);
  }
  Node negate(Node n) {
    Node m = make(Op::NOT, Kind::BOOL);
    m->kids.push_back(std::move(n));
    return m;
  }
  // Takes one comparison and does not chain: in "1 < 2 < 3" the second "<" is left over and parse
  // raises.
  Node compare(int d) {
    Node a = sum(d + 1);
    // The two-character signs come first because sym matches prefixes; otherwise "<=" would be
    // read as "<" and the "=" would break the next operand.
    static const struct {
      const char* t;
      Op op;
    } ops[] = {{"<=", Op::LE}, {">=", Op::GE}, {"<>", Op::NE}, {"!=", Op::NE},
               {"=", Op::EQ},  {"<", Op::LT},  {">", Op::GT}};
    for (const auto& o : ops)
      if (sym(o.t)) {
        Node b = sum(d + 1);
        need(a, Kind::NUM);
        need(b, Kind::NUM);
        return binary(o.op, Kind::BOOL, std::move(a), std::move(b));
      }
    if (word("IS")) {
      bool no = word("NOT");
      if (!word("NULL")) qv_raise(ERR_ERROR, err::SYNTAX_EXPECTED, "NULL");
      Node n = make(Op::IS_NULL, Kind::BOOL);
      n->kids.push_back(std::move(a));
      return no ? negate(std::move(n)) : std::move(n);
    }
    // A NOT may be consumed here before it is known whether BETWEEN or IN follows. If neither
    // does, the position is put back so that the caller sees the NOT.
    const char* back = s_;
    bool no = word("NOT");
    if (word("BETWEEN")) {
      // The bounds are read with sum, which stops before AND, so the first AND belongs to BETWEEN
      // and a later one to conj.
      Node lo = sum(d + 1);
      if (!word("AND")) qv_raise(ERR_ERROR, err::SYNTAX_EXPECTED, "AND");
      Node hi = sum(d + 1);
      need(a, Kind::NUM);
      need(lo, Kind::NUM);
      need(hi, Kind::NUM);
      // a >= lo AND a <= hi, with a read twice from the same item
      Node a2 = clone(*a);
      Node n = binary(Op::AND, Kind::BOOL, binary(Op::GE, Kind::BOOL, std::move(a), std::move(lo)),
                      binary(Op::LE, Kind::BOOL, std::move(a2), std::move(hi)));
      return no ? negate(std::move(n)) : std::move(n);
    }
    if (word("IN")) {
      need(a, Kind::NUM);
      expect("(");
      Node n = make(Op::IN, Kind::BOOL);
      n->kids.push_back(std::move(a));
      do {
        Node v = sum(d + 1);
        need(v, Kind::NUM);
        n->kids.push_back(std::move(v));
      } while (sym(","));
      expect(")");
      return no ? negate(std::move(n)) : std::move(n);
    }
    s_ = back;
    return a;
  }
  // Copies the whole subtree, since a node has a single owner and cannot hang under two parents.
  static Node clone(const ModiFilterNode& n) {
    Node c = make(n.op, n.kind);
    c->lit = n.lit;
    c->col = n.col;
    for (const auto& k : n.kids) c->kids.push_back(clone(*k));
    return c;
  }
  // Builds to the left, so "10 - 3 - 2" is (10 - 3) - 2 = 5; product does the same.
  Node sum(int d) {
    deeper(d);
    Node a = product(d + 1);
    for (;;) {
      Op op;
      if (sym("+")) op = Op::ADD;
      else if (sym("-")) op = Op::SUB;
      else return a;
      Node b = product(d + 1);
      need(a, Kind::NUM);
      need(b, Kind::NUM);
      a = binary(op, Kind::NUM, std::move(a), std::move(b));
    }
  }
  Node product(int d) {
    Node a = unary(d + 1);
    for (;;) {
      Op op;
      if (sym("*")) op = Op::MUL;
      else if (sym("/")) op = Op::DIV;
      else if (sym("%")) op = Op::MOD;
      else return a;
      Node b = unary(d + 1);
      need(a, Kind::NUM);
      need(b, Kind::NUM);
      a = binary(op, Kind::NUM, std::move(a), std::move(b));
    }
  }
  Node unary(int d) {
    deeper(d);
    if (sym("-")) {
      Node a = unary(d + 1);
      need(a, Kind::NUM);
      Node n = make(Op::NEG, Kind::NUM);
      n->kids.push_back(std::move(a));
      return n;
    }
    if (sym("+")) return unary(d + 1);
    return primary(d + 1);
  }
  Node primary(int d) {
    skip();
    if (sym("(")) {
      Node n = disj(d + 1);
      expect(")");
      return n;
    }
    if (isdigit(static_cast<unsigned char>(*s_))) {
      uint64_t v = 0;
      while (isdigit(static_cast<unsigned char>(*s_))) {
        uint64_t next = v * 10 + static_cast<uint64_t>(*s_ - '0');
        // The first test catches a product that would wrap in 64 unsigned bits, the second a
        // result beyond INT64_MAX. 9223372036854775807 is accepted and 9223372036854775808 is not,
        // even behind a minus sign, because the sign is a separate node.
        if (v > (UINT64_MAX - 9) / 10 || next > static_cast<uint64_t>(INT64_MAX))
          qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, token().c_str());
        v = next;
        s_++;
      }
      // Only whole numbers are literals: "12abc" and "1.5" raise here.
      if (isalpha(static_cast<unsigned char>(*s_)) || *s_ == '_' || *s_ == '.')
        qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, token().c_str());
      Node n = make(Op::LIT, Kind::NUM);
      n->lit = Val{false, static_cast<int64_t>(v)};
      return n;
    }
    if (word("NULL")) return make(Op::LIT, Kind::ANY);
    bool yes = word("TRUE");
    if (yes || word("FALSE")) {
      Node n = make(Op::LIT, Kind::BOOL);
      n->lit = Val{false, yes ? 1 : 0};
      return n;
    }
    std::string t = token();
    if (t.empty()) qv_raise(ERR_ERROR, err::SYNTAX_MISSING, "expression");
    if (isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_') {
      std::string up = t;
      for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      for (int i = 0; i < 10; i++)
        if (up == kFilterCols[i]) {
          s_ += t.size();
          skip();
          if (*s_ == '(' || *s_ == '.') qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, token().c_str());
          Node n = make(Op::COL, Kind::NUM);
          n->col = i;
          return n;
        }
      skip();
      // Looks past the word without moving s_, to choose the error: "FOO = 1" reports an unknown
      // field, "FOO(1)" a syntax error.
      const char* after = s_ + t.size();
      while (isspace(static_cast<unsigned char>(*after))) after++;
      static const char* const kWords[] = {"SELECT", "FROM", "WHERE", "UNION", "EXISTS", "CASE", "WITH", "ORDER",
                                           "GROUP", "HAVING", "LIKE", "ANY", "ALL", "SOME", "INTERSECT", "EXCEPT"};
      bool keyword = false;
      for (const char* w : kWords) keyword |= up == w;
      if (keyword || *after == '(' || *after == '.') qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, t.c_str());
      qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, t.c_str());
    }
    qv_raise(ERR_ERROR, err::SYNTAX_UNEXPECTED, t.c_str());
  }

  const char* s_;
};

// Walks the tree with three-valued logic, a null Val being "unknown".
Val eval(const ModiFilterNode& n, const ModiItemHead& h) {
  auto k = [&](size_t i) { return eval(*n.kids[i], h); };
  auto num = [](int64_t v) { return Val{false, v}; };
  switch (n.op) {
    case Op::LIT: return n.lit;
    case Op::COL: return num(column(h, n.col));
    case Op::NEG: {
      Val a = k(0);
      if (a.null) return a;
      return num(static_cast<int64_t>(0ULL - static_cast<uint64_t>(a.n)));
    }
    case Op::ADD: case Op::SUB: case Op::MUL: case Op::DIV: case Op::MOD: {
      Val a = k(0), b = k(1);
      if (a.null || b.null) return Val{};
      // Arithmetic is done unsigned so that overflow wraps; signed overflow would be undefined.
      auto ua = static_cast<uint64_t>(a.n), ub = static_cast<uint64_t>(b.n);
      if (n.op == Op::ADD) return num(static_cast<int64_t>(ua + ub));
      if (n.op == Op::SUB) return num(static_cast<int64_t>(ua - ub));
      if (n.op == Op::MUL) return num(static_cast<int64_t>(ua * ub));
      // Division by zero and INT64_MIN by -1, which the processor may trap, give NULL instead.
      if (b.n == 0 || (a.n == INT64_MIN && b.n == -1)) return Val{};
      return num(n.op == Op::DIV ? a.n / b.n : a.n % b.n);
    }
    case Op::EQ: case Op::NE: case Op::LT: case Op::LE: case Op::GT: case Op::GE: {
      Val a = k(0), b = k(1);
      if (a.null || b.null) return Val{};
      bool r = n.op == Op::EQ ? a.n == b.n : n.op == Op::NE ? a.n != b.n : n.op == Op::LT ? a.n < b.n
               : n.op == Op::LE ? a.n <= b.n : n.op == Op::GT ? a.n > b.n : a.n >= b.n;
      return num(r);
    }
    case Op::IS_NULL: return num(k(0).null);
    case Op::NOT: {
      Val a = k(0);
      return a.null ? a : num(!a.n);
    }
    // A false side decides even against NULL: NULL AND FALSE is 0, NULL AND TRUE stays NULL. OR
    // mirrors this with true.
    case Op::AND: {
      Val a = k(0);
      if (!a.null && !a.n) return num(0);
      Val b = k(1);
      if (!b.null && !b.n) return num(0);
      return a.null || b.null ? Val{} : num(1);
    }
    case Op::OR: {
      Val a = k(0);
      if (!a.null && a.n) return num(1);
      Val b = k(1);
      if (!b.null && b.n) return num(1);
      return a.null || b.null ? Val{} : num(0);
    }
    // A match wins over a NULL in the list: 3 IN (NULL, 3) is 1, but 3 IN (1, NULL) is NULL, and
    // so is its negation.
    case Op::IN: {
      Val a = k(0);
      if (a.null) return a;
      bool saw_null = false;
      for (size_t i = 1; i < n.kids.size(); i++) {
        Val v = k(i);
        if (v.null) saw_null = true;
        else if (v.n == a.n) return num(1);
      }
      return saw_null ? Val{} : num(0);
    }
  }
  return Val{};
}

}  // namespace

// The text is parsed once, so errors in it are raised from the constructor. The nodes keep no
// pointer into the text.
ModiFilter::ModiFilter(const char* text) : root_(Parser(text ? text : "").parse()) {}

// Defined here because destroying the tree needs the complete ModiFilterNode.
ModiFilter::~ModiFilter() = default;

bool ModiFilter::pass(const ModiItemHead& h) const {
  Val v = eval(*root_, h);
  // An unknown result rejects the item, as in a WHERE clause.
  return !v.null && v.n > 0;
}
