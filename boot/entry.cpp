// Process entry: prints the banner, finds the executable's folder and the
// working directory, reads the options, optionally daemonises with its output
// in stdout.txt, and then runs the server directly or under a watchdog that
// forks it again whenever it ends with any status but 3.
#include "boot/entry.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "boot/boot.h"
#include "cluster/clu_setup.h"
#include "server/config.h"
#include "server/setup.h"
#include "server/thread.h"
#include "text/timez.h"
#include "text/str_util.h"

namespace {

constexpr size_t kPathMax = 260;
constexpr const char* kProduct = "Qova SQL Server 11.0.0";
constexpr unsigned kClusterRestartDelay = 300;  // seconds

char install_dir[kPathMax];
char work_dir[kPathMax];
volatile pid_t child = 0;


void copy_path(char* dst, const char* src) {
  strncpy(dst, src, kPathMax - 1);
  dst[kPathMax - 1] = 0;
}

// The zone of every time the server shows, known before the settings load
// so that the banner's start time is in it too.
void take_server_zone() {
  std::string zone = peek_setup(install_dir[0] ? install_dir : nullptr, "def_timezone");
  g_sys_timez = timez2sec(!zone.empty() && check_timez(zone.c_str()) ? zone.c_str() : g_def_timezone);
}

void print_banner() {
  time_t now = time(nullptr) + g_sys_timez;
  struct tm t;
  gmtime_r(&now, &t);
  const char* built = program_build_time();
  if (*built)
    printf("%s (Built:%s)\r\n", kProduct, built);
  else
    printf("%s\r\n", kProduct);
  printf("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
         t.tm_min, t.tm_sec);
  fflush(stdout);
}

int usage(const char* program) {
  printf("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n", program);
  fflush(stdout);
  return 0;
}

void split_program_path(const char* program) {
  copy_path(install_dir, program);
  char* cut = nullptr;
  for (char* p = install_dir; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  if (cut) {
    *cut = 0;
    copy_path(work_dir, (std::string(install_dir) + "/..").c_str());
  } else {
    copy_path(install_dir, "./");
    copy_path(work_dir, "../");
  }
}

void redirect_stdout() {
  std::string path = install_dir;
  path += (!path.empty() && path.back() == '/') ? "stdout.txt" : "/stdout.txt";
  int fd = open(path.c_str(), O_RDWR | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDWR);  // not the file's owner
  if (fd >= 0) {
    lseek(fd, 0, SEEK_END);
  } else {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
  }
  fflush(stdout);
  if (fd < 0) {
    close(STDOUT_FILENO);
    return;
  }
  dup2(fd, STDOUT_FILENO);
  if (fd != STDOUT_FILENO) close(fd);
}

// Node entries of SETUP/cluster.ini beside the executable's folder, read as
// the server reads the file; 1 without a usable file.
int cluster_node_count() { return cluster_file_node_count(cluster_file_path(install_dir)); }

void on_signal_term(int) {
  if (child > 0) kill(child, SIGTERM);
  _exit(0);
}

void run_server() {
  boot_system(install_dir[0] ? install_dir : nullptr, work_dir[0] ? work_dir : nullptr);
}

int watchdog() {
  for (;;) {
    pid_t pid = fork();
    if (pid <= 0) {
      if (pid == 0) {
        // The child must not inherit the watchdog's handlers.
        for (int s : {SIGINT, SIGTERM, SIGABRT}) signal(s, SIG_DFL);
        child = 0;
      }
      run_server();
      return 0;
    }
    child = pid;
    // The first child takes -restore over as its request file: a later
    // restart (after a crash, or after a RESTORE SYSTEM) must not restore
    // that file again.
    g_boot_restore = nullptr;
    for (int s : {SIGINT, SIGTERM, SIGABRT}) signal(s, on_signal_term);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) exit(0);
    if (cluster_node_count() >= 2) sleep(kClusterRestartDelay);
  }
}

}  // namespace

int qova_main(int argc, char** argv) {
  install_dir[0] = work_dir[0] = 0;
  const char* program = argc > 0 && argv[0] ? argv[0] : "";
  if (program[0] == '.') {
    printf("Please input full path name of program file.");
    fflush(stdout);
    return 0;
  }
  split_program_path(program);
  take_server_zone();
  print_banner();

  bool daemon = true, direct = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (strncmp(word, "-D", 2) == 0) {
      if (strlen(word) > kPathMax) return usage(program);
      copy_path(work_dir, word + 2);
    } else if (astricmp(word, "-daemon") == 0) {
      daemon = true;
    } else if (astricmp(word, "-service") == 0) {
      daemon = direct = true;
    } else if (astricmp(word, "-console") == 0) {
      daemon = false;
    } else if (astricmp(word, "-restore") == 0) {
      if (i + 1 >= argc || strlen(argv[i + 1]) > kPathMax) return usage(program);
      // The server changes its folder before it reads the file.
      const char* given = argv[++i];
      char* full = realpath(given, nullptr);
      g_boot_restore = full ? full : given;
    } else if (astricmp(word, "-child") == 0) {
      daemon = false;
      direct = true;
    } else {
      return usage(program);
    }
  }

  if (daemon) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid > 0) {
      printf("Daemon process is still running.\n");
      fflush(stdout);
      exit(0);
    }
    usleep(200 * 1000);
    redirect_stdout();
  }
  if (direct) {
    run_server();
    return 0;
  }
  return watchdog();
}
