// Multi-node complex: several server nodes joined into one complex and split into
// partitions, each node with its own controller and its own IPMI device under /dev.
// setup_multinode reads the complex descriptor from the controller behind /dev/ipmi0,
// counts the nodes of the local partition and finds, for each node, the IPMI device that
// belongs to it, so that the partition's primary node can be asked.
#pragma once

#include <cstdint>

// Requests of the complex reader.
#define ORV_IPMI_NETFN_COMPLEX 0x30
#define ORV_IPMI_CMD_READ_COMPLEX 0x50
#define ORV_IPMI_CMD_LOCAL_NODE_INFO 0x72
// Completion codes of the descriptor read.
#define ORV_CC_COMPLEX_LAST 0x00
#define ORV_CC_COMPLEX_MORE 0xCA
#define ORV_CC_COMPLEX_TOO_LARGE 0xC9
// Largest partition_node_count reported.
#define ORV_MAX_PARTITION_NODES 4
// Size of the device list that setup_multinode builds.
#define ORV_DEVICE_LIST_SIZE 1024

#ifdef __cplusplus
extern "C" {
#endif

struct node_entry {
  unsigned char uuid[16];
  unsigned char uuid_checksum[2];
  char serial[8];  // not NUL-terminated
  uint8_t type;
  uint8_t power_state;
  uint8_t logical_id;  // 0 marks the partition's primary node
  uint8_t partition_id;
  uint8_t partition_count;
  uint8_t partition_flags;
  uint8_t is_standalone;  // from the node's own IPMI device
  char dev_path[256];     // the node's IPMI device; empty when none matched
};

struct complex_data {
  unsigned char signature[4];
  unsigned char complex_id[2];
  uint8_t complex_node_count;
  struct node_entry* node_list;  // complex_node_count entries (calloc), or null
};

// The caller zero-fills it before setup_multinode and calls clean_parsed_complex when
// done with it, also after a failed set-up.
struct multinode_info {
  int multinode_supported;
  int complex_node_count;
  int partition_node_count;
  int primary_index;
  struct complex_data parsed_complex;
};

// 0 on success, -1 on failure. multinode_supported is 1 with -1 when a multi-node system
// was recognised but its set-up failed, and 0 with -1 when it is not one (or the
// descriptor is not available).
int setup_multinode(struct multinode_info* info);

// Frees the node list, if any, and sets it to null.
void clean_parsed_complex(struct multinode_info* info);

// Reads the whole complex descriptor over fd. On 0 *data is newly allocated (free()) and
// *count holds its length; on -1 nothing is allocated.
int read_complex_descriptor(int fd, unsigned char** data, int* count);

// Parses count descriptor bytes into cd. On -1 cd may hold a node list that
// clean_parsed_complex (or free of cd->node_list) releases.
int parse_complex_descriptor(const unsigned char* data, int count, struct complex_data* cd);

// Asks the controller behind fd for the local node's standalone flag, logical id and
// partition id. Outputs are written only on 0.
int get_local_node_info(int fd, uint8_t* is_standalone, uint8_t* logical_id, uint8_t* partition_id);

// Number of node entries whose partition_id equals partition.
int num_nodes_in_partition(const struct complex_data* cd, int partition);

// Lists the IPMI devices under /dev as "/dev/NAME;" for each, into list (size bytes,
// terminated), and their number in *count. -1 when /dev cannot be read or the list does
// not fit.
int get_lan_over_usb_path(char* list, int size, int* count);

#ifdef __cplusplus
}  // extern "C"
#endif
