// The lab IPMI driver. Preloaded into a program (LD_PRELOAD), it takes over the open of
// an IPMI device under /dev (a name containing "ipmi"): instead of the device, the
// descriptor returned is a SOCK_SEQPACKET connection to the virtual controller's socket
// for that device, $ORV_LAB_IPMI_DIR/NAME (default /tmp/orvlab-ipmi/NAME). The send and
// receive ioctls of the IPMI driver interface become messages over that connection
// (ipmi_wire.h); poll works on the socket as it is, readable while a message waits.
//
// Driver behaviour kept: a missing /dev entry fails the open with ENOENT, a device without
// a controller behind it with ENXIO; a send with a bad address fails with EINVAL, one with
// too much data with EMSGSIZE; a receive with no message waiting fails with EAGAIN; the
// truncating receive delivers a shortened message with EMSGSIZE and consumes it, the plain
// receive leaves a message that does not fit queued. Every other descriptor and path is
// passed to the real calls untouched.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/ipmi.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ipmi_wire.h"

namespace {

constexpr int kMaxTrackedFd = 65536;
std::atomic<bool> g_lab_fd[kMaxTrackedFd];

bool is_lab_fd(int fd) { return fd >= 0 && fd < kMaxTrackedFd && g_lab_fd[fd].load(); }

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);

// The device name when path is an IPMI device of the lab ("/dev/NAME", NAME containing
// "ipmi" and no further "/"), else empty.
std::string lab_device_name(const char* path) {
  if (path == nullptr) return {};
  static constexpr char kDev[] = "/dev/";
  if (std::strncmp(path, kDev, sizeof kDev - 1) != 0) return {};
  const char* name = path + sizeof kDev - 1;
  if (std::strchr(name, '/') != nullptr || std::strstr(name, "ipmi") == nullptr) return {};
  return name;
}

int open_lab_device(const char* path, const std::string& name, int flags) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;  // errno from stat (ENOENT)
  const std::string sock_path = orvlab::ipmi_socket_dir() + "/" + name;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (sock_path.size() >= sizeof sa.sun_path) {
    errno = ENXIO;
    return -1;
  }
  std::memcpy(sa.sun_path, sock_path.c_str(), sock_path.size() + 1);
  const int type = SOCK_SEQPACKET | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
  const int fd = ::socket(AF_UNIX, type, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    real<close_fn>("close")(fd);
    errno = ENXIO;
    return -1;
  }
  if (fd >= kMaxTrackedFd) {
    real<close_fn>("close")(fd);
    errno = EMFILE;
    return -1;
  }
  g_lab_fd[fd].store(true);
  return fd;
}

