// Multi-node complex: descriptor read and parse, local node info, IPMI device walk.
#include "multinode.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "ipmi.h"

namespace {

constexpr char kPrimaryDevice[] = "/dev/ipmi0";
constexpr char kDevDir[] = "/dev";
constexpr char kIpmiName[] = "ipmi";
constexpr char kDevEntryFormat[] = "/dev/%s;";

constexpr std::size_t kDescriptorInitial = 128;
constexpr uint8_t kFirstCount = 0xFF;
constexpr uint8_t kRetryCount = 0x3A;
// Offsets are 16 bits wide, so a well-formed descriptor ends within 64 KiB plus one last
// chunk, and no descriptor needs more chunks than there are offsets. A controller that
// keeps announcing more data beyond either bound is not followed further.
constexpr std::size_t kDescriptorMax = 65536 + ORV_IPMI_RESP_SIZE;
constexpr long kMaxChunks = 65536 + 1;

// Descriptor record types.
constexpr uint8_t kRecSignature = 0x01;
constexpr uint8_t kRecComplexId = 0x02;
constexpr uint8_t kRecNodeCount = 0x03;
constexpr uint8_t kRecNode = 0xF0;
// Node sub-record types.
constexpr uint8_t kSubUuid = 0x80;
constexpr uint8_t kSubSerial = 0x81;
constexpr uint8_t kSubUuidChecksum = 0x82;
constexpr uint8_t kSubType = 0x83;
constexpr uint8_t kSubPowerState = 0x84;
constexpr uint8_t kSubLogicalId = 0x85;
constexpr uint8_t kSubPartitionId = 0x86;
constexpr uint8_t kSubPartitionCount = 0x87;
constexpr uint8_t kSubPartitionFlags = 0x88;

int send_read_request(int fd, unsigned offset, uint8_t count, uint8_t* resp, uint16_t* resp_len) {
  const uint8_t req[3] = {static_cast<uint8_t>(offset & 0xFF),
                          static_cast<uint8_t>((offset >> 8) & 0xFF), count};
  if (send_kcs_IPMI_command(fd, ORV_IPMI_CMD_READ_COMPLEX, req, sizeof req, resp, resp_len,
                            ORV_IPMI_NETFN_COMPLEX) != 0)
    return -1;
  // An answer without even a completion code has nothing to judge it by: a failed
  // transfer, never whatever an earlier answer left in the buffer.
  return *resp_len == 0 ? -1 : 0;
}

bool chunk_code_ok(uint8_t cc) { return cc == ORV_CC_COMPLEX_LAST || cc == ORV_CC_COMPLEX_MORE; }

template <std::size_t N>
bool take_bytes(unsigned char (&field)[N], const unsigned char* v, unsigned len) {
  if (len != N) return false;
  std::memcpy(field, v, N);
  return true;
}
template <std::size_t N>
bool take_bytes(char (&field)[N], const unsigned char* v, unsigned len) {
  if (len != N) return false;
  std::memcpy(field, v, N);
  return true;
}
bool take_byte(uint8_t* field, const unsigned char* v, unsigned len) {
  if (len != 1) return false;
  *field = v[0];
  return true;
}

// Applies the sub-records of one node record to entry.
bool parse_node(const unsigned char* p, unsigned len, node_entry* entry) {
  unsigned pos = 0;
  while (pos < len) {
    if (len - pos < 2) return false;
    const uint8_t type = p[pos];
    const unsigned sub_len = p[pos + 1];
    if (sub_len > len - pos - 2) return false;
    const unsigned char* v = p + pos + 2;
    bool ok = true;
    switch (type) {
      case kSubUuid:
        ok = take_bytes(entry->uuid, v, sub_len);
        break;
      case kSubSerial:
        ok = take_bytes(entry->serial, v, sub_len);
        break;
      case kSubUuidChecksum:
        ok = take_bytes(entry->uuid_checksum, v, sub_len);
        break;
      case kSubType:
        ok = take_byte(&entry->type, v, sub_len);
        break;
      case kSubPowerState:
        ok = take_byte(&entry->power_state, v, sub_len);
        break;
      case kSubLogicalId:
        ok = take_byte(&entry->logical_id, v, sub_len);
        break;
      case kSubPartitionId:
        ok = take_byte(&entry->partition_id, v, sub_len);
        break;
      case kSubPartitionCount:
        ok = take_byte(&entry->partition_count, v, sub_len);
        break;
      case kSubPartitionFlags:
        ok = take_byte(&entry->partition_flags, v, sub_len);
        break;
      default:
        break;  // passed over
    }
    if (!ok) return false;
    pos += 2 + sub_len;
  }
  return true;
}

}  // namespace

