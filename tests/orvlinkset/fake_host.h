// A scripted stand-in for the shell and SLP behind the host seam (host.h): listings
// answer with canned text and exit status per exact command line, waited commands with a
// canned exit status, discoveries with queued results. Everything asked for is recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "shell_boundary.h"

namespace fake {

struct Host {
  std::map<std::string, std::string> listings;  // command line -> output
  std::map<std::string, int> exit_codes;        // command line -> exit status (default 0)
  std::map<std::string, int> fail_times;        // command line -> fail this many times first
  std::vector<std::string> listings_unstartable;
  std::map<std::string, int> listing_exit_codes;  // command line -> exit status (default 0)
  std::map<FILE*, std::string> open_listings;
  std::deque<std::string> discoveries;  // "" = no answer
  std::vector<std::string> log;         // "run <cmd>", "open <cmd>", "slp <bind>"

  // The waited commands only.
  std::vector<std::string> runs() const {
    std::vector<std::string> r;
    for (const auto& e : log)
      if (e.rfind("run ", 0) == 0) r.push_back(e.substr(4));
    return r;
  }
};

inline Host* g_host = nullptr;

inline int run(const char* cmd) {
  g_host->log.push_back(std::string("run ") + cmd);
  auto f = g_host->fail_times.find(cmd);
  if (f != g_host->fail_times.end() && f->second > 0) {
    --f->second;
    return 1 << 8;
  }
  auto it = g_host->exit_codes.find(cmd);
  return (it == g_host->exit_codes.end() ? 0 : it->second) << 8;
}

inline FILE* open(const char* cmd) {
  g_host->log.push_back(std::string("open ") + cmd);
  for (const auto& u : g_host->listings_unstartable)
    if (u == cmd) return nullptr;
  FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  auto it = g_host->listings.find(cmd);
  if (it != g_host->listings.end()) std::fwrite(it->second.data(), 1, it->second.size(), f);
  std::rewind(f);
  g_host->open_listings[f] = cmd;
  return f;
}

inline int close(FILE* f) {
  auto it = g_host->open_listings.find(f);
  int status = 0;
  if (it != g_host->open_listings.end()) {
    auto code = g_host->listing_exit_codes.find(it->second);
    if (code != g_host->listing_exit_codes.end()) status = code->second;
    g_host->open_listings.erase(it);
  }
  std::fclose(f);
  return status << 8;
}

inline int discover(const char* bind, char* out, int size) {
  g_host->log.push_back(std::string("slp ") + bind);
  if (g_host->discoveries.empty()) return -1;
  std::string a = g_host->discoveries.front();
  g_host->discoveries.pop_front();
  if (a.empty()) return -1;
  std::snprintf(out, static_cast<std::size_t>(size), "%s", a.c_str());
  return 0;
}

// Installs a fresh Host behind the seam for the lifetime of the fixture.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    orv::Host& ops = orv::host();
    ops.run = run;
    ops.open_pipe = open;
    ops.close_pipe = close;
    ops.slp_addr_discovery = discover;
  }
  void TearDown() override {
    orv::reset_host();
    g_host = nullptr;
  }
  Host host;
};

}  // namespace fake
