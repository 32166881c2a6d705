// cimbroker: a small CIM broker for the lab.
//
//   cimbroker --port P [--user U (--password W | --password-file F)]
//             [--regdir DIR]... [--providers DIR]... [--classes DIR]... [--ready-file PATH]
//             [--tls-cert PEM --tls-key PEM] [--log PATH] [--idle-unload SECONDS]
//             [--threads N] [--io-timeout MS]
//
// Serves CIM-XML on 127.0.0.1:P (P = 0 picks a free port), over HTTPS with
// the given certificate and key, else over HTTP. The ready file
// receives the port once the broker listens. SIGTERM/SIGINT stop it (every
// MI's cleanup is called with terminating set); SIGUSR1 asks every idle
// provider at once whether it may be unloaded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "cmpi_native.h"
#include "server.h"

namespace {

constexpr const char kUsage[] =
    "usage: cimbroker --port P [--user U (--password W | --password-file F)]\n"
    "                 [--regdir DIR]... [--providers DIR]... [--classes DIR]... [--ready-file "
    "PATH]\n"
    "                 [--tls-cert PEM --tls-key PEM] [--log PATH] [--idle-unload SECONDS]\n"
    "                 [--threads N] [--io-timeout MS]\n";

bool parse_int(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || !end || *end || end == s || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool read_secret_file(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return true;
}

bool write_ready_file(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%d\n", port);
  bool ok = std::fclose(f) == 0;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long port = -1, idle_s = 0, threads = 8, io_ms = 30000;
  std::vector<std::string> regdirs, provdirs, classdirs;
  std::string ready, log_path, password_file, tls_cert, tls_key;
  cimbroker::ServerConfig cfg;
  bool have_password = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (a == "--port")
      ok = value(v) && parse_int(v, 0, 65535, port);
    else if (a == "--user")
      ok = value(v) && (cfg.user = v, cfg.auth = true);
    else if (a == "--password")
      ok = value(v) && (cfg.password = v, have_password = true);
    else if (a == "--password-file")
      ok = value(v) && (password_file = v, have_password = true);
    else if (a == "--regdir")
      ok = value(v) && (regdirs.emplace_back(v), true);
    else if (a == "--tls-cert")
      ok = value(v) && (tls_cert = v, true);
    else if (a == "--tls-key")
      ok = value(v) && (tls_key = v, true);
    else if (a == "--classes")
      ok = value(v) && (classdirs.emplace_back(v), true);
    else if (a == "--providers")
      ok = value(v) && (provdirs.emplace_back(v), true);
    else if (a == "--ready-file")
      ok = value(v) && (ready = v, true);
    else if (a == "--log")
      ok = value(v) && (log_path = v, true);
    else if (a == "--idle-unload")
      ok = value(v) && parse_int(v, 0, 86400, idle_s);
    else if (a == "--threads")
      ok = value(v) && parse_int(v, 1, 256, threads);
    else if (a == "--io-timeout")
      ok = value(v) && parse_int(v, 1, 3600000, io_ms);
    else
      ok = false;
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (port < 0 || (cfg.auth && !have_password) || (!cfg.auth && have_password) ||
      tls_cert.empty() != tls_key.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!password_file.empty() && !read_secret_file(password_file, cfg.password)) {
    std::fprintf(stderr, "cimbroker: cannot read the password file %s\n", password_file.c_str());
    return 1;
  }
  cfg.io_timeout_ms = static_cast<int>(io_ms);
  if (!tls_cert.empty()) {
    std::string err;
    cfg.tls = cimbroker::tls_server_context(tls_cert, tls_key, err);
    if (!cfg.tls) {
      std::fprintf(stderr, "cimbroker: cannot use the TLS certificate and key: %s\n", err.c_str());
      return 1;
    }
  }
  if (regdirs.empty()) regdirs.emplace_back(cimbroker::kDefaultRegDir);

  FILE* log = stderr;
  if (!log_path.empty() && !(log = std::fopen(log_path.c_str(), "a"))) {
    std::fprintf(stderr, "cimbroker: cannot open log %s\n", log_path.c_str());
    return 1;
  }

  // Signals go to the main loop only; broker and provider threads never see them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);

  // Objects that provider threads make outside any call stay reachable here.
  native_arena_set_fallback(1);

  auto broker = std::make_unique<cimbroker::Broker>();
  broker->set_log(log);
  broker->set_provider_dirs(provdirs);
  broker->set_class_dirs(classdirs);
  broker->set_pool_size(static_cast<int>(threads));
  int entries = 0;
  for (const auto& d : regdirs) entries += broker->load_registration_dir(d);
  broker->log("%d registration entries", entries);

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(lfd, 128) != 0) {
    broker->log("cannot listen on 127.0.0.1:%ld: %s", port, std::strerror(errno));
    return 1;
  }
  socklen_t alen = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &alen);
  int bound = ntohs(addr.sin_port);
  broker->log("listening on 127.0.0.1:%d (%s%s)", bound, cfg.tls ? "HTTPS" : "HTTP",
              cfg.auth ? ", Basic login" : "");
  if (!ready.empty() && !write_ready_file(ready, bound)) {
    broker->log("cannot write the ready file %s", ready.c_str());
    return 1;
  }

  std::atomic<int> active{0};
  auto idle = std::chrono::seconds(idle_s);
  bool running = true;
  while (running) {
    pollfd fds[2] = {{lfd, POLLIN, 0}, {sfd, POLLIN, 0}};
    int n = poll(fds, 2, idle_s > 0 ? 1000 : -1);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo si;
      if (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGUSR1)
          broker->unload_idle(std::chrono::milliseconds(0));
        else
          running = false;
      }
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd >= 0) {
        ++active;
        cimbroker::Broker* b = broker.get();
        std::thread([b, &cfg, cfd, &active] {
          cimbroker::serve_connection(*b, cfg, cfd);
          --active;
        }).detach();
      }
    }
    if (idle_s > 0) broker->unload_idle(idle);
  }
  close(lfd);
  for (int i = 0; i < 1000 && active.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  broker->shutdown();
  broker->log("stopped");
  broker.reset();
  cimbroker::tls_free_context(cfg.tls);
  if (log != stderr) std::fclose(log);
  return 0;
}
