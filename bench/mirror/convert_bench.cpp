// Throughput of the class conversion over a whole schema, beside libxml2's streaming
// parser (xmllint --stream) reading the same files.
//
//   mirror_convert_bench DIR [ROUNDS]
//
// DIR holds GetClass answers (*.xml, in subdirectories too), as gen_schema.py writes them.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mof_conversion.h"

extern char** environ;

namespace {

void collect(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect(p, files);
    } else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) {
      files->push_back(p);
    }
  }
  closedir(d);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mirror_convert_bench DIR [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> files;
  collect(argv[1], &files);
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    texts.push_back(ss.str());
    bytes += texts.back().size();
  }
  if (texts.empty()) {
    std::fprintf(stderr, "mirror_convert_bench: no *.xml under %s\n", argv[1]);
    return 1;
  }

  FILE* out = std::fopen("/dev/null", "w");
  int failed = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      int assoc = 0;
      failed += write_mof_file_checked(out, "NUV_Bench", texts[i].c_str(), &assoc) != 0;
    }
  }
  double conv = seconds_since(t0);
  std::fclose(out);

  // xmllint reads every file once per round, in one process per round.
  std::vector<char*> args = {const_cast<char*>("xmllint"), const_cast<char*>("--stream"),
                             const_cast<char*>("--noout")};
  for (std::string& f : files) args.push_back(f.data());
  args.push_back(nullptr);
  double lint = 0;
  bool lint_ok = true;
  for (int r = 0; r < rounds && lint_ok; ++r) {
    auto t1 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, args.data(), environ) != 0) {
      lint_ok = false;
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    lint += seconds_since(t1);
    lint_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  double mb = static_cast<double>(bytes) * rounds / 1e6;
  std::printf("schema: %zu classes, %.1f MB, %d rounds\n", texts.size(), bytes / 1e6, rounds);
  std::printf("%-28s %10s %10s\n", "", "seconds", "MB/s");
  std::printf("%-28s %10.3f %10.1f%s\n", "convert_to_mof scan", conv, mb / conv,
              failed ? "  (some classes refused)" : "");
  if (lint_ok) {
    std::printf("%-28s %10.3f %10.1f\n", "xmllint --stream --noout", lint, mb / lint);
  } else {
    std::printf("%-28s %10s\n", "xmllint --stream --noout", "failed");
  }
  return 0;
}
