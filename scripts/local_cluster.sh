#!/usr/bin/env bash
# Starts a cluster of N nodes on this machine and keeps it in the foreground
# until Ctrl-C (or SIGTERM), which stops every node in order.
#   scripts/local_cluster.sh <server executable> <folder> <nodes>
# Node i lives in <folder>/node<i> (bin/qova, SETUP/, QHOME/, QVLOG/, out.txt),
# listens for clients on 127.0.0.1 port 5140 + i and talks to the other
# nodes over UDP from 127.0.0.(10 + i) port QV_CLUSTER_PORT (15100). Nodes 1
# and 2 are the master group's major and spare master. The files are made at
# the first start only; later starts reuse them with their data.
set -euo pipefail
program=$1 top=$2 nodes=$3
gate_port=${QV_CLUSTER_PORT:-15100}

node_list=""
for ((i = 1; i <= nodes; i++)); do
  role=SQW
  ((i <= 2)) && role=MSQW
  node_list+="NID=$i RACK=1 PORTS='127.0.0.$((10 + i)):$gate_port' ROLE='$role' LPU=1 STORE_WEIGHT=5 STATE=DETECT;"$'\n'
done

for ((i = 1; i <= nodes; i++)); do
  dir=$top/node$i
  mkdir -p "$dir/bin" "$dir/SETUP"
  ln -sfn "$program" "$dir/bin/qova"
  if [ -f "$dir/SETUP/cluster.ini" ]; then
    if ! grep -q "MAX_NODES=$nodes " "$dir/SETUP/cluster.ini"; then
      echo "$dir was made for another number of nodes: remove $top to start anew" >&2
      exit 2
    fi
    continue
  fi
  # Small spaces: a trial cluster of three nodes takes about 1 GB.
  if [ ! -f "$dir/SETUP/qova.ini" ]; then
    cat > "$dir/SETUP/qova.ini" <<INI
listen_port = $((5140 + i));
init_data_space_num = 1;
def_data_space_size = 128;
init_temp_space_num = 1;
def_temp_space_size = 64;
init_undo_space_num = 1;
def_undo_space_size = 64;
INI
  fi
  cat > "$dir/SETUP/cluster.ini" <<INI
MAX_NODES=$nodes MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=1
MERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=60 MY_NID=$i CHECK_RACK=0
$node_list
INI
done

pids=()
stop_all() {
  trap - INT TERM
  echo "stopping the cluster..."
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exit 0
}
trap stop_all INT TERM

for ((i = 1; i <= nodes; i++)); do
  dir=$top/node$i
  (cd "$dir" && exec "$dir/bin/qova" -child > "$dir/out.txt" 2>&1) &
  pids+=($!)
done

# Ready when every node has served once (a first start makes the system
# database on node 1 first).
for ((i = 1; i <= nodes; i++)); do
  out=$top/node$i/out.txt
  for ((t = 0; t < 600; t++)); do
    grep -q "All service started." "$out" 2>/dev/null && break
    if ! kill -0 "${pids[$((i - 1))]}" 2>/dev/null; then
      echo "node $i stopped during its start; the end of $out:" >&2
      tail -n 20 "$out" >&2
      stop_all
    fi
    sleep 1
  done
done

echo "cluster of $nodes nodes started; clients connect to 127.0.0.1 ports $((5140 + 1))-$((5140 + nodes))."
pwd_file=$top/node1/SETUP/sysdba.pwd
if [ -f "$pwd_file" ]; then
  echo "SYSDBA's password (first start): $pwd_file"
fi
echo "logs: $top/node<i>/out.txt and QVLOG/; Ctrl-C stops every node."
wait
