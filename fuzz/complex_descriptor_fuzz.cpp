// The complex descriptor parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "multinode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<unsigned char> copy(data, data + size);
  multinode_info info;
  std::memset(&info, 0, sizeof info);
  const int rc = parse_complex_descriptor(copy.empty() ? nullptr : copy.data(),
                                          static_cast<int>(copy.size()), &info.parsed_complex);
  if (rc == 0) {
    if (info.parsed_complex.node_list == nullptr || info.parsed_complex.complex_node_count == 0)
      std::abort();  // success always means a node list
    for (int p = 0; p < 3; ++p) (void)num_nodes_in_partition(&info.parsed_complex, p);
  }
  clean_parsed_complex(&info);
  return 0;
}
