// Reading the complex descriptor in chunks, with the controller's answers taken from the
// input: each answer is a flags byte, a length byte and that many response bytes
// (completion code first). Flags: bit 0 another network function, bit 1 no answer (time-
// out), bit 2 adds 256 to the length (capped at the 272-byte receive buffer).
// When the input runs out the controller stops answering.
#include <linux/ioctl.h>
#include <linux/ipmi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipmi.h"
#include "multinode.h"

namespace {

const uint8_t* g_in = nullptr;
size_t g_left = 0;
bool g_have = false;
bool g_other_netfn = false;
std::vector<uint8_t> g_answer;
uint8_t g_cmd = 0, g_netfn = 0;

void next_answer() {
  g_have = false;
  if (g_left < 2) return;
  const uint8_t flags = g_in[0];
  size_t len = g_in[1] + ((flags & 4) ? 256 : 0);
  g_in += 2;
  g_left -= 2;
  if (len > g_left) len = g_left;
  g_answer.assign(g_in, g_in + len);
  if (g_answer.size() > ORV_IPMI_RESP_SIZE) g_answer.resize(ORV_IPMI_RESP_SIZE);
  g_in += len;
  g_left -= len;
  g_other_netfn = flags & 1;
  g_have = !(flags & 2);
}

int fake_ioctl(int, unsigned long request, void* arg) {
  if (request == IPMICTL_SEND_COMMAND) {
    auto* req = static_cast<ipmi_req*>(arg);
    g_cmd = req->msg.cmd;
    g_netfn = req->msg.netfn;
    if (req->msg.data_len != 0 && req->msg.data == nullptr) std::abort();
    next_answer();
    return 0;
  }
  if (request == IPMICTL_RECEIVE_MSG_TRUNC) {
    if (!g_have) return -1;
    auto* recv = static_cast<ipmi_recv*>(arg);
    if (recv->msg.data_len < g_answer.size()) std::abort();
    recv->recv_type = IPMI_RESPONSE_RECV_TYPE;
    recv->msg.netfn = static_cast<uint8_t>(g_other_netfn ? g_netfn + 3 : g_netfn | 1);
    recv->msg.cmd = g_cmd;
    recv->msg.data_len = static_cast<unsigned short>(g_answer.size());
    if (!g_answer.empty()) std::memcpy(recv->msg.data, g_answer.data(), g_answer.size());
    g_have = false;
    return 0;
  }
  return -1;
}

int fake_poll(struct pollfd* fds, nfds_t, int) {
  fds[0].revents = g_have ? POLLIN : 0;
  return g_have ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_in = data;
  g_left = size;
  g_have = false;
  orv::ipmi_syscalls().ioctl = fake_ioctl;
  orv::ipmi_syscalls().poll = fake_poll;
  unsigned char* desc = nullptr;
  int count = -1;
  if (read_complex_descriptor(3, &desc, &count) == 0) {
    if (count < 0 || desc == nullptr) std::abort();
    complex_data cd;
    std::memset(&cd, 0, sizeof cd);
    (void)parse_complex_descriptor(desc, count, &cd);
    std::free(cd.node_list);
    std::free(desc);
  } else if (count != 0 || desc != nullptr) {
    std::abort();
  }
  return 0;
}
