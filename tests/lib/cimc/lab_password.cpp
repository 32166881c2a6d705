// lab_password USER: prints the password the lab controller accepts for USER (at most 8
// characters), derived with the alphabet of the settings file. For test scripts only.
#include <cstdio>
#include <cstring>

#include "credential.h"
#include "settings.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) > ORV_USER_ID_LEN) {
    std::fprintf(stderr, "usage: lab_password USER\n");
    return 2;
  }
  unsigned char id[ORV_USER_ID_LEN] = {0};
  std::memcpy(id, argv[1], std::strlen(argv[1]));
  char pw[ORV_PASSWORD_LEN + 1] = {0};
  if (util_pw_gen(id, ORV_USER_ID_LEN, pw, 0) != 0) {
    std::fprintf(stderr, "lab_password: no valid alphabet in %s\n", orv::kSettingsFile);
    return 1;
  }
  std::printf("%s\n", pw);
  return 0;
}
