// Partition-log names and the table-definition cache (see modi_log_fmt.h).
#include "pl/builtin/modi_log_fmt.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "catalog/cata_dir.h"
#include "server/config.h"
#include "server/mem.h"

namespace {

constexpr int kBuckets = 1024;
// Each bucket heads a chain with the most recently added definition first. Readers follow next
// without a lock, so an entry must be complete before it is published and must stay unchanged and
// allocated while a reader may hold it.
std::atomic<const ModiTable*> buckets[kBuckets];
std::mutex add_mtx;  // writers; readers walk without it

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  template <typename T>
  T get() {
    // A short read returns zero, clears ok and leaves p in place. A later, smaller read may still
    // succeed, so callers must test ok and not the value.
    T v{};
    if (static_cast<size_t>(end - p) < sizeof v) {
      ok = false;
      return v;
    }
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  std::string name() {
    int16_t n = get<int16_t>();
    if (!ok || n < 0 || static_cast<size_t>(end - p) < static_cast<size_t>(n)) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    return s;
  }
};

}  // namespace

std::string modi_db_dir(int32_t db) {
  if (db <= 0) return "/MODI";
  char b[32];
  snprintf(b, sizeof b, "/MODI/DB%08X", static_cast<uint32_t>(db));
  return b;
}

std::string modi_meta_dir(int32_t db) { return modi_db_dir(db) + "/META"; }

std::string modi_data_path(int32_t db, uint32_t parti, uint32_t file_no) {
  char b[64];
  if (db <= 0) snprintf(b, sizeof b, "/MODI/QV_%08X_%08X.DMF", parti, file_no);
  else snprintf(b, sizeof b, "/MODI/DB%08X/DB_%08X_%08X.DMF", static_cast<uint32_t>(db), parti, file_no);
  return b;
}

std::string modi_meta_path(int32_t db, uint32_t parti) {
  char b[64];
  if (db <= 0) snprintf(b, sizeof b, "/MODI/META/QV_%03X.meta", parti);
  else snprintf(b, sizeof b, "/MODI/DB%08X/META/DB_%03X.meta", static_cast<uint32_t>(db), parti);
  return b;
}

std::string modi_os_path(const std::string& logical) {
  // The mapped path is a buffer this function owns: it is copied into s and then released with
  // mc_free.
  char* os = mount_db_to_os_path(logical.c_str());
  if (!os) return "";
  std::string s = os;
  mc_free(os);
  return s;
}

int64_t modi_file_no_of(const char* name, int32_t db, uint32_t parti) {
  // Only the sign of db matters here, since the database number stands in the directory and not in
  // the file name.
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%s_%08X_", db <= 0 ? "QV" : "DB", parti);
  // prefix (12) + 8 digits + ".DMF"
  if (strlen(name) != 24) return -1;
  for (int i = 0; i < 12; i++)
    if (upper(name[i]) != prefix[i]) return -1;
  // Eight hex digits reach 0xFFFFFFFF, so the 64-bit result keeps -1 free for "no match". For
  // partition 3, DB_00000003_0000001F.DMF gives 31.
  int64_t no = 0;
  for (int i = 12; i < 20; i++) {
    int d = hex_digit(name[i]);
    if (d < 0) return -1;
    no = no * 16 + d;
  }
  const char* ext = name + 20;
  if (ext[0] != '.' || upper(ext[1]) != 'D' || upper(ext[2]) != 'M' || upper(ext[3]) != 'F') return -1;
  return no;
}

bool modi_parse_table_block(const uint8_t* payload, size_t len, ModiTable* out) {
  Reader r{payload, payload + len};
  int32_t text_len = r.get<int32_t>();
  if (!r.ok || text_len < 0 || static_cast<size_t>(r.end - r.p) < static_cast<size_t>(text_len)) return false;
  r.p += text_len;
  uint16_t blk_len = r.get<uint16_t>();
  if (!r.ok || static_cast<size_t>(r.end - r.p) < blk_len || blk_len <= 8) return false;
  // Narrowing end to the block keeps the names and columns below from reading into whatever
  // follows it.
  r.end = r.p + blk_len;
  out->db_id = r.get<int32_t>();
  out->schema_id = r.get<int32_t>();
  out->tab_id = r.get<int32_t>();
  out->name = r.name();
  int16_t count = r.get<int16_t>();
  if (!r.ok || count < 0) return false;
  out->cols.assign(static_cast<size_t>(count), std::string());
  for (int16_t i = 0; i < count; i++) {
    int16_t no = r.get<int16_t>();
    std::string col = r.name();
    if (!r.ok || no < 0 || no >= count) return false;
    // Names are placed by their stored number, not by arrival order; a number that does not occur
    // leaves "" and a repeated one keeps the last name.
    out->cols[static_cast<size_t>(no)] = std::move(col);
  }
  return r.ok;
}

void cache_add_ddl_modi_log(const ModiItemHead& head, const uint8_t* payload) {
  if (head.length < 0) return;
  auto* t = new ModiTable{};
  // Parsing can fail with the entry partly filled, so it is done before the entry is linked, and
  // outside the lock.
  if (!modi_parse_table_block(payload, static_cast<size_t>(head.length), t)) {
    delete t;
    return;
  }
  t->parti = head.parti;
  t->file_no = head.file_no;
  t->file_off = head.file_off;
  // The unsigned cast keeps the index in range for a negative table id.
  auto& b = buckets[static_cast<uint32_t>(t->tab_id) % kBuckets];
  std::lock_guard<std::mutex> g(add_mtx);
  t->next = b.load(std::memory_order_relaxed);
  // The release store pairs with the acquire load in the lookup: a reader that sees t also sees
  // its fields and next. The load above can be relaxed because the mutex orders writers.
  b.store(t, std::memory_order_release);
}

const ModiTable* cache_get_ddl_modi_log(const ModiItemHead& head) {
  const ModiTable* t = buckets[static_cast<uint32_t>(head.obj_id) % kBuckets].load(std::memory_order_acquire);
  // Tables whose ids differ by a multiple of 1024 share a chain, hence the full key test. With
  // entries at file 2 offset 500 and file 1 offset 100, an item at file 2 offset 300 skips the
  // first and gets the second. The first hit is the newest one only if definitions were added in
  // log order.
  for (; t; t = t->next) {
    if (t->tab_id != head.obj_id || t->db_id != head.db_id || t->parti != head.parti) continue;
    if (t->file_no < head.file_no || (t->file_no == head.file_no && t->file_off <= head.file_off)) return t;
  }
  return nullptr;
}

void clear_ddl_modi_cache() {
  // The lock holds off writers only; a reader still walking a chain would touch freed entries.
  std::lock_guard<std::mutex> g(add_mtx);
  for (auto& b : buckets) {
    const ModiTable* t = b.exchange(nullptr);
    while (t) {
      const ModiTable* n = t->next;
      delete t;
      t = n;
    }
  }
}

// The sum is in units of 1 MiB and is widened before the shift so that it cannot overflow 32 bits:
// a limit of 1 gives 65 << 20 = 68157440 bytes.
int64_t modi_max_payload() { return (static_cast<int64_t>(g_max_allow_lob_len) + 64) << 20; }