extern "C" int read_complex_descriptor(int fd, unsigned char** data, int* count) {
  if (data == nullptr || count == nullptr) return -1;
  *count = 0;
  std::size_t cap = kDescriptorInitial;
  auto* buf = static_cast<unsigned char*>(std::calloc(cap, 1));
  if (buf == nullptr) return -1;
  std::size_t held = 0;

  uint8_t resp[ORV_IPMI_RESP_SIZE] = {};
  uint16_t resp_len = 0;
  uint8_t req_count = kFirstCount;
  int rc = send_read_request(fd, 0, req_count, resp, &resp_len);
  if (rc < 0 || !chunk_code_ok(resp[0])) {
    req_count = kRetryCount;
    rc = send_read_request(fd, 0, req_count, resp, &resp_len);
  }
  for (long chunks = 1;; ++chunks) {
    if (rc < 0 || !chunk_code_ok(resp[0]) || resp_len <= 2) break;
    const unsigned next = (static_cast<unsigned>(resp[1]) << 8) | resp[2];
    const std::size_t chunk = static_cast<std::size_t>(resp_len) - 3;
    if (cap - held < chunk) {
      const std::size_t new_cap = cap + resp_len;
      if (new_cap > kDescriptorMax) break;
      auto* grown = static_cast<unsigned char*>(std::realloc(buf, new_cap));
      if (grown == nullptr) break;
      std::memset(grown + cap, 0, new_cap - cap);
      buf = grown;
      cap = new_cap;
    }
    if (chunk != 0) std::memcpy(buf + held, resp + 3, chunk);
    held += chunk;
    if (resp[0] == ORV_CC_COMPLEX_LAST) {
      *data = buf;
      *count = static_cast<int>(held);
      return 0;
    }
    if (next == 0 || chunks >= kMaxChunks) break;
    rc = send_read_request(fd, next, req_count, resp, &resp_len);
    while (rc == 0 && resp[0] == ORV_CC_COMPLEX_TOO_LARGE && req_count > 1) {
      req_count = static_cast<uint8_t>(req_count / 2);
      rc = send_read_request(fd, next, req_count, resp, &resp_len);
    }
  }
  std::free(buf);
  *count = 0;
  return -1;
}

extern "C" int parse_complex_descriptor(const unsigned char* data, int count,
                                        struct complex_data* cd) {
  if (cd == nullptr) return -1;
  std::memset(cd->signature, 0, sizeof cd->signature);
  if (count < 0 || (data == nullptr && count > 0)) return -1;
  const unsigned total = static_cast<unsigned>(count);
  unsigned pos = 0;
  unsigned nodes_filled = 0;
  bool have_count = false;
  while (pos < total) {
    if (total - pos < 2) return -1;  // a record header cut short
    const uint8_t type = data[pos];
    const unsigned len = data[pos + 1];
    if (len > total - pos - 2) return -1;  // runs past the end
    const unsigned char* v = data + pos + 2;
    switch (type) {
      case kRecSignature:
        if (!take_bytes(cd->signature, v, len)) return -1;
        break;
      case kRecComplexId:
        if (!take_bytes(cd->complex_id, v, len)) return -1;
        break;
      case kRecNodeCount: {
        // A second count would leave the entries already filled without a list to match.
        if (len != 1 || v[0] == 0 || have_count) return -1;
        auto* list = static_cast<node_entry*>(std::calloc(v[0], sizeof(node_entry)));
        if (list == nullptr) return -1;
        cd->node_list = list;
        cd->complex_node_count = v[0];
        have_count = true;
        break;
      }
      case kRecNode:
        if (!have_count || nodes_filled >= cd->complex_node_count) return -1;
        if (!parse_node(v, len, &cd->node_list[nodes_filled++])) return -1;
        break;
      default:
        break;  // passed over by its length
    }
    pos += 2 + len;
  }
  // A descriptor without a node count describes no complex at all.
  return have_count ? 0 : -1;
}

