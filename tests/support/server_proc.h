// Starting the server executable from tests: spawn with a chosen argument 0
// and options, output to a file, and wait for exit or for a line of output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

// How long a test waits for a server to start or to stop. A first start
// creates the datafiles and syncs files some eighty times; where the disk's
// flushes are slow and several tests start servers at once, those syncs
// queue behind each other and a start can take minutes.
constexpr int kServerStartMs = 240000;

// Starts `program` with argv = {arg0, args...} in directory `cwd`, standard
// output and error appended to `out_path`. Returns the pid.
pid_t spawn_server(const std::string& program, const std::string& arg0, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& out_path);
// "<dir>/bin/qova", creating <dir>/bin: as argument 0 of the server it puts
// the server's SETUP folder (under the program folder's parent) in <dir>,
// so that servers of parallel tests never share one. Unless present, writes
// a qova.ini there with one small data, temporary and undo space; a qova.ini
// without listen_port gets a port that is free at the time.
std::string program_path_in(const std::string& dir);
// A loopback port free now, drawn below the kernel's range for outgoing
// connections so that no client socket of a parallel test takes it before
// the server binds it; servers of parallel tests each draw their own.
// QV_TEST_PORTS=<low>-<high> draws from that range instead.
int free_port();
// A UDP port p that is free, at p + each offset, on each of the loopback
// addresses (the cluster transport binds a gate port and its send port on
// several node addresses); 0 when none was found.
int free_udp_port(const std::vector<const char*>& addrs, const std::vector<int>& offsets);
// listen_port of <dir>/SETUP/qova.ini, 0 when it names none.
int listen_port_in(const std::string& dir);
// Servers started afterwards take `password` as SYSDBA's first password
// (through QOVA_SYSDBA_PASSWORD, which children inherit).
void use_sysdba_password(const char* password);
// Waits up to timeout_ms for the process to end; returns its wait status, or
// -1 on time-out (the process is then killed).
int wait_status(pid_t pid, int timeout_ms);
// Waits until the file holds `text` at least `count` times.
bool wait_for_output(const std::string& path, const std::string& text, int count, int timeout_ms);
// What a server that did not start in time is doing, for the failure
// message: the machine's load and the stacks of the process's threads
// (through gdb, when it is installed).
std::string stall_report(pid_t pid);
// Child process ids of `pid` (from /proc).
std::vector<pid_t> child_pids(pid_t pid);

}  // namespace qvtest
