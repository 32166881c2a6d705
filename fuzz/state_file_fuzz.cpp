// The state file reader: the input is cut into the pieces the reader sees (a line, or 99
// characters of a longer one) and every piece parsed as a state line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (p < end) {
    char piece[orv::kStateText];
    std::size_t n = 0;
    while (p < end && n < sizeof piece - 1) {
      piece[n++] = *p;
      if (*p++ == '\n') break;
    }
    piece[n] = '\0';
    char key[orv::kStateText], value[orv::kStateText];
    if (!orv::parse_state_line(piece, key, value)) continue;
    // A line that counts has a key without blanks or "=" and a value without quotes.
    if (key[0] == '\0' || value[0] == '\0') __builtin_trap();
    if (std::strpbrk(key, " \t=") || std::strchr(value, '"')) __builtin_trap();
    if (std::strlen(key) >= orv::kStateText || std::strlen(value) >= orv::kStateText)
      __builtin_trap();
  }
  return 0;
}
