// IPMI system-interface transport over the Linux IPMI device interface.
#include "ipmi.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace orv {
namespace {

int sys_open(const char* path, int flags) { return ::open(path, flags); }
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int sys_poll(struct pollfd* fds, nfds_t n, int timeout_ms) { return ::poll(fds, n, timeout_ms); }
int sys_close(int fd) { return ::close(fd); }

constexpr IpmiSyscalls kRealSyscalls = {sys_open, sys_ioctl, sys_poll, sys_close};
IpmiSyscalls g_syscalls = kRealSyscalls;

static_assert(sizeof(ipmi_system_interface_addr) == 8, "system-interface address is 8 bytes");
static_assert(sizeof(ipmi_addr) == ORV_IPMI_ADDR_SIZE, "general address is 40 bytes");
static_assert(IPMI_MAX_MSG_LENGTH <= ORV_IPMI_RESP_SIZE, "receive buffer holds any message");

}  // namespace

IpmiSyscalls& ipmi_syscalls() { return g_syscalls; }
void ipmi_syscalls_reset() { g_syscalls = kRealSyscalls; }

}  // namespace orv

extern "C" int connect_ipmi(const char* path) {
  if (path == nullptr) return -1;
  return orv::g_syscalls.open(path, O_RDWR);
}

extern "C" void disconnect_ipmi(int fd) {
  if (fd >= 0) orv::g_syscalls.close(fd);
}

extern "C" int send_kcs_IPMI_command(int fd, uint8_t cmd, const uint8_t* data, uint16_t data_len,
                                     uint8_t* resp, uint16_t* resp_len, uint8_t netfn) {
  unsigned char recv_data[ORV_IPMI_RESP_SIZE];
  std::memset(recv_data, 0, sizeof recv_data);
  if (fd < 0 || resp == nullptr || resp_len == nullptr) return -1;
  if (data == nullptr && data_len != 0) return -1;

  ipmi_system_interface_addr si{};
  si.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  si.channel = IPMI_BMC_CHANNEL;
  si.lun = 0;

  ipmi_req req{};
  req.addr = reinterpret_cast<unsigned char*>(&si);
  req.addr_len = sizeof si;
  req.msgid = ORV_IPMI_MSGID;
  req.msg.netfn = netfn;
  req.msg.cmd = cmd;
  req.msg.data_len = data_len;
  req.msg.data = const_cast<unsigned char*>(data);
  // A send that the driver refuses shows up as the time-out below.
  (void)orv::g_syscalls.ioctl(fd, IPMICTL_SEND_COMMAND, &req);

  struct pollfd pfd {};
  pfd.fd = fd;
  pfd.events = POLLIN;
  if (orv::g_syscalls.poll(&pfd, 1, ORV_IPMI_TIMEOUT_MS) <= 0) return -1;

  ipmi_addr addr{};
  ipmi_recv recv{};
  recv.addr = reinterpret_cast<unsigned char*>(&addr);
  recv.addr_len = sizeof addr;
  recv.msg.data = recv_data;
  recv.msg.data_len = sizeof recv_data;
  // A message is waiting, so a failing receive is issued again, but only a bounded number
  // of times: a receive that keeps failing ends the request.
  int attempts = 1;
  while (orv::g_syscalls.ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv) == -1) {
    if (attempts++ >= ORV_IPMI_RECV_ATTEMPTS) return -1;
  }

  if (recv.recv_type != IPMI_RESPONSE_RECV_TYPE) return -1;
  if (recv.msg.netfn != (netfn | 1)) return -1;
  if (recv.msg.cmd != cmd) return -1;

  std::size_t len = recv.msg.data_len;
  if (len > sizeof recv_data) len = sizeof recv_data;  // never more than the buffer holds
  std::memcpy(resp, recv_data, len);
  *resp_len = static_cast<uint16_t>(len);
  return 0;
}
