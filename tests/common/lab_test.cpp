// The multi-node complex and the account query against the virtual controller, through
// the real transport and the lab IPMI driver (preloaded). Runs in the sandbox with a lab
// /dev whose IPMI entries each test sets itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credential.h"
#include "diag_log.h"
#include "ipmi.h"
#include "lab_controller.h"
#include "multinode.h"
#include "orv_account.h"
#include "settings.h"

namespace {

using ipmitest::Orvsim;
using ipmitest::read_lines;
using ipmitest::set_ipmi_devices;

const std::string kLog = std::string("[ipmi]\nrequest_log = ") + ipmitest::kRequestLog + "\n";

struct Lab : ::testing::Test {
  static void SetUpTestSuite() {
    ::mkdir("/etc/cim/nuv", 0755);
    std::ofstream(orv::kSettingsFile)
        << ipmitest::read_file(std::string(ORV_SOURCE_DIR) + "/lab/etc/orv.conf");
    orv::settings_reload();
    std::ofstream(orv::kDiagLogFlag).flush();
  }
  void SetUp() override {
    std::remove(orv::kDiagLogFile);
    set_ipmi_devices({"ipmi0"});
  }
  multinode_info info{};
  void TearDown() override { clean_parsed_complex(&info); }
};

std::vector<std::string> requests(const char* cmd) {
  std::vector<std::string> r;
  for (const auto& l : read_lines(ipmitest::kRequestLog))
    if (l.find(std::string("cmd=") + cmd) != std::string::npos) r.push_back(l);
  return r;
}

std::string hex_of(const std::vector<unsigned char>& b) {
  std::string s;
  char buf[3];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

struct Read {
  int rc = -1;
  std::vector<unsigned char> bytes;
};
Read read_descriptor() {
  Read r;
  const int fd = connect_ipmi("/dev/ipmi0");
  if (fd < 0) return r;
  unsigned char* data = nullptr;
  int count = -1;
  r.rc = read_complex_descriptor(fd, &data, &count);
  if (r.rc == 0) r.bytes.assign(data, data + count);
  std::free(data);
  disconnect_ipmi(fd);
  return r;
}

std::vector<unsigned char> pattern(int n) {
  std::vector<unsigned char> b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(i * 7 + 3));
  return b;
}

TEST_F(Lab, DescriptorInThreeChunksIsReassembledInOrder) {
  const auto desc = pattern(150);
  Orvsim sim(kLog + "complex = yes\nchunk_size = 50\ndescriptor_hex = " + hex_of(desc) + "\n");
  ASSERT_TRUE(sim.started());
  Read r = read_descriptor();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes, desc);
  const auto reads = requests("0x50");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0], "dev=0 netfn=0x30 cmd=0x50 data=0000ff");
  EXPECT_EQ(reads[1], "dev=0 netfn=0x30 cmd=0x50 data=3200ff");
  EXPECT_EQ(reads[2], "dev=0 netfn=0x30 cmd=0x50 data=6400ff");
}

TEST_F(Lab, TooLargeCountsAreRetriedSmaller) {
  const auto desc = pattern(200);
  struct Case {
    const char* what;
    const char* limits;
    int rc;
    std::vector<std::string> data;  // request data of the reads, in order
  } cases[] = {
      {"0xC9 on the first read: one retry with 0x3A",
       "count_limit = 100\n",
       0,
       {"0000ff", "00003a", "3a003a", "74003a", "ae003a"}},
      {"0x3A too large as well", "count_limit = 40\n", -1, {"0000ff", "00003a"}},
      {"0xC9 on a later chunk halves the count",
       "count_limit_after_first = 20\n",
       0,
       {"0000ff", "4000ff", "40007f", "40003f", "40001f", "40000f", "4f000f", "5e000f", "6d000f",
        "7c000f", "8b000f", "9a000f", "a9000f", "b8000f", "c7000f"}},
      {"halving ends at a count of 1",
       "count_limit_after_first = 0\n",
       -1,
       {"0000ff", "4000ff", "40007f", "40003f", "40001f", "40000f", "400007", "400003", "400001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Orvsim sim(kLog + "complex = yes\nchunk_size = 64\n" + c.limits +
               "descriptor_hex = " + hex_of(desc) + "\n");
    ASSERT_TRUE(sim.started());
    Read r = read_descriptor();
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.bytes, desc);
    }
    std::vector<std::string> got;
    for (const auto& l : requests("0x50")) got.push_back(l.substr(l.find("data=") + 5));
    EXPECT_EQ(got, c.data);
  }
}

