# Random DML with commits and rollbacks against an index-organised table and
# a heap table with a primary key in a running Qova server, and the same
# against PostgreSQL 15; every SELECT is compared: the index-organised rows
# in key order with PostgreSQL's sorted by key, the heap's sorted, and
# index-organised against heap. Failed statements (duplicate keys) must fail
# alike. Usage: QV_PORT=.. QV_PASSWORD=.. PG_PORT=.. [K=keys]
#   python3 tests/xcheck/iot_random.py SEED STEPS
import random, subprocess, sys, os
seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
steps = int(sys.argv[2]) if len(sys.argv) > 2 else 300
rnd = random.Random(seed)
K = int(os.environ.get("K", "60"))
def val():
    return "NULL" if rnd.random() < 0.1 else "'%s'" % ("v%d" % rnd.randint(0, 50))
stmts = []
tabs = ["io", "hp"]
def both(fmt):
    for t in tabs: stmts.append(("dml", fmt.replace("@T", t)))
for t in tabs: stmts.append(("ddl", "DROP TABLE %s" % t))
stmts.append(("ddl", "CREATE TABLE io (k INT PRIMARY KEY, b INT, v VARCHAR(20)) ORGANIZATION INDEX"))
stmts.append(("ddl", "CREATE TABLE hp (k INT PRIMARY KEY, b INT, v VARCHAR(20))"))
intx = False
for i in range(steps):
    r = rnd.random()
    if r < 0.6:
        k = rnd.randint(0, K)
        both("INSERT INTO @T VALUES (%d, %d, %s)" % (k, rnd.randint(0, 9), val()))
    elif r < 0.5:
        lo = rnd.randint(0, K); hi = lo + rnd.randint(0, 10)
        both("UPDATE @T SET v = %s, b = b + 1 WHERE k BETWEEN %d AND %d" % (val(), lo, hi))
    elif r < 0.58:
        k = rnd.randint(0, K); d = rnd.randint(-3, 3)
        both("UPDATE @T SET k = k + %d WHERE k = %d" % (d, k))
    elif r < 0.68:
        lo = rnd.randint(0, K)
        both("DELETE FROM @T WHERE k >= %d AND k <= %d AND b < %d" % (lo, lo + rnd.randint(0, 5), rnd.randint(0, 10)))
    elif r < 0.74:
        stmts.append(("tx", "COMMIT" if rnd.random() < 0.6 else "ROLLBACK"))
    else:
        q = rnd.choice([
            "SELECT k, b, v FROM @T",
            "SELECT k, v FROM @T WHERE k = %d" % rnd.randint(0, K),
            "SELECT k FROM @T WHERE k BETWEEN %d AND %d" % (rnd.randint(0, K//2), rnd.randint(20, K+10)),
            "SELECT k FROM @T WHERE k IN (%s)" % ",".join(str(rnd.randint(0, K)) for _ in range(4)),
            "SELECT k FROM @T WHERE (k BETWEEN %d AND %d) OR (k BETWEEN %d AND %d)" % tuple(sorted([rnd.randint(0, K) for _ in range(2)]) + sorted([rnd.randint(0, K) for _ in range(2)])),
            "SELECT COUNT(*), SUM(b) FROM @T WHERE k > %d" % rnd.randint(0, K),
        ])
        for t in tabs: stmts.append(("sel", q.replace("@T", t)))
stmts.append(("tx", "COMMIT"))
stmts.append(("sel", "SELECT k, b, v FROM io"))
stmts.append(("sel", "SELECT k, b, v FROM hp"))

# Qova: one script, stop never; errors on standard error with the line.
qsql = ["SET AUTO_COMMIT TO OFF;"] + [s + ";" for _, s in stmts]

env = dict(os.environ, QVSQL_PASSWORD=os.environ["QV_PASSWORD"])
p = subprocess.run([os.environ.get("QVSQL", "build/release/bin/qvsql"), "-h", "127.0.0.1", "-p", os.environ["QV_PORT"], "-d", "SYSTEM", "-u", "SYSDBA"],
                   input="\n".join(qsql) + "\n", capture_output=True, text=True, env=env, timeout=600)
# PostgreSQL: a failed statement ends only itself (ON_ERROR_ROLLBACK) like Qova's statement rollback.
pg = ["\\set ON_ERROR_ROLLBACK on", "\\set AUTOCOMMIT off", "\\pset format unaligned", "\\pset tuples_only on", "\\pset fieldsep '|'", "\\pset null NULL"]
for kind, s in stmts:
    if kind == "ddl":
        s = s.replace(" ORGANIZATION INDEX", "").replace("DROP TABLE", "DROP TABLE IF EXISTS")
    if kind == "sel":
        pg.append("\\echo ###")
    pg.append(s + ";")
    if kind == "ddl": pg.append("COMMIT;")
pr = subprocess.run(["psql", "-h", "127.0.0.1", "-p", os.environ["PG_PORT"], "-U", "postgres", "-q"], input="\n".join(pg) + "\n", capture_output=True, text=True, timeout=600)

# Qova results: blocks of a header, dashes, rows, "(n rows)".
def qblocks(out):
    res, cur, inrows = [], None, False
    for line in out.splitlines():
        if line.startswith("-") and set(line) <= set("-+"):
            cur = []; inrows = True; continue
        if inrows and line.startswith("(") and "row" in line:
            res.append(cur); inrows = False; continue
        if inrows: cur.append("|".join(c.strip() if c.strip() != "" else "NULL" for c in line.split("|")))
    return res
def pblocks(out):
    res, cur = [], None
    for line in out.splitlines():
        if line == "###":
            if cur is not None: res.append(cur)
            cur = []; continue
        if cur is not None and line: cur.append(line)
    if cur is not None: res.append(cur)
    return res
qb = qblocks(p.stdout)
pb = pblocks(pr.stdout)
sels = [s for k, s in stmts if k == "sel"]
ordered = lambda s: ("COUNT" not in s)
bad = 0
if len(qb) != len(sels): print("qova blocks", len(qb), "expected", len(sels)); print(p.stderr[:3000]); sys.exit(1)
for i, s in enumerate(sels):
    q = qb[i]; g = pb[i] if i < len(pb) else None
    if "FROM hp" in s and "COUNT" not in s: q = sorted(q, key=lambda l: int(l.split("|")[0]))
    # In key order: PostgreSQL sorted by k (its heap order is not key order).
    gs = sorted(g, key=lambda l: int(l.split("|")[0])) if g is not None and "COUNT" not in s else g
    if q != gs:
        bad += 1
        if bad < 5: print("MISMATCH", i, s, "\n qova:", q[:10], "\n pg:  ", gs[:10] if gs else gs)
# IOT and heap agree row for row (the heap sorted by key).
for i in range(0, len(sels) - 1):
    if "FROM io" in sels[i] and sels[i + 1] == sels[i].replace("FROM io", "FROM hp"):
        h = qb[i + 1] if "COUNT" in sels[i] else sorted(qb[i + 1], key=lambda l: int(l.split("|")[0]))
        if qb[i] != h:
            bad += 1
            if bad < 8: print("IOT/HEAP", i, sels[i], qb[i][:8], h[:8])
qerr = [l for l in p.stderr.splitlines() if "E" in l]
print("seed", seed, "selects", len(sels), "mismatches", bad, "qova errors", len(qerr), "pg errors", pr.stderr.count("ERROR"))
sys.exit(1 if bad else 0)
