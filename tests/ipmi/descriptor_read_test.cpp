// Reading the complex descriptor from a controller that never ends it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_driver.h"
#include "multinode.h"

namespace {

using ipmitest::FakeDriver;

TEST(DescriptorRead, EndlessControllerIsNotFollowedForever) {
  struct Case {
    const char* what;
    std::vector<unsigned char> answer;  // repeated for every request
    size_t max_requests;
  } cases[] = {
      // Empty chunks that always announce more: bounded by the number of offsets.
      {"empty chunks", {0xCA, 0x00, 0x01}, 65537},
      // Full chunks that always announce more: bounded by the size a descriptor can have.
      {"full chunks", [] {
         std::vector<unsigned char> a(ORV_IPMI_RESP_SIZE, 0x55);
         a[0] = 0xCA, a[1] = 0x00, a[2] = 0x01;
         return a;
       }(), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDriver drv;
    drv.install();
    for (size_t i = 0; i < c.max_requests + 10; ++i) drv.respond(0x31, 0x50, c.answer);
    unsigned char* data = nullptr;
    int count = -1;
    EXPECT_EQ(read_complex_descriptor(drv.fd, &data, &count), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_LE(drv.sent.size(), c.max_requests);
    EXPECT_GT(drv.sent.size(), 200u);
  }
}

}  // namespace
