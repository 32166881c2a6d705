// A controller job status of any content is judged as one of the firmware adapter's
// outcomes: an interim 62, or a final 50, 53 or 57, always with a message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "esw_update.h"
#include "provider_fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  provider_fuzz::private_tmp(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string status(reinterpret_cast<const char*>(data), size);
  const drav::JobState s = drav::judge_esw_job_status(status);
  const bool known = s.code == drav::Status::installed ||
                     s.code == drav::Status::controller_update_failed ||
                     s.code == drav::Status::install_error || s.code == drav::Status::running;
  if (!known || !s.message || s.interim != (s.code == drav::Status::running)) std::abort();
  (void)drav::status_word(status.c_str());
  return 0;
}
