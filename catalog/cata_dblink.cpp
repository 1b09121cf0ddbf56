// Database links and snapshots in the catalog (cata_dblink.h). A link's
// password is never stored in the clear: it is sealed with AES-256-GCM under
// a key kept in a 0600 file of the home, and opened only when a link logs in.
#include "catalog/cata_dblink.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <string>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/whole_file.h"

namespace {

// Keeps link and snapshot rows and provides the sealing of link passwords. seal_link_password and
// open_link_password share one key, loaded on first use by the_key, and agree on one layout of
// marker, nonce, tag and encrypted text. create_dblink and find_dblink pass the PASSWORD text
// through as it is, so sealing before and opening after are separate steps for their callers. A
// snapshot is spread over two tables joined by SNAPSHOT_ID, which create_snapshot and
// drop_snapshot handle together.
constexpr int kKeyLen = 32;
// 12 bytes is the standard nonce length of GCM, the one OpenSSL expects unless told otherwise.
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
// Lets open_link_password tell a sealed text from any other before it tries to decode it.
constexpr const char* kSealMark = "AESGCM:";

std::mutex key_mutex;  // guards the key's first load or creation
unsigned char link_key[kKeyLen];
// link_key holds usable bytes only once this is true; both are read and written under key_mutex.
bool key_loaded = false;

// Beside the server's other secrets: SETUP next to the program's folder.
std::string key_path() {
  return (g_boot_home ? std::string(g_boot_home) + "/../SETUP" : std::string("../SETUP")) + "/dblink.key";
}

// The link key, read from its file or made and written there once.
const unsigned char* the_key() {
  // Held for the whole load, file access included, so two threads cannot each create a key and
  // seal under different ones.
  std::lock_guard<std::mutex> g(key_mutex);
  if (key_loaded) return link_key;
  std::string text;
  std::string path = key_path();
  if (read_file(path, text)) {
    // A file of the wrong size raises an error and is not replaced, since a new key would make
    // every password sealed so far unreadable.
    if (text.size() != kKeyLen) qv_raise(ERR_ERROR, err::MEM_ALLOC);
    memcpy(link_key, text.data(), kKeyLen);
  } else {
    if (RAND_bytes(link_key, kKeyLen) != 1) qv_raise(ERR_ERROR, err::MEM_ALLOC);
    // The key must be on disk before it is used: a password sealed under a key that was never
    // saved could not be opened after a restart. If saving fails the bytes are wiped and
    // key_loaded stays false, so the next call tries again.
    if (!replace_file(path, std::string(reinterpret_cast<char*>(link_key), kKeyLen))) {
      OPENSSL_cleanse(link_key, kKeyLen);
      qv_raise(ERR_ERROR, err::MEM_ALLOC);
    }
  }
  key_loaded = true;
  return link_key;
}

std::string to_hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    // High half first, the order from_hex expects: the byte 0xAB becomes "ab".
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

bool from_hex(const std::string& s, std::string& out) {
  // Two digits make one byte, so an odd length cannot be valid.
  if (s.size() % 2) return false;
  // Takes lower-case digits only, as to_hex writes them; anything else gives -1 and fails the
  // decoding.
  auto val = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = val(s[i]), l = val(s[i + 1]);
    if (h < 0 || l < 0) return false;
    // The digits '4' and '1' give 4 << 4 | 1, the byte 0x41. When a later digit is bad, out keeps
    // the bytes decoded so far.
    out += static_cast<char>(h << 4 | l);
  }
  return true;
}

// Frees the context on every way out, including a raised error. Creation can fail and leave c
// null, so users test it first; freeing null is harmless in OpenSSL.
struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

}  // namespace

