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
      {"full chunks",
       [] {
         std::vector<unsigned char> a(ORV_IPMI_RESP_SIZE, 0x55);
         a[0] = 0xCA, a[1] = 0x00, a[2] = 0x01;
         return a;
       }(),
       300},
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

namespace {

// Answers that carry no completion code at all are failed transfers, wherever they come.
TEST(DescriptorRead, AnswerWithoutCompletionCodeIsAFailedTransfer) {
  using Answers = std::vector<std::vector<unsigned char>>;
  struct Case {
    const char* what;
    Answers answers;
    int rc;
    std::vector<std::vector<unsigned char>> requests;  // request data, in order
  } cases[] = {
      {"first read: the retry with 0x3A follows",
       Answers{{}, {0x00, 0x00, 0x00, 'a', 'b'}},
       0,
       {{0, 0, 0xFF}, {0, 0, 0x3A}}},
      {"the retry as well", Answers{{}, {}}, -1, {{0, 0, 0xFF}, {0, 0, 0x3A}}},
      {"a later chunk",
       Answers{{0xCA, 0x00, 0x02, 'a', 'b'}, {}},
       -1,
       {{0, 0, 0xFF}, {2, 0, 0xFF}}},
      {"after a 0xC9",
       Answers{{0xCA, 0x00, 0x02, 'a', 'b'}, {0xC9}, {}},
       -1,
       {{0, 0, 0xFF}, {2, 0, 0xFF}, {2, 0, 0x7F}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDriver drv;
    drv.install();
    for (const auto& a : c.answers) drv.respond(0x31, 0x50, a);
    unsigned char* data = nullptr;
    int count = -1;
    EXPECT_EQ(read_complex_descriptor(drv.fd, &data, &count), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::vector<unsigned char>(data, data + count),
                (std::vector<unsigned char>{'a', 'b'}));
    }
    std::free(data);
    std::vector<std::vector<unsigned char>> sent;
    for (const auto& s : drv.sent) sent.push_back(s.data);
    EXPECT_EQ(sent, c.requests);
  }
}

}  // namespace
