// A job library that writes down the descriptor it was handed and refuses the job.
#include <cstdio>
#include <cstring>

namespace {
struct JobDescriptor {
  char fields[4][256];
};
}  // namespace

extern "C" int create_job_instance(char* id, int size, JobDescriptor* desc) {
  if (FILE* f = std::fopen("/tmp/refusingjob.desc", "w")) {
    std::fprintf(f, "%d", size);
    for (const auto& field : desc->fields) {
      std::size_t len = strnlen(field, sizeof field);
      bool padded = true;
      for (std::size_t i = len; i < sizeof field; ++i) padded = padded && field[i] == '\0';
      std::fprintf(f, "|%.*s%s", static_cast<int>(len), field, padded ? "" : "<unpadded>");
    }
    std::fclose(f);
  }
  if (id && size > 0) std::snprintf(id, static_cast<std::size_t>(size), "GARBAGE-99");
  return 1;
}
