// Set-up of one interface against scripted listings: the command lines in their exact
// form and order, the address steps, and hostile listings.
#include <string>
#include <vector>

#include "fake_host.h"
#include "orvlinkset.h"

namespace {

using linkset::config_lan_addr;
using linkset::lan_usb_config;

const char kSwitchList0[] = "esxcfg-vswitch -l | grep vusb0";
const char kVmkList0[] = "esxcfg-vmknic -l | grep ORV_Network0";
const char kVmkName0[] = "esxcfg-vmknic -l | grep  ORV_Network0 | cut -d' ' -f 1 ";
const char kSwitchAdd0[] = " esxcli network  vswitch  standard   add -v vSwitchUSB0";
const char kUplinkAdd0[] =
    "esxcli network  vswitch  standard     uplink   add  -u vusb0  -v  vSwitchUSB0";
const char kPgAdd0[] =
    "esxcli network vswitch  standard  portgroup  add -p   ORV_Network0  -v vSwitchUSB0";
const char kVmkAdd0[] = "esxcli network ip   interface    add  -p ORV_Network0";
const char kStartSetup1[] =
    "esxcli network ip   interface    ipv4 set -i vmk1 -I 169.254.30.30 -N  255.255.0.0 -t static ";
const char kStartStep1[] =
    "esxcli network ip   interface ipv4 set -i vmk1 -I 169.254.30.30 -N  255.255.0.0 -t static ";

std::string final_addr(const std::string& vmk, const std::string& ip) {
  return "esxcli network ip   interface ipv4 set -i " + vmk + " -I " + ip +
         " -N  255.255.255.0 -t static ";
}

// A switch with uplink vusb0 and port group ORV_Network0, as the switch listing shows it.
const char kConfiguredSwitch[] =
    "vSwitchUSB0      1536        3           128               1500    vusb0\n"
    "  ORV_Network0                              0        1           vusb0\n";

std::string vmk_row(const std::string& ip, const std::string& mask) {
  return "vmk1       ORV_Network0                            IPv4      " + ip + "  " + mask +
         "   169.254.95.255  00:50:56:00:00:01 1500    65535     true    STATIC\n";
}

class LanUsbConfig : public fake::HostTest {
 protected:
  void configured(const std::string& ip, const std::string& mask) {
    host.listings[kSwitchList0] = kConfiguredSwitch;
    host.listings[kVmkList0] = vmk_row(ip, mask);
  }
};

TEST_F(LanUsbConfig, FreshInterfaceGetsEverythingInOrderThenTheControllersSubnet) {
  host.listings[kVmkName0] = "vmk1\n";
  host.discoveries = {"169.254.95.118"};
  EXPECT_EQ(lan_usb_config("vusb0"), 0);
  std::vector<std::string> want = {std::string("open ") + kSwitchList0,
                                   std::string("run ") + kSwitchAdd0,
                                   std::string("run ") + kUplinkAdd0,
                                   std::string("run ") + kPgAdd0,
                                   std::string("run ") + kVmkAdd0,
                                   std::string("open ") + kVmkName0,
                                   std::string("run ") + kStartSetup1,
                                   "slp 169.254.30.30",
                                   "run " + final_addr("vmk1", "169.254.95.101")};
  EXPECT_EQ(host.log, want);
}

TEST_F(LanUsbConfig, NameEndingInOneUsesTheSecondRowOfEveryTable) {
  host.listings["esxcfg-vmknic -l | grep  ORV_Network1 | cut -d' ' -f 1 "] = "vmk4\n";
  host.discoveries = {"169.254.96.118"};
  EXPECT_EQ(lan_usb_config("vusb1"), 0);
  std::vector<std::string> want = {
      " esxcli network  vswitch  standard   add -v vSwitchUSB1",
      "esxcli network  vswitch  standard     uplink   add  -u vusb1  -v  vSwitchUSB1",
      "esxcli network vswitch  standard  portgroup  add -p   ORV_Network1  -v vSwitchUSB1",
      "esxcli network ip   interface    add  -p ORV_Network1",
      "esxcli network ip   interface    ipv4 set -i vmk4 -I 169.254.30.31 -N  255.255.0.0 -t "
      "static ",
      final_addr("vmk4", "169.254.96.101")};
  EXPECT_EQ(host.runs(), want);
}

TEST_F(LanUsbConfig, NamesWithoutAnIndexZeroToThreeAreNotConfigured) {
  for (const char* name : {"vusb4", "vusb", "", "vusbx"}) {
    host.log.clear();
    EXPECT_EQ(lan_usb_config(name), 1) << name;
    EXPECT_TRUE(host.log.empty()) << name;
  }
}

TEST_F(LanUsbConfig, SameAddressRunsNoCommand) {
  configured("169.254.95.101", "255.255.255.0");
  host.discoveries = {"169.254.95.118"};
  EXPECT_EQ(lan_usb_config("vusb0"), 0);
  EXPECT_TRUE(host.runs().empty());
  EXPECT_EQ(host.log.back(), "slp 169.254.95.101");
}

TEST_F(LanUsbConfig, NotAvailableAddressGetsTheStartAddressBeforeDiscovery) {
  configured("N/A", "N/A");
  host.discoveries = {"169.254.95.118"};
  EXPECT_EQ(lan_usb_config("vusb0"), 0);
  std::vector<std::string> want = {std::string("run ") + kStartSetup1, "slp 169.254.30.30",
                                   "run " + final_addr("vmk1", "169.254.95.101")};
  EXPECT_EQ(std::vector<std::string>(host.log.end() - 3, host.log.end()), want);
}

TEST_F(LanUsbConfig, SilentControllerEndsOnTheLinksDefaultAddress) {
  configured("169.254.95.101", "255.255.255.0");
  host.discoveries = {"", ""};
  EXPECT_EQ(lan_usb_config("vusb0"), 0);
  std::vector<std::string> want = {"slp 169.254.95.101", std::string("run ") + kStartStep1,
                                   "slp 169.254.30.30",
                                   "run " + final_addr("vmk1", "169.254.95.101")};
  EXPECT_EQ(std::vector<std::string>(host.log.end() - 4, host.log.end()), want);
}

TEST_F(LanUsbConfig, DefaultAddressThatCannotBeSetIsAFailure) {
  configured("169.254.96.101", "255.255.255.0");
  host.discoveries = {"", ""};
  host.exit_codes[final_addr("vmk1", "169.254.95.101")] = 1;
  EXPECT_EQ(lan_usb_config("vusb0"), 1);
}

TEST_F(LanUsbConfig, ControllerInAnotherSubnetMovesTheInterface) {
  configured("169.254.95.101", "255.255.255.0");
  host.discoveries = {"169.254.97.118"};
  EXPECT_EQ(lan_usb_config("vusb0"), 0);
  EXPECT_EQ(host.runs(), std::vector<std::string>{final_addr("vmk1", "169.254.97.101")});
}

TEST_F(LanUsbConfig, FailedFinalStepFallsBackToTheStartAddress) {
  configured("169.254.95.101", "255.255.255.0");
  host.discoveries = {"169.254.97.118"};
  host.exit_codes[final_addr("vmk1", "169.254.97.101")] = 1;
  EXPECT_EQ(lan_usb_config("vusb0"), 1);
  EXPECT_EQ(host.runs(),
            (std::vector<std::string>{final_addr("vmk1", "169.254.97.101"), kStartStep1}));
}

TEST_F(LanUsbConfig, UnusableDiscoveredAddressCountsAsNoAnswer) {
  // Rewritten, these are no address: the second search and the default follow.
  for (const char* found : {"169.254.95.118.7", "169.254.255555.1"}) {
    host.log.clear();
    configured("169.254.95.101", "255.255.255.0");
    host.discoveries = {found, ""};
    EXPECT_EQ(config_lan_addr("169.254.95.101", "255.255.255.0", "vmk1", 0), 1) << found;
    EXPECT_EQ(host.runs(),
              (std::vector<std::string>{kStartStep1, final_addr("vmk1", "169.254.95.101")}))
        << found;
  }
}

TEST_F(LanUsbConfig, EachFailingStepEndsTheSetUp) {
  const std::vector<std::string> steps = {kSwitchAdd0, kUplinkAdd0, kPgAdd0, kVmkAdd0,
                                          kStartSetup1};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    host.log.clear();
    host.exit_codes.clear();
    host.listings[kVmkName0] = "vmk1\n";
    host.discoveries = {"169.254.95.118"};
    host.exit_codes[steps[i]] = 1;
    EXPECT_EQ(lan_usb_config("vusb0"), 1) << steps[i];
    std::vector<std::string> ran = host.runs();
    ASSERT_EQ(ran.size(), i + 1) << steps[i];
    EXPECT_EQ(ran.back(), steps[i]);
  }
}

