// The lab for SLP tests: lab/net links and the virtual controller in the controller
// namespace. Used inside `lab/sandbox --net`, so everything ends with the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace slplab {

inline const std::string kNet = ORV_SOURCE_DIR "/lab/net/net";
inline const std::string kOrvsim = ORV_BINARY_DIR "/lab/bin/orvsim";
inline constexpr char kScenario[] = "/tmp/slp-scenario.conf";
inline constexpr char kReady[] = "/tmp/slp-orvsim.ready";

inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Settings with the lab's SLP timing, but a shorter total wait to keep silent cases quick.
inline void write_settings(int wait_ms = 100, int max_wait_ms = 600) {
  run("mkdir -p /etc/cim/nuv");
  std::ofstream("/etc/cim/nuv/orv.conf")
      << "slp_wait_ms = " << wait_ms << "\nslp_max_wait_ms = " << max_wait_ms << "\n";
}

// One orvsim run with the given scenario text; stopped when this goes away.
class Orvsim {
 public:
  explicit Orvsim(const std::string& scenario) {
    std::ofstream(kScenario) << scenario;
    ::unlink(kReady);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(kNet.c_str(), "net", "orv", kOrvsim.c_str(), kScenario, "--ready-file", kReady,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && ::access(kReady, F_OK) != 0; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Orvsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool up() const { return pid_ > 0 && ::access(kReady, F_OK) == 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace slplab