TEST_F(Lab, DescriptorReadFailures) {
  struct Case {
    const char* what;
    const char* fault;
  } cases[] = {
      {"another completion code on a later chunk",
       "[fault]\ncommand = descriptor\nkind = completion\ncode = 0xC0\nskip = 1\n"},
      {"more data at offset 0", "[fault]\ncommand = descriptor\nkind = zero_offset\n"},
      {"no descriptor at all", "[fault]\ncommand = descriptor\nkind = completion\ncode = 0xC1\n"},
      {"an answer with only the completion code", "[fault]\ncommand = descriptor\nkind = short\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Orvsim sim(kLog + "complex = yes\nchunk_size = 64\ndescriptor_hex = " + hex_of(pattern(150)) +
               "\n" + c.fault);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(read_descriptor().rc, -1);
  }
}

const char kThreeNodes[] =
    "[node]\n"  // 0: the other partition's primary, without a device here
    "uuid = 00000000-0000-0000-0000-00000000000c\nserial = SN-C\n"
    "logical_id = 0\npartition = 1\n"
    "[node]\n"  // 1: second node of partition 0, local to /dev/ipmi0
    "serial = SN-B\nlogical_id = 1\npartition = 0\nstandalone = 1\ndevice = 0\n"
    "user = nodeb001\n"
    "[node]\n"  // 2: primary of partition 0
    "serial = SN-A\nlogical_id = 0\npartition = 0\ndevice = 1\nuser = nodea001\n";

TEST_F(Lab, TwoNodePartitionFindsEachNodesDeviceAndThePrimary) {
  set_ipmi_devices({"ipmi0", "ipmi1"});
  const std::string scenario = kLog + "unknown_records = yes\nchunk_size = 40\n" + kThreeNodes;
  Orvsim sim(scenario);
  ASSERT_TRUE(sim.started());

  ASSERT_EQ(setup_multinode(&info), 0);
  EXPECT_EQ(info.multinode_supported, 1);
  EXPECT_EQ(info.complex_node_count, 3);
  EXPECT_EQ(info.partition_node_count, 2);
  EXPECT_EQ(info.primary_index, 2);
  const node_entry* n = info.parsed_complex.node_list;
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n[0].dev_path, "") << "no device reported its logical id and partition";
  EXPECT_EQ(n[0].uuid[15], 0x0c);
  EXPECT_STREQ(n[1].dev_path, "/dev/ipmi0");
  EXPECT_EQ(n[1].is_standalone, 1);
  EXPECT_EQ(std::string(n[1].serial, 4), "SN-B");
  EXPECT_STREQ(n[2].dev_path, "/dev/ipmi1");
  EXPECT_EQ(n[2].is_standalone, 0);
  EXPECT_GT(requests("0x50").size(), 1u) << "the descriptor came in chunks";

  // The account comes from the primary node's controller, and its password is the one
  // that controller derives on its side.
  char user[9] = {}, password[9] = {};
  ASSERT_EQ(util_get_orv_credential(user, password, n[info.primary_index].dev_path), 0);
  EXPECT_STREQ(user, "nodea001");
  orvsim::Scenario sc;
  ASSERT_TRUE(orvsim::Scenario::parse(scenario, sc, nullptr));
  const orvsim::Account acc = orvsim::account_for_node(sc, 2);
  ASSERT_TRUE(acc.ok) << acc.error;
  EXPECT_EQ(password, acc.password);
  const auto accounts = requests("0x64");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0], "dev=1 netfn=0x3a cmd=0x64 data=");
}

TEST_F(Lab, SixNodesInOnePartitionCountAsFour) {
  std::string nodes;
  for (int i = 0; i < 6; ++i)
    nodes += "[node]\nlogical_id = " + std::to_string(i) + "\npartition = 2\n" +
             (i == 0 ? "device = 0\n" : "");
  Orvsim sim(kLog + nodes);
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(setup_multinode(&info), 0);
  EXPECT_EQ(info.complex_node_count, 6);
  EXPECT_EQ(info.partition_node_count, 4);
  EXPECT_EQ(info.primary_index, 0);
  EXPECT_STREQ(info.parsed_complex.node_list[0].dev_path, "/dev/ipmi0");
}

