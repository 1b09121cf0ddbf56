/*
 * Turns server replies into a record of what the client may rely on, and holds rows read back
 * later against it. ask() folds the messages of one reply into an Answer, record() files its
 * outcome under the row keys, and ledger_faults() compares the ledger with the keys that keys_of()
 * takes from a query's answer. The caller owns the Ledger, and nothing is kept between calls.
 * copies_faults() stands apart and compares the copies of a store with each other.
 */
#include "tests/support/ledger.h"

#include <cctype>
#include <cstdlib>

#include "net/wire_msg.h"

namespace qvtest {

namespace {

// "[E<digits>]": the text of a numbered error.
bool numbered(const std::string& text) {
  // The shortest text that can pass is four characters long, such as "[E1]".
  if (text.size() < 4 || text.compare(0, 2, "[E") != 0) return false;
  size_t at = 2;
  while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) at++;
  // At least one digit is required, so "[Ex]" fails; the bounds test turns down "[E12", where the
  // digits run to the end of the text.
  return at > 2 && at < text.size() && text[at] == ']';
}

}  // namespace

Answer ask(const WireClient& c, const std::string& sql) {
  Answer a;
  c.put(request(sql));
  bool ended = false, refused = false;
  for (const WireMsg& m : read_reply(c)) {
    if (m.tag == 'K') ended = true;
    // The first error is kept; a later one in the same reply does not replace it.
    if (m.tag == 'E' && !refused) refused = true, a.error = m.text;
    if (m.tag != 'R') continue;
    std::string row;
    for (const auto& v : m.values) row += (row.empty() ? "" : ",") + v.value_or("NULL");
    a.rows.push_back(row);
  }
  // An error whose end did not come is still the server's answer; one
  // without a number, or no end at all, tells nothing of the commit.
  if (refused && numbered(a.error)) a.outcome = Outcome::failed;
  else if (ended && !refused) a.outcome = Outcome::committed;
  else a.outcome = Outcome::unknown;
  if (!refused && !ended) a.error = "(the connection ended before the answer)";
  return a;
}

void record(Ledger& l, const std::vector<int>& keys, const Answer& a) {
  for (int k : keys) {
    auto [it, fresh] = l.rows.emplace(k, a.outcome);
    // emplace leaves an existing entry alone. A key that failed and then committed ends as
    // committed, while one that committed and then failed on a second write stays committed.
    if (!fresh && it->second == Outcome::failed) it->second = a.outcome;
  }
  if (a.outcome != Outcome::committed && l.first_error.empty()) l.first_error = a.error;
}

void record(Ledger& l, int key, const Answer& a) { record(l, std::vector<int>{key}, a); }

LedgerCounts counts(const Ledger& l) {
  LedgerCounts n;
  for (const auto& [k, o] : l.rows) {
    if (o == Outcome::committed) n.committed++;
    else if (o == Outcome::failed) n.failed++;
    else n.unknown++;
  }
  return n;
}

std::string ledger_faults(const Ledger& l, const std::vector<int>& seen, int* lost, size_t max_lines) {
  std::map<int, int> times;
  for (int k : seen) times[k]++;
  std::string out;
  size_t lines = 0;
  auto fault = [&](const std::string& line) {
    // Faults past the limit are still counted: 25 faults with max_lines 20 give 20 lines and then
    // "5 more".
    if (lines++ < max_lines) out += line + "\n";
  };
  int missing = 0;
  for (const auto& [k, o] : l.rows) {
    auto it = times.find(k);
    int n = it == times.end() ? 0 : it->second;
    if (o == Outcome::committed && n != 1) {
      if (n == 0) missing++;
      fault("committed row " + std::to_string(k) + " read " + std::to_string(n) + " times");
    } else if (o == Outcome::failed && n != 0) {
      fault("failed row " + std::to_string(k) + " read " + std::to_string(n) + " times");
    } else if (o == Outcome::unknown && n > 1) {
      fault("row " + std::to_string(k) + " of unknown outcome read " + std::to_string(n) + " times");
    }
  }
  // The pass above starts from the ledger and cannot see keys that are missing from it, so this
  // one starts from the keys read.
  for (const auto& [k, n] : times)
    if (!l.rows.count(k)) fault("row " + std::to_string(k) + " read " + std::to_string(n) + " times, never sent");
  if (lines > max_lines) out += std::to_string(lines - max_lines) + " more\n";
  if (lost) *lost = missing;
  if (!out.empty() && !l.first_error.empty()) out += "first error: " + l.first_error + "\n";
  return out;
}

std::vector<int> keys_of(const Answer& a) {
  std::vector<int> keys;
  keys.reserve(a.rows.size());
  for (const std::string& r : a.rows) keys.push_back(atoi(r.c_str()));
  return keys;
}

std::string copies_faults(const std::vector<CopyState>& copies) {
  std::string out;
  // front() is used only inside the loop, so an empty list gives "" without touching it.
  for (const CopyState& c : copies)
    if (c.content != copies.front().content)
      out += "copy on node " + std::to_string(c.node) + " (" + c.state + ") holds " + c.content + ", node " +
             std::to_string(copies.front().node) + " (" + copies.front().state + ") " + copies.front().content + "\n";
  return out;
}

}  // namespace qvtest