std::string seal_link_password(const char* clear) {
  const unsigned char* key = the_key();
  int n = static_cast<int>(strlen(clear ? clear : ""));
  // The buffer is laid out as nonce, tag, encrypted text. GCM adds no padding, so a password of 5
  // bytes needs 12 + 16 + 5 = 33 bytes, which become 66 hex digits and 73 characters with the
  // marker. A null password is sealed as an empty one.
  std::string buf(static_cast<size_t>(kNonceLen + kTagLen + n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  CipherCtx ctx;
  int len = 0, fin = 0;
  // A fresh random nonce for each call is essential: repeating one under the same key breaks GCM.
  // It also makes equal passwords seal to different texts. The tag is fetched last because it
  // exists only after the final step.
  if (!ctx.c || RAND_bytes(p, kNonceLen) != 1 ||
      EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key, p) != 1 ||
      EVP_EncryptUpdate(ctx.c, p + kNonceLen + kTagLen, &len, reinterpret_cast<const unsigned char*>(clear ? clear : ""),
                        n) != 1 ||
      EVP_EncryptFinal_ex(ctx.c, p + kNonceLen + kTagLen + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kTagLen, p + kNonceLen) != 1)
    qv_raise(ERR_ERROR, err::MEM_ALLOC);
  return kSealMark + to_hex(p, buf.size());
}

bool open_link_password(const std::string& sealed, std::string& out) {
  size_t mark = strlen(kSealMark);
  std::string raw;
  // Checks the marker, the hex digits and room for nonce and tag before the key is needed, so a
  // malformed text gives false without touching the key file.
  if (sealed.compare(0, mark, kSealMark) != 0 || !from_hex(sealed.substr(mark), raw) ||
      raw.size() < static_cast<size_t>(kNonceLen + kTagLen))
    return false;
  const unsigned char* key = the_key();
  auto* p = reinterpret_cast<unsigned char*>(raw.data());
  // What remains after nonce and tag is the password: 33 raw bytes leave 5. The test above keeps
  // this from going negative.
  int n = static_cast<int>(raw.size()) - kNonceLen - kTagLen;
  out.assign(static_cast<size_t>(n), '\0');
  CipherCtx ctx;
  int len = 0, fin = 0;
  // The expected tag has to be set before the final step, which does the comparison. A changed
  // text or another key makes that step fail.
  bool ok = ctx.c && EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key, p) == 1 &&
            EVP_DecryptUpdate(ctx.c, reinterpret_cast<unsigned char*>(out.data()), &len, p + kNonceLen + kTagLen,
                              n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kTagLen, p + kNonceLen) == 1 &&
            EVP_DecryptFinal_ex(ctx.c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  if (!ok) {
    // Decryption writes its output before the tag is verified, so on failure the unverified bytes
    // are wiped and the caller gets an empty string.
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
  }
  return ok;
}

void create_dblink(int32_t db, int32_t id, const char* name, const char* connect_str,
                   const DbLinkRow& row) {
  Table* t = sys_tables[kSysDblinks];
  {
    KeyCell n(name);
    // Names are unique within one database. The inner block closes this scan before the row is
    // inserted.
    CScanRef scan(new_cscan(db, t, "DBLK_NAME", &n.v, false));
    if (scan->begin() && scan->next()) qv_raise(ERR_ERROR, err::OBJ_EXIST, name);
  }
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "DBLK_ID", id);
  set_field_i4(r, t, "DB_TYPE", row.kind);
  set_field_str(r, t, "DBLK_NAME", name);
  set_field_str(r, t, "IP", row.host.c_str());
  set_field_i4(r, t, "PORT", row.port);
  set_field_str(r, t, "RDB_NAME", row.database.c_str());
  set_field_str(r, t, "USER", row.user.c_str());
  set_field_str(r, t, "PASSWORD", row.password.c_str());
  set_field_str(r, t, "CONNECT_STR", connect_str);
  set_field_bool(r, t, "VALID", true);
  g_row_layer.insert_table_row(t, r, 0);
}

bool find_dblink(int32_t db, const char* name, DbLinkRow* out) {
  KeyCell n(name);
  CScanRef scan(new_cscan(db, sys_tables[kSysDblinks], "DBLK_NAME", &n.v, false));
  // On a miss out is left untouched.
  if (!scan->begin() || !scan->next()) return false;
  auto text = [&](const char* f) {
    char* s = get_field_str(scan.get(), f);
    // A null column becomes an empty string, so it cannot be told from a stored empty text.
    return std::string(s ? s : "");
  };
  out->host = text("IP");
  out->port = get_field_i4(scan.get(), "PORT");
  out->database = text("RDB_NAME");
  out->user = text("USER");
  out->password = text("PASSWORD");
  out->kind = get_field_i4(scan.get(), "DB_TYPE");
  return true;
}

