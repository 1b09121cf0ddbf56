// Vocabulary compiler and loader. The .VOC layout (integers little-endian,
// nothing aligned): the string items "QovaDBMS Vocable File 1.0", "Vocables"
// and "MB" (each 'S', u32 length, bytes), u32 W words, u32 T bytes, the T
// word bytes, W u16 lengths, the string item "Jump Table", u32 E edges, E u32
// edges (child << 8 | byte), u32 N nodes, N pairs (u32 word index, all ones
// for none; u32 edge count). Nodes are numbered breadth first, children in
// byte order; a node's edges follow those of the nodes before it.
#include "storage/ft_voc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "server/err_no.h"
#include "server/error.h"
#include "server/whole_file.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"

const char* g_voc_dir = "./QVOCA";

namespace {

constexpr char kMagic[] = "QovaDBMS Vocable File 1.0";

std::mutex g_voc_mu;  // the cache list
std::vector<std::unique_ptr<VocableTable>>& voc_cache() {
  static std::vector<std::unique_ptr<VocableTable>> v;
  return v;
}

bool ascii_case_equal(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string voc_path(const char* name, const char* ext) {
  std::string p = g_voc_dir;
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  return p + name + ext;
}

void put_u32(std::string& out, uint32_t v) {
  char b[4];
  memcpy(b, &v, 4);
  out.append(b, 4);
}
void put_item(std::string& out, const char* s) {
  out += 'S';
  put_u32(out, static_cast<uint32_t>(strlen(s)));
  out += s;
}

bool is_sep(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

// Reads the image front to back; every count is checked against what is left.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool u32(uint32_t& v) {
    if (left < 4) return false;
    memcpy(&v, p, 4);
    p += 4;
    left -= 4;
    return true;
  }
  bool take(size_t n, const uint8_t*& at) {
    if (left < n) return false;
    at = p;
    p += n;
    left -= n;
    return true;
  }
  // A string item equal to want.
  bool item(const char* want) {
    const uint8_t* at;
    uint32_t n;
    if (!take(1, at) || *at != 'S' || !u32(n) || n != strlen(want) || !take(n, at)) return false;
    return memcmp(at, want, n) == 0;
  }
};

}  // namespace

int voc_read_image(const std::string& img, VocableTable& t) {
  Reader r{reinterpret_cast<const uint8_t*>(img.data()), img.size()};
  if (!r.item(kMagic) || !r.item("Vocables") || !r.item("MB")) return err::VOC_FORMAT;
  uint32_t W, T, E, N;
  const uint8_t* at;
  if (!r.u32(W) || !r.u32(T) || !r.take(T, at)) return err::VOC_FORMAT;
  t.bytes.assign(at, at + T);
  t.bytes.push_back(0);
  t.bytes.push_back(0);
  if (W > r.left / 2 || !r.take(2 * size_t{W}, at)) return err::VOC_FORMAT;
  t.word_at.resize(W);
  t.word_len.resize(W);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < W; i++) {
    uint16_t len;
    memcpy(&len, at + 2 * i, 2);
    t.word_at[i] = static_cast<uint32_t>(sum);
    t.word_len[i] = len;
    sum += len;
  }
  if (sum != T) return err::VOC_FORMAT;
  if (!r.item("Jump Table") || !r.u32(E) || E > r.left / 4 || !r.take(4 * size_t{E}, at)) return err::VOC_FORMAT;
  t.edges.resize(E);
  memcpy(t.edges.data(), at, 4 * size_t{E});
  if (!r.u32(N) || N == 0 || N > r.left / 8 || !r.take(8 * size_t{N}, at) || r.left != 0) return err::VOC_FORMAT;
  t.nodes.resize(N);
  uint64_t first = 0;
  for (uint32_t i = 0; i < N; i++) {
    uint32_t w, cnt;
    memcpy(&w, at + 8 * i, 4);
    memcpy(&cnt, at + 8 * i + 4, 4);
    if (w != 0xFFFFFFFFu && w >= W) return err::VOC_FORMAT;
    if (cnt > 256 || first + cnt > E) return err::VOC_FORMAT;
    t.nodes[i] = VocNode{static_cast<int32_t>(w), static_cast<int32_t>(cnt), static_cast<int32_t>(first)};
    first += cnt;
  }
  if (first != E) return err::VOC_FORMAT;
  for (uint32_t e : t.edges)
    if ((e >> 8) >= N || (e >> 8) == 0) return err::VOC_FORMAT;
  return 0;
}

