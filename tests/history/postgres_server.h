#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/history/history_fixture.h"

extern char** environ;

namespace history_test {

// A PostgreSQL server of the test's own, made with Debian's server programs in a temporary
// folder and reached only through a Unix socket in that folder. PostgreSQL refuses to run as
// root, so as root (as CI runs) the folder is handed to the `postgres` user, or to `nobody`, and
// the programs run as that user through runuser.
class PostgresServer {
 public:
  // The folder of initdb and pg_ctl: the newest /usr/lib/postgresql/N/bin that has both, or
  // empty.
  static std::string FindPrograms() {
    std::string best;
    int bestVersion = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      const std::string bin = entry.path().string() + "/bin";
      const int version = std::atoi(entry.path().filename().c_str());
      if (version > bestVersion && std::filesystem::exists(bin + "/initdb") &&
          std::filesystem::exists(bin + "/pg_ctl")) {
        best = bin;
        bestVersion = version;
      }
    }
    return best;
  }

  PostgresServer() : programs_(FindPrograms()) {}
  ~PostgresServer() {
    if (running_) (void)Run({programs_ + "/pg_ctl", "-D", Data(), "-m", "immediate", "-w", "stop"});
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the database cluster the first time, then starts the server and waits until it takes
  // connections. False with the programs' output when it does not.
  [[nodiscard]] bool Start(std::string& message) {
    if (!made_ && !Make(message)) return false;
    running_ = Run(
        {programs_ + "/pg_ctl", "-D", Data(), "-l", folder_ / "server.log", "-w", "-t", "60", "-o",
         "-k " + Sockets() + " -c listen_addresses='' -c fsync=off -c shared_buffers=16MB",
         "start"});
    if (!running_) message = "the PostgreSQL server did not start: " + Output();
    return running_;
  }

  // Stops the server at once, as a crash would: connections break mid-exchange.
  [[nodiscard]] bool Kill(std::string& message) {
    if (!Run({programs_ + "/pg_ctl", "-D", Data(), "-m", "immediate", "-w", "stop"})) {
      message = "the PostgreSQL server did not stop: " + Output();
      return false;
    }
    running_ = false;
    return true;
  }

  [[nodiscard]] std::string Url() const {
    return "postgresql://veltra@/postgres?host=" + Sockets() + "&connect_timeout=5";
  }

 private:
  std::string Data() const { return folder_ / "data"; }
  std::string Sockets() const { return folder_ / "sockets"; }

  bool Make(std::string& message) {
    if (geteuid() == 0) {
      const passwd* user = getpwnam("postgres");
      if (user == nullptr) user = getpwnam("nobody");
      if (user == nullptr) {
        message = "running as root, and there is no user to run PostgreSQL as";
        return false;
      }
      runAs_ = user->pw_name;
      if (::chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        message = "cannot hand " + folder_.path() + " to " + runAs_;
        return false;
      }
    }
    if (!Run({"mkdir", Sockets()}) ||
        !Run({programs_ + "/initdb", "-D", Data(), "-U", "veltra", "--auth=trust", "-E", "UTF8",
              "--locale=C", "--no-sync", "--no-instructions"})) {
      message = "initdb failed: " + Output();
      return false;
    }
    made_ = true;
    return true;
  }

  // Runs a program (as the server's user when there is one) with its output in the folder's
  // log, and waits for it. True when it exits with 0.
  bool Run(std::vector<std::string> args) {
    if (!runAs_.empty()) args.insert(args.begin(), {"runuser", "-u", runAs_, "--"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = folder_ / "programs.log";
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string Output() const {
    std::ostringstream text;
    text << std::ifstream(folder_ / "programs.log").rdbuf();
    return text.str();
  }

  TempFolder folder_;
  std::string programs_;
  std::string runAs_;
  bool made_ = false;
  bool running_ = false;
};

}  // namespace history_test
