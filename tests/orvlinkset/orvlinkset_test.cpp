// The driver: lock file, interface list, the two passes and the exit status. Runs inside
// lab/sandbox (private /tmp).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "orvlinkset.h"

namespace {

using namespace linkset;

const char kNicListing[] = "esxcfg-nics -l";
const char kFull[] = "esxcfg-vswitch -l | awk -F' ' {'print $1, $6'}";

bool exists(const char* p) {
  struct stat st;
  return ::lstat(p, &st) == 0;
}

std::string switch_add(int n) {
  return " esxcli network  vswitch  standard   add -v vSwitchUSB" + std::to_string(n);
}

class Driver : public fake::HostTest {
 protected:
  void SetUp() override {
    fake::HostTest::SetUp();
    ::unlink(kLockFile);
    for (int n = 0; n < 4; ++n) {
      std::string pg = "ORV_Network" + std::to_string(n);
      host.listings["esxcfg-vmknic -l | grep  " + pg + " | cut -d' ' -f 1 "] =
          "vmk" + std::to_string(n) + "\n";
    }
    host.discoveries = {"169.254.95.118", "169.254.96.118", "169.254.95.118", "169.254.96.118"};
  }
  int attempts(const std::string& nic) {
    return static_cast<int>(
        std::count(host.log.begin(), host.log.end(), "open esxcfg-vswitch -l | grep " + nic));
  }
};

TEST_F(Driver, ConfiguresEachInterfaceAfterTheCleanUpAndRemovesTheLock) {
  host.listings[kNicListing] = "vusb0\nvusb1\n";
  EXPECT_EQ(orvlinkset_run(), 0);
  EXPECT_FALSE(exists(kLockFile));
  ASSERT_GE(host.log.size(), 2u);
  EXPECT_EQ(host.log[0], std::string("open ") + kNicListing);
  EXPECT_EQ(host.log[1], std::string("open ") + kFull);
  EXPECT_EQ(attempts("vusb0"), 1);
  EXPECT_EQ(attempts("vusb1"), 1);
}

TEST_F(Driver, StaleLockFileDoesNotStopTheRun) {
  std::ofstream(kLockFile).close();
  EXPECT_EQ(orvlinkset_run(), 0);
  EXPECT_FALSE(host.log.empty());
  EXPECT_FALSE(exists(kLockFile));
}

TEST_F(Driver, NoUsbInterfaceStillCleansUp) {
  EXPECT_EQ(orvlinkset_run(), 0);
  EXPECT_EQ(host.log.size(), 3u);  // interface listing, full and USB switch listings
  EXPECT_EQ(host.log[1], std::string("open ") + kFull);
}

TEST_F(Driver, UnstartableInterfaceListingExitsWithOne) {
  host.listings_unstartable.push_back(kNicListing);
  EXPECT_EQ(orvlinkset_run(), 1);
  EXPECT_FALSE(exists(kLockFile));
  EXPECT_EQ(host.log.size(), 1u);
}

// The listing tool's own exit status counts: not found (the shell's 127) or failing, the
// run ends with 1 before anything is changed, whatever it printed.
TEST_F(Driver, FailingOrMissingListingToolExitsWithOne) {
  for (int code : {1, 127}) {
    host.log.clear();
    host.listings[kNicListing] = "vusb0  0000:00:14.0 cdc_ether Up 100Mbps Full\n";
    host.listing_exit_codes[kNicListing] = code;
    char nics[kNicListSize] = {};
    EXPECT_EQ(get_lan_usb_nics(nics), 1) << code;
    EXPECT_EQ(orvlinkset_run(), 1) << code;
    EXPECT_FALSE(exists(kLockFile));
    EXPECT_EQ(host.log.size(), 2u) << code;  // the two listings, nothing else
  }
}

TEST_F(Driver, OneFailureThenSuccessIsExitZero) {
  host.listings[kNicListing] = "vusb0\nvusb1\n";
  host.fail_times[switch_add(0)] = 1;
  EXPECT_EQ(orvlinkset_run(), 0);
  EXPECT_EQ(attempts("vusb0"), 2);
  EXPECT_EQ(attempts("vusb1"), 1);
  // The second attempt comes after the first pass.
  auto first_vusb1 =
      std::find(host.log.begin(), host.log.end(), "open esxcfg-vswitch -l | grep vusb1");
  auto second_vusb0 = std::find(first_vusb1, host.log.end(), "open esxcfg-vswitch -l | grep vusb0");
  EXPECT_NE(second_vusb0, host.log.end());
}

TEST_F(Driver, TwoFailingTwiceEndAfterTheFirstSecondFailure) {
  host.listings[kNicListing] = "vusb0\nvusb1\n";
  host.exit_codes[switch_add(0)] = 1;
  host.exit_codes[switch_add(1)] = 1;
  EXPECT_EQ(orvlinkset_run(), 1);
  EXPECT_FALSE(exists(kLockFile));
  EXPECT_EQ(attempts("vusb0"), 2);
  EXPECT_EQ(attempts("vusb1"), 1);
  EXPECT_EQ(host.log.back(), "run " + switch_add(0));
}

TEST_F(Driver, LockFileThatCannotBeMadeIsAFailedRun) {
  // /tmp is the sandbox's own tmpfs: read-only for a moment.
  if (::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "cannot remount /tmp";
  int rc = orvlinkset_run();
  ASSERT_EQ(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Driver, LockIsHeldNotMerelyPresent) {
  int held = create_active_lock(kLockFile);
  ASSERT_GE(held, 0);
  EXPECT_EQ(create_active_lock(kLockFile), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(orvlinkset_run(), 0) << "a second instance while one runs";
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(release_active_lock(kLockFile, held), 0);
  EXPECT_FALSE(exists(kLockFile));
  EXPECT_EQ(release_active_lock(kLockFile, -1), 0);

  // What another instance left when it died, and a dangling link, do not block; the link
  // is not followed.
  ASSERT_EQ(::close(::open(kLockFile, O_WRONLY | O_CREAT, 0600)), 0);
  held = create_active_lock(kLockFile);
  EXPECT_GE(held, 0);
  EXPECT_EQ(release_active_lock(kLockFile, held), 0);
  ASSERT_EQ(::symlink("/tmp/lock-target", kLockFile), 0);
  held = create_active_lock(kLockFile);
  EXPECT_GE(held, 0);
  EXPECT_FALSE(exists("/tmp/lock-target"));
  struct stat st;
  ASSERT_EQ(::lstat(kLockFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(release_active_lock(kLockFile, held), 0);
}

TEST_F(Driver, InterfaceListIsBounded) {
  const std::string long_name = "vusb" + std::string(60, 'x') + "0";
  struct Case {
    std::string listing, list;
  } cases[] = {
      {"vusb0\nvusb1\n", "vusb0\n;vusb1\n;"},
      // The tool's own listing: the lines naming a USB interface, their first word.
      {"Name    PCI          Driver      Link Speed\n"
       "vmnic0  0000:02:00.0 igb         Up   1000Mbps\n"
       "vusb0   Pseudo       cdc_ether   Up   100Mbps\n"
       "vusb2   Pseudo       cdc_ether   Up   100Mbps",
       "vusb0\n;vusb2;"},
      {"vusb3", "vusb3;"},
      {"vusb0\nvusb1\nvusb2\nvusb3\nvusb4\n", "vusb0\n;vusb1\n;vusb2\n;vusb3\n;"},
      // Neither is cut into pieces that look like further names.
      {long_name + "\nvusb1\n", "?\n;vusb1\n;"},
      {"x;vusb1\n", "?\n;"},
      {"vusb" + std::string(44, 'a') + "\n", "vusb" + std::string(44, 'a') + "\n;"},
      {"vusb" + std::string(45, 'a'), "vusb" + std::string(45, 'a') + ";"},
      {"vusb" + std::string(45, 'a') + "\n", "?\n;"},
  };
  for (const auto& c : cases) {
    host.listings[kNicListing] = c.listing;
    char nics[kNicListSize] = {};
    EXPECT_EQ(get_lan_usb_nics(nics), 0);
    EXPECT_EQ(std::string(nics), c.list) << c.listing;
  }
  // Four entries of the longest kind still fit.
  std::string longest = "vusb" + std::string(44, 'v') + "\n";
  host.listings[kNicListing] = longest + longest + longest + longest;
  char nics[kNicListSize] = {};
  EXPECT_EQ(get_lan_usb_nics(nics), 0);
  EXPECT_EQ(std::string(nics).size(), 200u);
}

TEST_F(Driver, UnusableInterfaceNameFailsItsConfiguration) {
  host.listings[kNicListing] = "vusb0;reboot\n";
  EXPECT_EQ(orvlinkset_run(), 1);
  for (const auto& e : host.log) EXPECT_EQ(e.find("reboot"), std::string::npos) << e;
}

}  // namespace