int lab_send(int fd, const ipmi_req* req) {
  if (req == nullptr || req->addr == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (req->addr_len < sizeof(ipmi_system_interface_addr) || req->addr_len > sizeof(ipmi_addr)) {
    errno = EINVAL;
    return -1;
  }
  ipmi_system_interface_addr si;
  std::memcpy(&si, req->addr, sizeof si);
  if (si.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE) {
    errno = EINVAL;
    return -1;
  }
  if (req->msg.data_len > IPMI_MAX_MSG_LENGTH) {
    errno = EMSGSIZE;
    return -1;
  }
  if (req->msg.data_len > 0 && req->msg.data == nullptr) {
    errno = EFAULT;
    return -1;
  }
  static thread_local orvlab::WireMessage m;
  m = orvlab::WireMessage{};
  m.kind = orvlab::kWireRequest;
  m.msgid = req->msgid;
  m.addr_type = si.addr_type;
  m.channel = static_cast<uint8_t>(si.channel);
  m.lun = si.lun;
  m.netfn = req->msg.netfn;
  m.cmd = req->msg.cmd;
  m.data_len = req->msg.data_len;
  if (m.data_len) std::memcpy(m.data, req->msg.data, m.data_len);
  uint8_t packet[orvlab::kWireHeader + orvlab::kWireMaxData];
  const std::size_t n = orvlab::wire_encode(m, packet);
  if (::send(fd, packet, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int lab_receive(int fd, ipmi_recv* recv, bool trunc) {
  if (recv == nullptr) {
    errno = EFAULT;
    return -1;
  }
  uint8_t packet[orvlab::kWireHeader + orvlab::kWireMaxData];
  const ssize_t got = ::recv(fd, packet, sizeof packet, MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) {  // nothing waiting (or the controller went away)
    errno = EAGAIN;
    return -1;
  }
  static thread_local orvlab::WireMessage m;
  if (!orvlab::wire_decode(packet, static_cast<std::size_t>(got), &m)) {
    ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);  // drop what cannot be a message
    errno = EAGAIN;
    return -1;
  }
  if (recv->addr == nullptr || recv->addr_len < sizeof(ipmi_system_interface_addr)) {
    errno = EINVAL;
    return -1;
  }
  bool cut = false;
  std::size_t len = m.data_len;
  if (len > recv->msg.data_len) {
    if (!trunc) {
      errno = EMSGSIZE;
      return -1;  // stays queued
    }
    len = recv->msg.data_len;
    cut = true;
  }
  if (len > 0 && recv->msg.data == nullptr) {
    errno = EFAULT;
    return -1;
  }
  ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);  // consume it
  ipmi_system_interface_addr si{};
  si.addr_type = m.addr_type;
  si.channel = m.channel;
  si.lun = m.lun;
  std::memcpy(recv->addr, &si, sizeof si);
  recv->addr_len = sizeof si;
  recv->recv_type = m.kind;
  recv->msgid = m.msgid;
  recv->msg.netfn = m.netfn;
  recv->msg.cmd = m.cmd;
  recv->msg.data_len = static_cast<unsigned short>(len);
  if (len) std::memcpy(recv->msg.data, m.data, len);
  if (cut) {
    errno = EMSGSIZE;
    return -1;
  }
  return 0;
}

int open_common(const char* path, int flags, mode_t mode, bool large) {
  const std::string name = lab_device_name(path);
  if (!name.empty()) return open_lab_device(path, name, flags);
  static const open_fn real_open = real<open_fn>("open");
  static const open_fn real_open64 = real<open_fn>("open64");
  return (large ? real_open64 : real_open)(path, flags, mode);
}

int openat_common(int dirfd, const char* path, int flags, mode_t mode, bool large) {
  const std::string name = lab_device_name(path);
  if (!name.empty()) return open_lab_device(path, name, flags);
  static const openat_fn real_openat = real<openat_fn>("openat");
  static const openat_fn real_openat64 = real<openat_fn>("openat64");
  return (large ? real_openat64 : real_openat)(dirfd, path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(path, flags, mode, true);
}

int __open_2(const char* path, int flags) { return open_common(path, flags, 0, false); }
int __open64_2(const char* path, int flags) { return open_common(path, flags, 0, true); }

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return openat_common(dirfd, path, flags, mode, false);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return openat_common(dirfd, path, flags, mode, true);
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxTrackedFd) g_lab_fd[fd].store(false);
  static const close_fn real_close = real<close_fn>("close");
  return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (is_lab_fd(fd)) {
    switch (request) {
      case IPMICTL_SEND_COMMAND:
        return lab_send(fd, static_cast<ipmi_req*>(arg));
      case IPMICTL_RECEIVE_MSG_TRUNC:
        return lab_receive(fd, static_cast<ipmi_recv*>(arg), true);
      case IPMICTL_RECEIVE_MSG:
        return lab_receive(fd, static_cast<ipmi_recv*>(arg), false);
      default:
        errno = ENOTTY;
        return -1;
    }
  }
  static const ioctl_fn real_ioctl = real<ioctl_fn>("ioctl");
  return real_ioctl(fd, request, arg);
}

}  // extern "C"
