// The IPMI transport at the driver boundary.
#include <gtest/gtest.h>

#include "fake_driver.h"
#include "ipmi.h"

namespace {

using ipmitest::FakeDriver;

struct Transport : ::testing::Test {
  FakeDriver drv;
  uint8_t resp[ORV_IPMI_RESP_SIZE];
  uint16_t resp_len = 0xFFFF;
  void SetUp() override {
    drv.install();
    std::memset(resp, 0xEE, sizeof resp);
  }
};

TEST_F(Transport, RequestWithoutDataIsSentAsSuchAndItsResponseDelivered) {
  drv.respond(0x3B, 0x64, {0x00, 'a', 'b', 'c'});
  ASSERT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), 0);

  ASSERT_EQ(drv.sent.size(), 1u);
  const auto& s = drv.sent[0];
  EXPECT_EQ(s.addr.addr_type, IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
  EXPECT_EQ(s.addr.channel, IPMI_BMC_CHANNEL);
  EXPECT_EQ(s.addr.lun, 0);
  EXPECT_EQ(s.addr_len, 8u);
  EXPECT_EQ(s.msgid, 22444);
  EXPECT_EQ(s.netfn, 0x3A);
  EXPECT_EQ(s.cmd, 0x64);
  EXPECT_EQ(s.data_len, 0);
  EXPECT_TRUE(s.data_null);

  EXPECT_EQ(drv.poll_timeouts, std::vector<int>{5000});
  EXPECT_EQ(drv.poll_events, std::vector<short>{POLLIN});
  EXPECT_EQ(drv.receive_data_len, std::vector<unsigned>{272});
  EXPECT_EQ(drv.receive_addr_len, std::vector<unsigned>{40});
  EXPECT_EQ(resp_len, 4);
  EXPECT_EQ(std::vector<uint8_t>(resp, resp + 4), (std::vector<uint8_t>{0, 'a', 'b', 'c'}));
  EXPECT_EQ(resp[4], 0xEE) << "only the message is copied";
  EXPECT_TRUE(drv.closed.empty()) << "the transport never closes the caller's descriptor";
}

TEST_F(Transport, RequestDataIsPassedThrough) {
  const uint8_t data[3] = {0x10, 0x02, 0xFF};
  drv.respond(0x31, 0x50, {0x00});
  ASSERT_EQ(send_kcs_IPMI_command(drv.fd, 0x50, data, 3, resp, &resp_len, 0x30), 0);
  EXPECT_EQ(drv.sent[0].data, (std::vector<unsigned char>{0x10, 0x02, 0xFF}));
}

TEST_F(Transport, NonZeroCompletionCodeIsASuccessfulTransfer) {
  drv.respond(0x3B, 0x64, {0xC1});
  ASSERT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), 0);
  EXPECT_EQ(resp_len, 1);
  EXPECT_EQ(resp[0], 0xC1);
}

TEST_F(Transport, MessagesThatAreNotTheResponseAreConsumedAndRejected) {
  struct Case {
    const char* what;
    int recv_type;
    uint8_t netfn, cmd;
  } cases[] = {
      {"another request's network function", IPMI_RESPONSE_RECV_TYPE, 0x31, 0x64},
      {"the request's own network function", IPMI_RESPONSE_RECV_TYPE, 0x3A, 0x64},
      {"another command", IPMI_RESPONSE_RECV_TYPE, 0x3B, 0x65},
      {"an event", IPMI_ASYNC_EVENT_RECV_TYPE, 0x3B, 0x64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drv.queue.clear();
    drv.respond(c.netfn, c.cmd, {0x00, 1, 2}, c.recv_type);
    drv.respond(0x3B, 0x64, {0x00, 9});  // the real answer, behind it
    resp_len = 0xFFFF;
    EXPECT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), -1);
    EXPECT_EQ(resp_len, 0xFFFF);
    ASSERT_EQ(drv.queue.size(), 1u) << "exactly the first message was consumed";
  }
}

TEST_F(Transport, NoAnswerOrPollFailureEndsTheRequest) {
  for (int poll_result : {0, -1}) {
    SCOPED_TRACE(poll_result);
    drv.poll_result = poll_result;
    drv.receive_calls = 0;
    drv.poll_timeouts.clear();
    EXPECT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), -1);
    EXPECT_EQ(drv.poll_timeouts, std::vector<int>{5000});
    EXPECT_EQ(drv.receive_calls, 0);
  }
}

TEST_F(Transport, RefusedSendShowsUpAsTheTimeOut) {
  drv.send_result = -1;
  EXPECT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), -1);
  EXPECT_EQ(drv.sent.size(), 1u);
  EXPECT_EQ(drv.poll_timeouts, std::vector<int>{5000}) << "waits the full time";
}

TEST_F(Transport, FailingReceiveIsRepeatedButBounded) {
  drv.poll_result = 1;
  drv.receive_failures = 3;
  drv.respond(0x3B, 0x64, {0x00});
  EXPECT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), 0);
  EXPECT_EQ(drv.receive_calls, 4);

  drv.receive_calls = 0;
  drv.queue.clear();  // readable, but every receive fails
  EXPECT_EQ(send_kcs_IPMI_command(drv.fd, 0x64, nullptr, 0, resp, &resp_len, 0x3A), -1);
  EXPECT_EQ(drv.receive_calls, ORV_IPMI_RECV_ATTEMPTS);
}

TEST_F(Transport, NegativeDescriptorFailsWithoutTouchingTheDriver) {
  EXPECT_EQ(send_kcs_IPMI_command(-1, 0x64, nullptr, 0, resp, &resp_len, 0x3A), -1);
  EXPECT_TRUE(drv.sent.empty());
  EXPECT_TRUE(drv.poll_timeouts.empty());
}

TEST_F(Transport, ConnectAndDisconnect) {
  EXPECT_EQ(connect_ipmi("/dev/ipmi3"), drv.fd);
  EXPECT_EQ(drv.opened, std::vector<std::string>{"/dev/ipmi3"});
  EXPECT_EQ(drv.open_flags, std::vector<int>{O_RDWR});
  drv.fail_open = true;
  EXPECT_LT(connect_ipmi("/dev/ipmi4"), 0);

  disconnect_ipmi(-1);
  EXPECT_TRUE(drv.closed.empty());
  disconnect_ipmi(0);
  disconnect_ipmi(5);
  EXPECT_EQ(drv.closed, (std::vector<int>{0, 5}));
}

}  // namespace
