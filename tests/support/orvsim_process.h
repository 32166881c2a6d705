// Runs the virtual controller for a test: writes the scenario, starts orvsim, waits until
// it is up, and stops it again. Tests run inside lab/sandbox --net, so the controller's
// fixed ports on the loopback are the test's own.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "credential.h"

namespace orvtest {

inline const std::string kTlsDir = "/tmp/lab-tls";
inline const char kAlphabet[] = "3HfnTxQdgRBYCSNbJyevmMiVWltPI7Dj6oswZEaAL5OKuhc0qX8kFU9Gr42pz1";
inline const char kUser[] = "orvadmin";

// The password the controller accepts for kUser.
inline std::string lab_password() {
  unsigned char id[ORV_USER_ID_LEN] = {0};
  std::string u = kUser;
  for (std::size_t i = 0; i < u.size() && i < sizeof id; ++i)
    id[i] = static_cast<unsigned char>(u[i]);
  char pw[ORV_PASSWORD_LEN];
  orv::derive_password(id, kAlphabet, pw);
  return std::string(pw, sizeof pw);
}

// Lab CA (also installed where the lab settings name it) and the controller's certificate.
inline void make_certs() {
  static bool done = false;
  if (done) return;
  std::string cmd = std::string(ORV_SOURCE_DIR) + "/lab/tls/make-certs " + kTlsDir + " --install";
  if (std::system(cmd.c_str()) != 0) std::abort();
  done = true;
}

// The [orv] and [cim] head of a scenario; extra lines go into [cim].
inline std::string scenario_head(const std::string& cim_extra = "") {
  return "[orv]\nuser = " + std::string(kUser) + "\npassword_alphabet = " + kAlphabet +
         "\n[cim]\nlisten = 127.0.0.1\ncert = " + kTlsDir + "/server.pem\nkey = " + kTlsDir +
         "/server.key\nclasses_dir = " + ORV_FIXTURES_DIR + "/cimxml/getclass\nstall_ms = 3000\n" +
         cim_extra;
}

class Orvsim {
 public:
  ~Orvsim() { stop(); }

  bool start(const std::string& scenario, const std::string& name = "orvsim") {
    stop();
    make_certs();
    const std::string conf = "/tmp/" + name + ".conf";
    ready_ = "/tmp/" + name + ".ready";
    std::ofstream(conf) << scenario;
    unlink(ready_.c_str());
    const std::string bin = std::string(ORV_BINARY_DIR) + "/lab/bin/orvsim";
    pid_ = fork();
    if (pid_ == 0) {
      execl(bin.c_str(), bin.c_str(), conf.c_str(), "--ready-file", ready_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (stat(ready_.c_str(), &st) == 0 && st.st_size > 0) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string ready_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvtest
