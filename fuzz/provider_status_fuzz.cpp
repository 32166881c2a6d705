// The job library's status read: any job id and any status file content give a
// terminated text within the caller's buffer and one of the three job states (or none),
// and Completed only for a finished run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drav_status.h"
#include "provider_fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  provider_fuzz::private_tmp(argc, argv);
  return 0;
}

// Input: job id, a NUL, the status file's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(begin, 0, size));
  std::string id = nul ? std::string(begin, nul) : std::string("DRAV-1");
  std::string content = nul ? std::string(nul + 1, begin + size) : std::string(begin, size);

  char path[64];
  const char* dash = std::strchr(id.c_str(), '-');
  long n = dash ? std::strtol(dash + 1, nullptr, 10) : 1;
  if (n > 2147483647L) n = 2147483647L;
  if (n < -2147483647L - 1) n = -2147483647L - 1;
  std::snprintf(path, sizeof path, "/tmp/dravstatDRAV-%d.txt", static_cast<int>(n));
  if (FILE* f = std::fopen(path, "w")) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  char text[64];
  std::memset(text, 'Z', sizeof text);
  int state = -1;
  int small = static_cast<int>(size % 65);
  getDRAVStatus(id.c_str(), &state, text, small);
  for (int i = small; i < static_cast<int>(sizeof text); ++i)
    if (text[i] != 'Z') std::abort();  // written past the buffer given
  bool untouched = true;
  for (int i = 0; i < small; ++i) untouched = untouched && text[i] == 'Z';
  if (!untouched && !std::memchr(text, 0, static_cast<std::size_t>(small))) std::abort();
  if (state != -1 && state != 7 && state != 4 && state != 10) std::abort();
  // Only a line whose run-finished flag is set reads Completed.
  if (state == 7 && content.compare(0, 2, "1|") != 0) std::abort();
  DRAVStatusCleanup(id.c_str());
  std::remove(path);
  return 0;
}
