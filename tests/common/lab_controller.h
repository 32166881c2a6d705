// Runs the virtual controller (orvsim) for one test: writes the scenario, starts it and
// waits until its sides are up; stops it when the object goes away. Also controls the
// IPMI device entries of the sandbox's /dev.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ipmitest {

inline constexpr char kRequestLog[] = "/tmp/ipmi-requests.log";

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Makes the IPMI entries of /dev exactly the given names.
inline void set_ipmi_devices(const std::vector<std::string>& names) {
  if (DIR* d = opendir("/dev")) {
    std::vector<std::string> old;
    while (dirent* e = readdir(d))
      if (std::strstr(e->d_name, "ipmi")) old.push_back(e->d_name);
    closedir(d);
    for (const auto& n : old) ::unlink(("/dev/" + n).c_str());
  }
  for (const auto& n : names) std::ofstream("/dev/" + n).flush();
}

class Orvsim {
 public:
  explicit Orvsim(const std::string& scenario) {
    static int counter = 0;
    const std::string base = "/tmp/ipmi-lab-" + std::to_string(++counter);
    path_ = base + ".conf";
    const std::string ready = base + ".ready";
    std::ofstream(path_) << scenario;
    std::remove(ready.c_str());
    std::remove(kRequestLog);
    const std::string bin = std::string(ORV_BINARY_DIR) + "/lab/bin/orvsim";
    pid_ = fork();
    if (pid_ == 0) {
      execl(bin.c_str(), bin.c_str(), path_.c_str(), "--ready-file", ready.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 2000 && !started_; ++i) {
      struct stat st;
      if (::stat(ready.c_str(), &st) == 0)
        started_ = true;
      else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      } else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Orvsim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return started_; }
  Orvsim(const Orvsim&) = delete;
  Orvsim& operator=(const Orvsim&) = delete;

 private:
  std::string path_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace ipmitest
