// A fake IPMI driver at the system-call boundary of the transport: it records what the
// transport hands to open/ioctl/poll/close and delivers queued messages on receive.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/ipmi.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ipmi.h"

namespace ipmitest {

struct SentRequest {
  ipmi_system_interface_addr addr{};
  unsigned addr_len = 0;
  long msgid = 0;
  unsigned char netfn = 0, cmd = 0;
  unsigned short data_len = 0;
  bool data_null = false;
  std::vector<unsigned char> data;
};

struct QueuedMessage {
  int recv_type = IPMI_RESPONSE_RECV_TYPE;
  unsigned char netfn = 0, cmd = 0;
  std::vector<unsigned char> data;
};

struct FakeDriver {
  int fd = 7;
  bool fail_open = false;
  int send_result = 0;
  int poll_result = -2;      // -2: readable when a message is queued, else time-out
  int receive_failures = 0;  // receives that fail before messages are delivered

  std::vector<std::string> opened;
  std::vector<int> open_flags;
  std::vector<int> closed;
  std::vector<SentRequest> sent;
  std::vector<int> poll_timeouts;
  std::vector<short> poll_events;
  int receive_calls = 0;
  std::vector<unsigned> receive_data_len;  // msg.data_len offered on entry
  std::vector<unsigned> receive_addr_len;
  std::deque<QueuedMessage> queue;

  void respond(unsigned char netfn, unsigned char cmd, std::vector<unsigned char> data,
               int recv_type = IPMI_RESPONSE_RECV_TYPE) {
    queue.push_back({recv_type, netfn, cmd, std::move(data)});
  }

  static FakeDriver*& current() {
    static FakeDriver* d = nullptr;
    return d;
  }

  void install() {
    current() = this;
    auto& s = orv::ipmi_syscalls();
    s.open = [](const char* path, int flags) {
      FakeDriver* d = current();
      d->opened.push_back(path);
      d->open_flags.push_back(flags);
      if (d->fail_open) {
        errno = ENOENT;
        return -1;
      }
      return d->fd;
    };
    s.close = [](int fd) {
      current()->closed.push_back(fd);
      return 0;
    };
    s.poll = [](struct pollfd* fds, nfds_t n, int timeout) {
      FakeDriver* d = current();
      d->poll_timeouts.push_back(timeout);
      d->poll_events.push_back(n == 1 ? fds[0].events : -1);
      int r = d->poll_result;
      if (r == -2) r = d->queue.empty() ? 0 : 1;
      fds[0].revents = r > 0 ? POLLIN : 0;
      return r;
    };
    s.ioctl = [](int, unsigned long request, void* arg) {
      FakeDriver* d = current();
      if (request == IPMICTL_SEND_COMMAND) {
        auto* req = static_cast<ipmi_req*>(arg);
        SentRequest r;
        std::memcpy(&r.addr, req->addr, sizeof r.addr);
        r.addr_len = req->addr_len;
        r.msgid = req->msgid;
        r.netfn = req->msg.netfn;
        r.cmd = req->msg.cmd;
        r.data_len = req->msg.data_len;
        r.data_null = req->msg.data == nullptr;
        if (req->msg.data) r.data.assign(req->msg.data, req->msg.data + req->msg.data_len);
        d->sent.push_back(r);
        if (d->send_result != 0) errno = EINVAL;
        return d->send_result;
      }
      if (request == IPMICTL_RECEIVE_MSG_TRUNC) {
        auto* recv = static_cast<ipmi_recv*>(arg);
        d->receive_calls++;
        d->receive_data_len.push_back(recv->msg.data_len);
        d->receive_addr_len.push_back(recv->addr_len);
        if (d->receive_failures > 0 || d->queue.empty()) {
          if (d->receive_failures > 0) d->receive_failures--;
          errno = EAGAIN;
          return -1;
        }
        QueuedMessage m = d->queue.front();
        d->queue.pop_front();
        recv->recv_type = m.recv_type;
        recv->msgid = 22444;
        recv->msg.netfn = m.netfn;
        recv->msg.cmd = m.cmd;
        recv->msg.data_len = static_cast<unsigned short>(m.data.size());
        if (!m.data.empty()) std::memcpy(recv->msg.data, m.data.data(), m.data.size());
        return 0;
      }
      errno = ENOTTY;
      return -1;
    };
  }

  ~FakeDriver() {
    orv::ipmi_syscalls_reset();
    current() = nullptr;
  }
};

}  // namespace ipmitest
