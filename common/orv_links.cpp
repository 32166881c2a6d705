#include "orv_links.h"

#include <cstring>

const char* const int_bind[kOrvLinkCount] = {"169.254.95.101", "169.254.96.101", "169.254.97.101",
                                             "169.254.98.101"};
const char* const int_ORV[kOrvLinkCount] = {"169.254.95.118", "169.254.96.118", "169.254.97.118",
                                            "169.254.98.118"};

namespace orv {

const char* const kLinkSearchAddr[kOrvLinkCount] = {"169.254.30.30", "169.254.30.31",
                                                    "169.254.30.32", "169.254.30.33"};

int link_of_host_addr(const char* addr) {
  for (int i = 0; i < kOrvLinkCount && addr; ++i)
    if (std::strcmp(addr, int_bind[i]) == 0) return i;
  return -1;
}

}  // namespace orv