bool voc_name_ok(const char* name) {
  if (!name) return false;
  size_t n = strlen(name);
  if (n == 0 || n > VOC_MAX_NAME) return false;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string voc_compile_image(const char* text, size_t len) {
  std::vector<std::string> words;
  for (size_t i = 0; i < len;) {
    while (i < len && is_sep(static_cast<unsigned char>(text[i]))) i++;
    size_t b = i;
    while (i < len && !is_sep(static_cast<unsigned char>(text[i]))) i++;
    if (i == b || i - b > VOC_MAX_WORD) continue;
    std::string w(text + b, i - b);
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    words.push_back(std::move(w));
  }
  if (words.empty()) return {};
  // std::string orders bytes as unsigned and a prefix before its extensions.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());

  // The trie, breadth first: a node covers the words [lo, hi) sharing its
  // prefix of length depth; its children split the range by the next byte.
  struct Pending {
    size_t lo, hi, depth;
  };
  std::vector<std::pair<int32_t, uint32_t>> nodes{{-1, 0}};
  std::vector<uint32_t> edges;
  std::deque<Pending> queue{{0, words.size(), 0}};
  while (!queue.empty()) {
    Pending p = queue.front();
    queue.pop_front();
    size_t self = nodes.size() - queue.size() - 1;  // nodes before the queued ones are processed
    size_t i = p.lo;
    if (i < p.hi && words[i].size() == p.depth) i++;  // the word equal to the prefix
    while (i < p.hi) {
      auto b = static_cast<uint8_t>(words[i][p.depth]);
      size_t j = i + 1;
      while (j < p.hi && static_cast<uint8_t>(words[j][p.depth]) == b) j++;
      auto child = static_cast<uint32_t>(nodes.size());
      if (child > 0xFFFFFFu) return {};
      nodes.push_back({words[i].size() == p.depth + 1 ? static_cast<int32_t>(i) : -1, 0});
      nodes[self].second++;
      edges.push_back(child << 8 | b);
      queue.push_back({i, j, p.depth + 1});
      i = j;
    }
  }

  std::string out;
  put_item(out, kMagic);
  put_item(out, "Vocables");
  put_item(out, "MB");
  put_u32(out, static_cast<uint32_t>(words.size()));
  size_t total = 0;
  for (const auto& w : words) total += w.size();
  put_u32(out, static_cast<uint32_t>(total));
  for (const auto& w : words) out += w;
  for (const auto& w : words) {
    auto l = static_cast<uint16_t>(w.size());
    out.append(reinterpret_cast<const char*>(&l), 2);
  }
  put_item(out, "Jump Table");
  put_u32(out, static_cast<uint32_t>(edges.size()));
  for (uint32_t e : edges) put_u32(out, e);
  put_u32(out, static_cast<uint32_t>(nodes.size()));
  for (const auto& n : nodes) {
    put_u32(out, static_cast<uint32_t>(n.first));
    put_u32(out, n.second);
  }
  return out;
}

void compile_vocable_table(const char* name, bool load) {
  // A name that cannot be a plain file name is a source that does not exist.
  if (!voc_name_ok(name)) qv_raise(ERR_ERROR, err::VOC_NO_SOURCE, name ? name : "", name ? name : "");
  std::string src = voc_path(name, ".TXT");
  std::string text;
  if (!read_file(src, text)) qv_raise(ERR_ERROR, err::VOC_NO_SOURCE, name, name);
  std::string img = voc_compile_image(text.data(), text.size());
  if (img.empty()) qv_raise(ERR_ERROR, err::VOC_NO_WORD, name);
  // A new file beside the old one, renamed into place: readers see the old
  // file or the new one whole, and no existing file or link is written to.
  std::string dst = voc_path(name, ".VOC");
  std::string tmp = dst + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) qv_raise(ERR_ERROR, err::VOC_CREATE, dst.c_str());
  bool ok = fchmod(fd, 0660) == 0;
  for (size_t done = 0; ok && done < img.size();) {
    ssize_t n = write(fd, img.data() + done, img.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), dst.c_str()) != 0) {
    unlink(tmp.c_str());
    qv_raise(ERR_ERROR, err::VOC_CREATE, dst.c_str());
  }
  if (load) load_vocable_table(name);
}

VocableTable* load_vocable_table(const char* name, bool) {
  if (!name) return nullptr;
  std::string path = voc_path(voc_name_ok(name) ? name : "", ".VOC");
  if (!voc_name_ok(name)) {
    set_error(ERR_ERROR, err::VOC_MISSING, name);
    return nullptr;
  }
  uint64_t lk = named_lock_id(name);
  lock(lk, LOCK_X, -1);
  struct Unlock {
    uint64_t id;
    ~Unlock() { unlock(id, LOCK_X); }
  } unlock_at_end{lk};
  std::lock_guard<std::mutex> g(g_voc_mu);
  for (auto& t : voc_cache())
    if (ascii_case_equal(t->name, name)) return t.get();
  std::string img;
  if (!read_file(path, img)) {
    set_error(ERR_ERROR, err::VOC_MISSING, path.c_str());
    return nullptr;
  }
  auto t = std::make_unique<VocableTable>();
  t->name = name;
  if (int e = voc_read_image(img, *t)) {
    set_error(ERR_ERROR, e, path.c_str());
    return nullptr;
  }
  voc_cache().push_back(std::move(t));
  return voc_cache().back().get();
}

void unload_vocable_table(VocableTable* t) {
  std::lock_guard<std::mutex> g(g_voc_mu);
  auto& c = voc_cache();
  for (size_t i = 0; i < c.size(); i++)
    if (c[i].get() == t) {
      c.erase(c.begin() + static_cast<long>(i));
      return;
    }
}