extern "C" int get_local_node_info(int fd, uint8_t* is_standalone, uint8_t* logical_id,
                                   uint8_t* partition_id) {
  if (is_standalone == nullptr || logical_id == nullptr || partition_id == nullptr) return -1;
  uint8_t resp[ORV_IPMI_RESP_SIZE];
  std::memset(resp, 0, sizeof resp);
  uint16_t resp_len = 0;
  if (send_kcs_IPMI_command(fd, ORV_IPMI_CMD_LOCAL_NODE_INFO, nullptr, 0, resp, &resp_len,
                            ORV_IPMI_NETFN_COMPLEX) != 0)
    return -1;
  if (resp[0] != 0 || resp_len < 4) return -1;
  *is_standalone = resp[1];
  *logical_id = resp[2];
  *partition_id = resp[3];
  return 0;
}

extern "C" int num_nodes_in_partition(const struct complex_data* cd, int partition) {
  if (cd == nullptr || cd->node_list == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < cd->complex_node_count; ++i) {
    if (cd->node_list[i].partition_id == partition) ++n;
  }
  return n;
}

extern "C" int get_lan_over_usb_path(char* list, int size, int* count) {
  if (list == nullptr || count == nullptr || size <= 0) return -1;
  *count = 0;
  list[0] = '\0';
  DIR* dir = opendir(kDevDir);
  if (dir == nullptr) return -1;
  std::size_t used = 0;
  const std::size_t limit = static_cast<std::size_t>(size);
  char item[sizeof(dirent::d_name) + 8];
  while (const dirent* e = readdir(dir)) {
    if (std::strstr(e->d_name, kIpmiName) == nullptr) continue;
    const int n = std::snprintf(item, sizeof item, kDevEntryFormat, e->d_name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof item || used + n + 1 > limit) {
      closedir(dir);
      return -1;
    }
    std::memcpy(list + used, item, static_cast<std::size_t>(n) + 1);
    used += static_cast<std::size_t>(n);
    ++*count;
  }
  return closedir(dir) == 0 ? 0 : -1;
}

extern "C" void clean_parsed_complex(struct multinode_info* info) {
  if (info == nullptr) return;
  std::free(info->parsed_complex.node_list);
  info->parsed_complex.node_list = nullptr;
}

extern "C" int setup_multinode(struct multinode_info* info) {
  if (info == nullptr) return -1;
  int fd = connect_ipmi(kPrimaryDevice);
  if (fd < 0) return -1;

  unsigned char* desc = nullptr;
  int desc_len = 0;
  if (read_complex_descriptor(fd, &desc, &desc_len) != 0) {
    disconnect_ipmi(fd);
    info->multinode_supported = 0;
    return -1;
  }
  complex_data& cd = info->parsed_complex;
  const int parsed = parse_complex_descriptor(desc, desc_len, &cd);
  std::free(desc);
  if (parsed != 0) {
    info->multinode_supported = 0;
    disconnect_ipmi(fd);
    return -1;
  }
  info->multinode_supported = 1;
  info->complex_node_count = cd.complex_node_count;

  uint8_t standalone = 0, logical_id = 0, partition_id = 0;
  if (get_local_node_info(fd, &standalone, &logical_id, &partition_id) != 0) {
    disconnect_ipmi(fd);
    info->multinode_supported = 0;
    return -1;
  }
  const int in_partition = num_nodes_in_partition(&cd, partition_id);
  info->partition_node_count =
      in_partition > ORV_MAX_PARTITION_NODES ? ORV_MAX_PARTITION_NODES : in_partition;

  char list[ORV_DEVICE_LIST_SIZE];
  int devices = 0;
  if (get_lan_over_usb_path(list, sizeof list, &devices) != 0) {
    disconnect_ipmi(fd);
    return -1;
  }

  int result = 0;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    char path[sizeof(node_entry::dev_path)];
    // A path that does not fit a node's field could only be recorded cut short.
    const bool fits = orv::copy_field(path, item);

    disconnect_ipmi(fd);
    fd = connect_ipmi(path);
    if (fd < 0) break;
    if (get_local_node_info(fd, &standalone, &logical_id, &partition_id) != 0) {
      info->multinode_supported = 0;
      result = -1;
      break;
    }
    if (!fits) continue;
    for (int i = 0; i < cd.complex_node_count; ++i) {
      node_entry& node = cd.node_list[i];
      if (node.logical_id != logical_id || node.partition_id != partition_id) continue;
      orv::copy_field(node.dev_path, path);
      node.is_standalone = standalone;
      if (logical_id == 0) info->primary_index = i;
    }
  }
  disconnect_ipmi(fd);
  return result;
}
