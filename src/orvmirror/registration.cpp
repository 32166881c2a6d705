#include "registration.h"

namespace {

constexpr const char kRegProvider[] = "NUVOPP";
constexpr const char kRegLocation[] = "orvpassthru";
constexpr const char kRegGroup[] = "orvpassthru";

}  // namespace

int write_reg_file(FILE* fp, const char* ns, const char* cn, int is_association) {
  std::fprintf(fp, "[%s]\n", cn);
  std::fprintf(fp, "   provider: %s\n", kRegProvider);
  std::fprintf(fp, "   location: %s\n", kRegLocation);
  std::fprintf(fp, "   type: %sinstance method\n", is_association ? "association " : "");
  std::fprintf(fp, "   group: %s\n", kRegGroup);
  std::fprintf(fp, "   namespace: %s\n", ns);
  return 0;
}