TEST_F(LanUsbConfig, NoNameForTheNewInterfaceIsAFailure) {
  EXPECT_EQ(lan_usb_config("vusb0"), 1);
  EXPECT_EQ(host.runs().back(), kVmkAdd0);
}

// Names read from the listings never reach a command line unless they pass the check.
struct Hostile {
  std::string what;
  std::string switch_listing;  // for vusb0
  std::string vmk_listing;     // for ORV_Network0 (when it is the port group)
  std::string vmk_name;        // first line of the name listing
};

const std::string kLong(300, 'a');
const std::string kLongLine = "vSwitchUSB0 " + std::string(1100, 'b') + " vusb0\n";

class HostileListings : public LanUsbConfig, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileListings, NeverPutIntoACommand) {
  const Hostile& h = GetParam();
  host.listings[kSwitchList0] = h.switch_listing;
  host.listings[kVmkList0] = h.vmk_listing;
  host.listings[kVmkName0] = h.vmk_name;
  host.discoveries = {"169.254.95.118", "169.254.95.118"};
  EXPECT_EQ(lan_usb_config("vusb0"), 1);
  for (const auto& e : host.log) {
    EXPECT_EQ(e.find("touch"), std::string::npos) << e;
    EXPECT_EQ(e.find("aaaaaaaaaa"), std::string::npos) << e;
    EXPECT_EQ(e.find(" x "), std::string::npos) << e;
    EXPECT_EQ(e.find("bbbbbbbbbb"), std::string::npos) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileListings,
    ::testing::Values(
        Hostile{"port group with ;", "vSwitchUSB0 1 1 1 1 vusb0\n  a;touch${IFS}/tmp/p 0 1 vusb0\n",
                "", ""},
        Hostile{"port group with $()",
                "vSwitchUSB0 1 1 1 1 vusb0\n  $(touch${IFS}/tmp/p) 0 1 vusb0\n", "", ""},
        Hostile{"long port group", ("vSwitchUSB0 1 1 1 1 vusb0\n  " + kLong + " 0 1 vusb0\n"), "",
                ""},
        Hostile{"switch with `", "sw`touch${IFS}/tmp/p` 1 1 1 1 vusb0\n", "", ""},
        Hostile{"long switch", (kLong + " 1 1 1 1 vusb0\n"), "", ""},
        Hostile{"switch line past the line size", kLongLine, "", ""},
        Hostile{"interface with |", kConfiguredSwitch,
                "vmk1|touch${IFS}/tmp/p ORV_Network0 IPv4 169.254.97.5 255.255.255.0\n", ""},
        Hostile{"long interface", kConfiguredSwitch,
                (kLong + " ORV_Network0 IPv4 169.254.97.5 255.255.255.0\n"), ""},
        Hostile{"new interface named with &&", kConfiguredSwitch, "", "vmk1&&touch${IFS}/tmp/p\n"},
        Hostile{"new interface with spaces", kConfiguredSwitch, "", "vmk1 x y\n"},
        Hostile{"long new interface", kConfiguredSwitch, "", (kLong + "\n")}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