TEST_F(Lab, SetUpFailures) {
  const std::string pad(240, 'x');
  struct Case {
    const char* what;
    std::string ipmi;  // more [ipmi] keys
    std::string more;  // more sections
    std::vector<std::string> devices;
    int rc;
    int supported;
  } cases[] = {
      {"node count 0", "node_count = 0\n", "", {"ipmi0", "ipmi1"}, -1, 0},
      {"uuid of 15 bytes",
       "",
       "[node]\nuuid = 000102030405060708090a0b0c0d0e\n",
       {"ipmi0", "ipmi1"},
       -1,
       0},
      {"descriptor cut short", "truncate = 40\n", "", {"ipmi0", "ipmi1"}, -1, 0},
      {"descriptor not available",
       "",
       "[fault]\ncommand = descriptor\nkind = completion\ncode = 0xC1\n",
       {"ipmi0", "ipmi1"},
       -1,
       0},
      {"local node info fails on /dev/ipmi0",
       "",
       "[fault]\ndevice = 0\ncommand = node_info\nkind = completion\ntimes = 1\n",
       {"ipmi0", "ipmi1"},
       -1,
       0},
      {"local node info fails on a listed device",
       "",
       "[fault]\ndevice = 1\ncommand = node_info\nkind = other_netfn\n",
       {"ipmi0", "ipmi1"},
       -1,
       0},
      {"device list over 1024 bytes",
       "",
       "",
       {"ipmi0", "ipmi1", "ipmi-a" + pad, "ipmi-b" + pad, "ipmi-c" + pad, "ipmi-d" + pad},
       -1,
       1},
      {"a listed device without a controller", "", "", {"ipmi0", "ipmi1", "ipmi7"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_ipmi_devices(c.devices);
    Orvsim sim(kLog + c.ipmi + kThreeNodes + c.more);
    ASSERT_TRUE(sim.started());
    multinode_info mi{};
    EXPECT_EQ(setup_multinode(&mi), c.rc);
    EXPECT_EQ(mi.multinode_supported, c.supported);
    clean_parsed_complex(&mi);
  }
}

TEST_F(Lab, NoControllerOnIpmi0LeavesTheRecordUntouched) {
  set_ipmi_devices({});
  EXPECT_EQ(setup_multinode(&info), -1);
  EXPECT_EQ(info.multinode_supported, 0);
  EXPECT_EQ(info.parsed_complex.node_list, nullptr);
}

TEST_F(Lab, SingleControllerWithoutComplex) {
  Orvsim sim("[orv]\nuser = single01\n[ipmi]\n");
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(setup_multinode(&info), -1);
  EXPECT_EQ(info.multinode_supported, 0);
  char user[9] = {}, password[9] = {};
  ASSERT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), 0);
  EXPECT_STREQ(user, "single01");
  EXPECT_EQ(std::strlen(password), 8u);
}

TEST_F(Lab, AccountQueryAgainstFaultyControllers) {
  struct Case {
    const char* what;
    const char* kind;
    int rc;
  } cases[] = {
      {"an event before the response", "event", -1},
      {"a response of another command", "other_command", -1},
      {"a response with another network function", "other_netfn", -1},
      {"a non-zero completion code", "completion", -1},
      {"only the completion code", "short", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(orv::kDiagLogFile);
    Orvsim sim(kLog + "[fault]\ncommand = account\nkind = " + c.kind + "\n");
    ASSERT_TRUE(sim.started());
    char user[9] = {}, password[9] = {};
    EXPECT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), c.rc);
    const std::string log = ipmitest::read_file(orv::kDiagLogFile);
    if (c.rc == 0) {
      EXPECT_STREQ(user, "");
      // The alphabet's first character, eight times.
      const std::string alphabet = orv::settings().get_or(orv::kSetPasswordAlphabet, "");
      EXPECT_EQ(password, std::string(8, alphabet[0]));
      EXPECT_EQ(log, "");
    } else {
      EXPECT_STREQ(user, "");
      EXPECT_STREQ(password, "");
      EXPECT_NE(log.find(" util_get_orv_credential  send IPMI cmd failed"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

TEST_F(Lab, ShippedTwoNodeScenario) {
  set_ipmi_devices({"ipmi0", "ipmi1"});
  Orvsim sim(ipmitest::read_file(std::string(ORV_SOURCE_DIR) + "/lab/scenarios/ipmi-2node.conf"));
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(setup_multinode(&info), 0);
  EXPECT_EQ(info.partition_node_count, 2);
  const node_entry& primary = info.parsed_complex.node_list[info.primary_index];
  EXPECT_STREQ(primary.dev_path, "/dev/ipmi1");
  char user[9] = {}, password[9] = {};
  ASSERT_EQ(util_get_orv_credential(user, password, primary.dev_path), 0);
  EXPECT_STREQ(user, "primacc1");
}

}  // namespace

namespace {

TEST_F(Lab, WalkStopsAtTheFirstDeviceThatCannotBeOpened) {
  set_ipmi_devices({"ipmi0", "ipmi1", "ipmi2"});
  char list[ORV_DEVICE_LIST_SIZE];
  int count = 0;
  ASSERT_EQ(get_lan_over_usb_path(list, sizeof list, &count), 0);
  EXPECT_EQ(count, 3);
  const std::string order(list);
  EXPECT_EQ(order.size(), 3 * std::strlen("/dev/ipmiN;"));
  // The primary's controller sits on whichever of ipmi1 and ipmi2 the walk reaches last;
  // the other one has no controller, so the walk ends before the primary is found.
  const bool one_first = order.find("/dev/ipmi1;") < order.find("/dev/ipmi2;");
  const std::string primary_dev = one_first ? "2" : "1";
  Orvsim sim(kLog + "[node]\nlogical_id = 1\ndevice = 0\n[node]\nlogical_id = 0\ndevice = " +
             primary_dev + "\n");
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(setup_multinode(&info), 0);
  EXPECT_EQ(info.multinode_supported, 1);
  EXPECT_STREQ(info.parsed_complex.node_list[1].dev_path, "");
}

}  // namespace
