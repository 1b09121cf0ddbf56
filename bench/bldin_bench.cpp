// AES encryption of RAW values through the built-in routine (type code
// 0x1106: AES-128, CBC, count padding) for 1 KB and 1 MB, beside OpenSSL's
// EVP AES-128-CBC on the same bytes in the same run (what `openssl speed
// -evp aes-128-cbc` measures) and PostgreSQL 15 pgcrypto encrypt(data, key,
// 'aes-cbc') timed by PostgreSQL itself over a generated value of the same
// size. Counters: MB/s of each, and the ratios (above 1: faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_thd.h"
#include "bench/pg_cluster.h"
#include "pl/builtin/bldin.h"
#include "server/mem.h"
#include "types/qvvar.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

double evp_secs(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  double t0 = cpu_now();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  unsigned char iv[16] = {};
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kKey, iv);
  int n = 0, m = 0;
  EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  benchmark::DoNotOptimize(out.data());
  return cpu_now() - t0;
}

struct Pg {
  pg_cluster::Cluster cluster;
  PGconn* conn = nullptr;
  Pg() {
    pg_cluster::start(cluster, "bench", "");
    if (!cluster.up) return;
    conn = pg_cluster::connect(cluster, "bench");
    if (conn) pg_cluster::exec(conn, "CREATE EXTENSION IF NOT EXISTS pgcrypto");
  }
  ~Pg() {
    if (conn) PQfinish(conn);
    pg_cluster::stop(cluster);
  }
};

Pg& pg() {
  static Pg p;
  return p;
}

void BM_Encrypt1(benchmark::State& state) {
  BenchThd bt;
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  std::vector<unsigned char> out(n + 32);
  QVVar args[4]{};
  var_write(&args[0], data.data(), static_cast<uint32_t>(n));
  var_set<int32_t>(&args[1], 0x1106);
  var_write(&args[2], kKey, 16);
  double ours = 0, evp = 0, pgs = 0;
  int64_t runs = 0;
  // The value lies in a table, so that PostgreSQL times the encryption only.
  std::string table = "v" + std::to_string(n);
  if (pg().conn)
    pg_cluster::exec(pg().conn, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " AS SELECT decode(repeat('ab', " +
                                    std::to_string(n) + "), 'hex') AS b");
  std::string pg_query = "SELECT length(encrypt(b, '0123456789ABCDEF'::bytea, 'aes-cbc')) FROM " + table;
  for (auto _ : state) {
    QVVar r{};
    double t0 = cpu_now();
    bldin_enctypt1(args, &r);
    ours += cpu_now() - t0;
    benchmark::DoNotOptimize(r.data.ptr);
    var_release(&r);
    evp += evp_secs(data, out);
    if (pg().conn) pgs += pg_cluster::exec_secs(pg().conn, pg_query);
    ++runs;
  }
  for (QVVar& a : args) var_release(&a);
  double mb = static_cast<double>(n) * static_cast<double>(runs) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["evp_MBps"] = mb / evp;
  state.counters["vs_evp"] = evp / ours;
  if (pgs > 0) {
    state.counters["pg_MBps"] = mb / pgs;
    state.counters["vs_pg"] = pgs / ours;
  }
}
BENCHMARK(BM_Encrypt1)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
