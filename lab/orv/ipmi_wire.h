// Messages between the lab IPMI driver (lab/ipmi, preloaded into the programs) and the
// virtual controller's IPMI side. One unix SOCK_SEQPACKET connection per open of an IPMI
// device; every packet is one message: a fixed 24-byte header and the message data.
//
//   offset  size  field
//   0       4     magic "ORVI"
//   4       4     kind: 0 = request from the host, else the driver's receive type
//                 (1 response, 2 asynchronous event, 3 command)
//   8       8     message id (little-endian, as the host gave it)
//   16      4     address type (little-endian)
//   20      1     channel
//   21      1     network function
//   22      1     command
//   23      1     LUN
//   24      ...   data (the packet's remaining bytes)
//
// A response's data starts with its completion code, as the driver delivers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvlab {

inline constexpr char kIpmiDirEnv[] = "ORV_LAB_IPMI_DIR";
inline constexpr char kIpmiDirDefault[] = "/tmp/orvlab-ipmi";
inline constexpr std::size_t kWireHeader = 24;
// Largest data part of a packet either side accepts.
inline constexpr std::size_t kWireMaxData = 1024;
inline constexpr int32_t kWireRequest = 0;

struct WireMessage {
  int32_t kind = 0;
  int64_t msgid = 0;
  int32_t addr_type = 0;
  uint8_t channel = 0;
  uint8_t netfn = 0;
  uint8_t cmd = 0;
  uint8_t lun = 0;
  std::size_t data_len = 0;
  uint8_t data[kWireMaxData] = {};
};

// The socket directory: the environment's, else the default.
inline std::string ipmi_socket_dir() {
  const char* d = std::getenv(kIpmiDirEnv);
  return (d && *d) ? std::string(d) : std::string(kIpmiDirDefault);
}

inline void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Encodes m into out (room for kWireHeader + kWireMaxData); returns the packet length.
inline std::size_t wire_encode(const WireMessage& m, uint8_t* out) {
  std::memcpy(out, "ORVI", 4);
  put_le(out + 4, static_cast<uint32_t>(m.kind), 4);
  put_le(out + 8, static_cast<uint64_t>(m.msgid), 8);
  put_le(out + 16, static_cast<uint32_t>(m.addr_type), 4);
  out[20] = m.channel;
  out[21] = m.netfn;
  out[22] = m.cmd;
  out[23] = m.lun;
  const std::size_t n = m.data_len > kWireMaxData ? kWireMaxData : m.data_len;
  if (n) std::memcpy(out + kWireHeader, m.data, n);
  return kWireHeader + n;
}

// Decodes one packet; false when it is not a well-formed message.
inline bool wire_decode(const uint8_t* p, std::size_t len, WireMessage* m) {
  if (len < kWireHeader || len > kWireHeader + kWireMaxData) return false;
  if (std::memcmp(p, "ORVI", 4) != 0) return false;
  m->kind = static_cast<int32_t>(get_le(p + 4, 4));
  m->msgid = static_cast<int64_t>(get_le(p + 8, 8));
  m->addr_type = static_cast<int32_t>(get_le(p + 16, 4));
  m->channel = p[20];
  m->netfn = p[21];
  m->cmd = p[22];
  m->lun = p[23];
  m->data_len = len - kWireHeader;
  if (m->data_len) std::memcpy(m->data, p + kWireHeader, m->data_len);
  return true;
}

}  // namespace orvlab