bool drop_db_link(int32_t db, const char* name) {
  KeyCell n(name);
  CScanRef scan(new_cscan(db, sys_tables[kSysDblinks], "DBLK_NAME", &n.v, true));
  bool found = false;
  if (scan->begin())
    while (scan->next()) {
      // Deletes every row of that name, not just the first, and reports whether there was at least
      // one.
      scan->remove();
      found = true;
    }
  return found;
}

bool find_snapshot(int32_t db, const char* name, int32_t* id, int32_t* owner) {
  KeyCell n(name);
  CScanRef scan(new_cscan(db, sys_tables[kSysSnapshots], "SNAPSHOT_NAME", &n.v, false));
  // The two outputs are written only when a row is found.
  if (!scan->begin() || !scan->next()) return false;
  *id = get_field_i4(scan.get(), "SNAPSHOT_ID");
  *owner = get_field_i4(scan.get(), "USER_ID");
  return true;
}

void drop_snapshot(int32_t db, int32_t id) {
  KeyCell k(id);
  {
    // The snapshot row goes first, then its source rows, both by the same id; an unknown id simply
    // deletes nothing.
    CScanRef scan(new_cscan(db, sys_tables[kSysSnapshots], "SNAPSHOT_ID", &k.v, true));
    if (scan->begin())
      while (scan->next()) scan->remove();
  }
  // Source rows carry no database column.
  CScanRef src(new_cscan(0, sys_tables[kSysSnapsrcs], "SNAPSHOT_ID", &k.v, true));
  if (src->begin())
    while (src->next()) src->remove();
}

bool snapshot_exists(int32_t db, int32_t id) {
  KeyCell k(id);
  CScanRef scan(new_cscan(db, sys_tables[kSysSnapshots], "SNAPSHOT_ID", &k.v, false));
  return scan->begin() && scan->next();
}

void create_snapshot(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t table_id,
                     int32_t refresh_mode, int32_t period_s, int64_t start_us, const char* link, const char* query) {
  Table* t = sys_tables[kSysSnapshots];
  {
    // The name is checked before either row is written, so a duplicate leaves both tables as they
    // were.
    KeyCell n(name);
    CScanRef scan(new_cscan(db, t, "SNAPSHOT_NAME", &n.v, false));
    if (scan->begin() && scan->next()) qv_raise(ERR_ERROR, err::OBJ_EXIST, name);
  }
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_i4(r, t, "SNAPSHOT_ID", id);
  set_field_str(r, t, "SNAPSHOT_NAME", name);
  set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_i4(r, t, "REFRESH_MODE", refresh_mode);
  set_field_i4(r, t, "PERIOD", period_s);
  set_field_i8(r, t, "START_T", start_us);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", true);
  g_row_layer.insert_table_row(t, r, 0);
  Table* s = sys_tables[kSysSnapsrcs];
  Record* src = new_cata_record(s);
  // This id is the only tie between the source row and its snapshot; drop_snapshot relies on it.
  set_field_i4(src, s, "SNAPSHOT_ID", id);
  set_field_str(src, s, "DBLINK_NAME", link);
  set_field_i4(src, s, "SRC_SITE_ID", 0);
  set_field_str(src, s, "QUERY_STR", query);
  // The refresh mode is stored in both rows, so a change to one must be made in the other as well.
  set_field_i4(src, s, "REFRESH_MODE", refresh_mode);
  set_field_bool(src, s, "REDUCE_PRECI", false);
  set_field_i8(src, s, "LAST_SYNC_POS", 0);
  set_field_i8(src, s, "LAST_TRANS_ID", 0);
  g_row_layer.insert_table_row(s, src, 0);
}
