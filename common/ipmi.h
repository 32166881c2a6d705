// IPMI system-interface transport: one request to the local management controller over
// the host's IPMI device (/dev/ipmi0, or another IPMI device under /dev on a multi-node
// system) and the matching response, through the driver's send and receive ioctls.
//
// The transport keeps no state. Descriptors belong to the caller; at most one request may
// be outstanding on a descriptor (every request carries the same message id).
#pragma once

#include <cstdint>

#ifdef __cplusplus
#include <cstddef>
#include <poll.h>
#endif

// The message id of every request.
#define ORV_IPMI_MSGID 22444
// Size of the receive buffer, and of the response buffer a caller must supply.
#define ORV_IPMI_RESP_SIZE 272
// Size of the general address buffer of a received message.
#define ORV_IPMI_ADDR_SIZE 40
// How long a request waits for its response.
#define ORV_IPMI_TIMEOUT_MS 5000
// How often a failing receive is issued in all before the request gives up with -1.
#define ORV_IPMI_RECV_ATTEMPTS 10

#ifdef __cplusplus
extern "C" {
#endif

// Opens the device read-write. Returns the descriptor, or a negative value.
int connect_ipmi(const char* path);

// Closes fd when it is 0 or greater; a negative descriptor is ignored.
void disconnect_ipmi(int fd);

// Sends one request (network function netfn, the even request value; command cmd;
// data_len bytes of data, data may be null when data_len is 0) and waits up to 5 seconds
// for the response. On 0 the whole response (completion code in byte 0, then the data)
// is in resp, which must hold ORV_IPMI_RESP_SIZE bytes, and *resp_len holds its length.
// Returns -1 on a negative descriptor, time-out, poll failure, a receive that keeps
// failing, or a message that is not this request's response (that message is consumed).
// A non-zero completion code is a successful transfer.
int send_kcs_IPMI_command(int fd, uint8_t cmd, const uint8_t* data, uint16_t data_len,
                          uint8_t* resp, uint16_t* resp_len, uint8_t netfn);

#ifdef __cplusplus
}  // extern "C"

namespace orv {

// The system calls under the transport. Tests replace them to watch and steer what the
// transport does at the driver boundary; ipmi_syscalls_reset() restores the real ones.
struct IpmiSyscalls {
  int (*open)(const char* path, int flags);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
  int (*close)(int fd);
};

IpmiSyscalls& ipmi_syscalls();
void ipmi_syscalls_reset();

}  // namespace orv
#endif
