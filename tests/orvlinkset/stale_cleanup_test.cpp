// Clean-up of stale switches against scripted listings (the output the awk filters give).
#include <string>
#include <vector>

#include "fake_host.h"
#include "orvlinkset.h"

namespace {

using linkset::del_failed_switch;
using linkset::del_unused_vnic;

const char kFull[] = "esxcfg-vswitch -l | awk -F' ' {'print $1, $6'}";
const char kUsb[] = "esxcfg-vswitch -l | grep vusb | awk -F' ' {'print $1, $6'}";
const char kOneWord[] = "esxcfg-vswitch -l | awk -F' ' {'print $1'}";

std::string vmk_name_cmd(const std::string& pg) {
  return "esxcfg-vmknic -l | grep  " + pg + " | cut -d' ' -f 1 ";
}
std::string remove_switch(const std::string& sw) {
  return " esxcli network  vswitch standard  remove -v  " + sw;
}
std::string remove_vmk(const std::string& vmk) {
  return "esxcli network ip  interface    remove -i  " + vmk;
}

// One switch of the full listing: name, uplink word, port groups.
std::string block(const std::string& sw, const std::string& uplink,
                  const std::vector<std::string>& pgs) {
  std::string s = "Switch Ports\n" + sw + " " + uplink + "\nPortGroup Ports\n";
  for (const auto& pg : pgs) s += pg + " \n";
  return s + " \n";
}

// The same switch as the one-word listing shows it.
std::string words(const std::string& sw, const std::vector<std::string>& pgs) {
  std::string s = "Switch\n" + sw + "\nPortGroup\n";
  for (const auto& pg : pgs) s += pg + "\n";
  return s + "\n";
}

class Cleanup : public fake::HostTest {
 protected:
  void vmk_of(const std::string& pg, const std::string& vmk) {
    host.listings[vmk_name_cmd(pg)] = vmk + "\n";
  }
};

TEST_F(Cleanup, SwitchWithoutItsUplinkGoesAfterItsInterfacesTwoInARow) {
  host.listings[kFull] = block("vSwitch0", "vmnic0", {"VM"}) +
                         block("vSwitchUSB2", "", {"ORV_Network2", "Extra2"}) +
                         block("vSwitchUSB3", "vmnic3", {"ORV_Network3"});
  vmk_of("ORV_Network2", "vmk2");
  vmk_of("Extra2", "vmk5");
  vmk_of("ORV_Network3", "vmk3");
  EXPECT_EQ(del_failed_switch(), 0);
  EXPECT_EQ(host.runs(), (std::vector<std::string>{remove_vmk("vmk2"), remove_vmk("vmk5"),
                                                   remove_switch("vSwitchUSB2"), remove_vmk("vmk3"),
                                                   remove_switch("vSwitchUSB3")}));
}

TEST_F(Cleanup, SwitchesKeptWhateverTheirUplinks) {
  host.listings[kFull] = block("vSwitch1", "", {"VM"}) +          // not ours
                         block("Switch9", "", {"vSwitchUSB0"}) +  // not ours either
                         block("vSwitchUSB1", "vusb1", {"ORV_Network1"}) +
                         block("vSwitchUSB0", "vmnic1,vusb0", {"ORV_Network0"});
  EXPECT_EQ(del_failed_switch(), 0);
  EXPECT_TRUE(host.runs().empty());
}

TEST_F(Cleanup, PortGroupWithoutInterfaceStopsBeforeTheSwitchIsRemoved) {
  host.listings[kFull] = block("vSwitchUSB2", "", {"ORV_Network2"});
  EXPECT_EQ(del_failed_switch(), 1);
  EXPECT_TRUE(host.runs().empty());
}

TEST_F(Cleanup, FailedRemovalEndsTheCleanUp) {
  host.listings[kFull] = block("vSwitchUSB2", "", {}) + block("vSwitchUSB3", "", {});
  host.exit_codes[remove_switch("vSwitchUSB2")] = 1;
  EXPECT_EQ(del_failed_switch(), 1);
  EXPECT_EQ(host.runs(), std::vector<std::string>{remove_switch("vSwitchUSB2")});
  EXPECT_EQ(del_unused_vnic(""), 1);
}

TEST_F(Cleanup, GoneUplinkLosesTheInterfacesOfItsPortGroupsOnly) {
  host.listings[kFull] = block("vSwitchUSB1", "vusb1", {"ORV_Network1"}) +
                         block("vSwitchUSB1x", "vusb1", {"Other"}) +
                         block("vSwitchUSB0", "vusb0", {"ORV_Network0"});
  host.listings[kUsb] = "vSwitchUSB1 vusb1\nORV_Network1 \nvSwitchUSB0 vusb0\nORV_Network0 \n";
  host.listings[kOneWord] = words("vSwitchUSB1", {"ORV_Network1"}) +
                            words("vSwitchUSB1x", {"Other"}) +
                            words("vSwitchUSB0", {"ORV_Network0"});
  vmk_of("ORV_Network1", "vmk1");
  vmk_of("Other", "vmk7");
  vmk_of("ORV_Network0", "vmk0");
  EXPECT_EQ(del_unused_vnic("vusb0\n;"), 0);
  EXPECT_EQ(host.runs(), std::vector<std::string>{remove_vmk("vmk1")});

  host.log.clear();
  EXPECT_EQ(del_unused_vnic(""), 0);  // nothing present: every USB switch counts as gone
  EXPECT_EQ(host.runs(), (std::vector<std::string>{remove_vmk("vmk1"), remove_vmk("vmk0")}));
}

TEST_F(Cleanup, GoneUplinkWithoutInterfaceIsAFailure) {
  host.listings[kFull] = block("vSwitchUSB1", "vusb1", {"ORV_Network1"});
  host.listings[kUsb] = "vSwitchUSB1 vusb1\n";
  host.listings[kOneWord] = words("vSwitchUSB1", {"ORV_Network1"});
  EXPECT_EQ(del_unused_vnic(""), 1);
}

TEST_F(Cleanup, UnstartableListings) {
  host.listings_unstartable = {kFull};
  EXPECT_EQ(del_failed_switch(), 1);
  EXPECT_EQ(del_unused_vnic(""), 1);
  host.listings_unstartable = {kUsb};
  EXPECT_EQ(del_unused_vnic(""), 1);
  // Without the one-word listing nothing can be matched: done, nothing removed.
  host.listings[kUsb] = "vSwitchUSB1 vusb1\n";
  host.listings_unstartable = {kOneWord};
  EXPECT_EQ(del_unused_vnic(""), 0);
  EXPECT_TRUE(host.runs().empty());
}

TEST_F(Cleanup, HostileNamesInListingsNeverReachACommand) {
  const std::string long_name(300, 'a');
  const std::vector<std::string> hostile = {"a;touch${IFS}/tmp/p", "$(touch${IFS}/tmp/p)",
                                            long_name, "a`touch`"};
  for (const auto& bad : hostile) {
    host.log.clear();
    host.listings.clear();
    // As a port group of a switch pending deletion, and as its interface's name.
    host.listings[kFull] = block("vSwitchUSB2", "", {bad});
    EXPECT_EQ(del_failed_switch(), 1) << bad;
    host.listings[kFull] = block("vSwitchUSB2", "", {"ORV_Network2"});
    host.listings[vmk_name_cmd("ORV_Network2")] = bad + "\n";
    EXPECT_EQ(del_failed_switch(), 1) << bad;
    // As a port group and as an interface of a switch whose uplink is gone.
    host.listings[kFull] = "";
    host.listings[kUsb] = "vSwitchUSB1 vusb1\n";
    host.listings[kOneWord] = words("vSwitchUSB1", {bad});
    EXPECT_EQ(del_unused_vnic(""), 1) << bad;
    host.listings[kOneWord] = words("vSwitchUSB1", {"ORV_Network1"});
    host.listings[vmk_name_cmd("ORV_Network1")] = bad + "\n";
    EXPECT_EQ(del_unused_vnic(""), 1) << bad;
    // As the switch pending deletion itself.
    host.listings[kFull] = block("vSwitchUSB2" + bad, "", {});
    del_failed_switch();
    for (const auto& e : host.log) {
      EXPECT_EQ(e.find("touch"), std::string::npos) << e;
      EXPECT_EQ(e.find("aaaaaaaaaa"), std::string::npos) << e;
    }
    EXPECT_TRUE(host.runs().empty()) << bad;
  }
}

}  // namespace
