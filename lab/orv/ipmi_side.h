// The virtual controller's IPMI side: one simulated controller per node device, reached
// by the lab IPMI driver over a unix socket per device (ipmi_wire.h).
//
// Scenario sections (all optional; without [ipmi] and [node] the side stays idle):
//
//   [ipmi]
//   socket_dir = DIR               sockets DIR/ipmiN (default $ORV_LAB_IPMI_DIR, else
//                                  /tmp/orvlab-ipmi)
//   complex = yes|no               serve the complex descriptor (default: yes when there
//                                  are [node] sections; otherwise descriptor reads and
//                                  local node info answer 0xC1, a single controller)
//   chunk_size = N                 most descriptor bytes in one answer (1..269, default 64)
//   count_limit = N                reads asking for more than N bytes get 0xC9 (default 255)
//   count_limit_after_first = N    the same, for reads at an offset other than 0
//   node_count = N                 value of the node-count record (default: the number
//                                  of nodes in the descriptor)
//   signature = HEX                4 bytes (default 4f52564d)
//   complex_id = N                 16-bit complex id (default 0x0101)
//   unknown_records = yes          records and sub-records of other types between the
//                                  known ones
//   truncate = N                   cut the descriptor to its first N bytes
//   descriptor_hex = HEX           the whole descriptor, replacing the built one
//   request_log = PATH             one line per request received:
//                                  "dev=N netfn=0xNN cmd=0xNN data=HEX"
//
//   [node]                         one per node, in descriptor order
//   device = N                     this node's controller answers on /dev/ipmiN (none:
//                                  the node has no device of its own)
//   in_descriptor = yes|no         (default yes)
//   uuid = HEX                     the uuid sub-record as given (32 hex digits, dashes
//                                  allowed; another length gives a sub-record of that length)
//   uuid_checksum = N, serial = TEXT (up to 8), type = N, power_state = N,
//   logical_id = N, partition = N, partition_count = N, partition_flags = N,
//   standalone = N                 (reported by local node info)
//   user = TEXT | user_hex = HEX   this node's account (see orv_account.h)
//
//   [fault]                        repeatable
//   device = N                     only this device (default: every device)
//   command = account|descriptor|node_info|any
//   kind = silent|event|other_command|other_netfn|completion|short|zero_offset
//          silent: no answer; event: an event message, then the answer; other_command /
//          other_netfn: an answer with another command / another request's network
//          function instead; completion: only the completion code `code`; short: only
//          completion code 0; zero_offset: a descriptor chunk saying "more" at offset 0
//   code = N                       for completion (default 0xC0)
//   skip = N                       matching requests answered normally first (default 0)
//   times = N                      how many get the fault (default 0: all after skip)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"

namespace orvsim {

struct IpmiFault {
  int device = -1;
  int command = -1;  // IPMI command, -1 = any
  std::string kind;
  uint8_t code = 0xC0;
  long skip = 0;
  long times = 0;
  long seen = 0;  // matching requests so far
};

struct IpmiController {
  int device = 0;
  bool has_node = false;
  uint8_t standalone = 0, logical_id = 0, partition = 0;
  std::array<uint8_t, 8> user{};
};

struct IpmiConfig {
  bool active = false;
  std::string socket_dir;
  bool complex = false;
  int chunk_size = 64;
  int count_limit = 255;
  int count_limit_after_first = 255;
  std::vector<uint8_t> descriptor;
  std::string request_log;
  std::map<int, IpmiController> controllers;  // by device index
  std::vector<IpmiFault> faults;
};

// Reads the side's configuration; false with *error on a bad value.
bool load_ipmi_config(const Scenario& scenario, IpmiConfig* config, std::string* error);

// The answer of the controller to one request: the response data (completion code
// first), or empty for a request that is not answered.
struct IpmiAnswer {
  bool silent = false;
  bool event_first = false;
  uint8_t netfn = 0, cmd = 0;
  std::vector<uint8_t> data;
};
IpmiAnswer answer_request(IpmiConfig& config, int device, uint8_t netfn, uint8_t cmd,
                          const uint8_t* data, std::size_t len);

}  // namespace orvsim
