// Value checks, command building, listing lines and the text helpers.
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_host.h"
#include "orvlinkset.h"
#include "shell_boundary.h"

namespace {

using namespace linkset;

TEST(ValueChecks, NamesAndAddresses) {
  struct Case {
    const char* text;
    bool name, address;
  } cases[] = {
      {"vusb0", true, false},
      {"ORV_Network-1.a", true, false},
      {"169.254.95.101", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"", false, false},
      {"?", false, false},
      {"a b", false, false},
      {"a;b", false, false},
      {"$(id)", false, false},
      {"a`b`", false, false},
      {"a|b", false, false},
      {"-vusb2", false, false},
      {"--help", false, false},
      {"-", false, false},
      {"vusb-2", true, false},
      {"a&b", false, false},
      {"a\nb", false, false},
      {"a/b", false, false},
      {"a'b", false, false},
      {"256.1.1.1", true, false},
      {"1.1.1", true, false},
      {"1.1.1.1.1", true, false},
      {"1..1.1", true, false},
      {"1.1.1.1.", true, false},
      {".1.1.1", true, false},
      {"0001.1.1.1", true, false},
      {"1.1.1.-1", true, false},
      {"1.1.1.1 ", false, false},
      {"N/A", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_name(c.text), c.name) << '"' << c.text << '"';
    EXPECT_EQ(txt::is_ipv4(c.text), c.address) << '"' << c.text << '"';
  }
}

TEST(BuildCommand, FillsTheFormatInOrderAndRefusesBadValues) {
  std::string out;
  EXPECT_TRUE(build_command(out, "a -u %s  -v  %s ", {name_arg("vusb0"), name_arg("sw")}));
  EXPECT_EQ(out, "a -u vusb0  -v  sw ");
  EXPECT_TRUE(build_command(out, "x %s -I %s", {name_arg("vmk1"), addr_arg("1.2.3.4")}));
  EXPECT_EQ(out, "x vmk1 -I 1.2.3.4");
  EXPECT_TRUE(build_command(out, "esxcfg-vswitch -l", {}));
  EXPECT_EQ(out, "esxcfg-vswitch -l");

  EXPECT_FALSE(build_command(out, "x %s", {name_arg("a;reboot")}));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(build_command(out, "x %s", {addr_arg("vmk1")}));
  EXPECT_FALSE(build_command(out, "x %s", {name_arg(nullptr)}));
  EXPECT_FALSE(build_command(out, "x %s %s", {name_arg("a")}));
  EXPECT_FALSE(build_command(out, "x %s", {name_arg("a"), name_arg("b")}));
}

class Commands : public fake::HostTest {};

TEST_F(Commands, RefusedValueRunsNothingAndFails) {
  EXPECT_FALSE(run_command("esxcli x %s", {name_arg("a b")}));
  Listing l("esxcfg-vmknic -l | grep %s", {name_arg("$(reboot)")});
  EXPECT_FALSE(l);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Commands, ExitStatusDecides) {
  host.exit_codes["bad"] = 3;
  EXPECT_TRUE(run_command("good", {}));
  EXPECT_FALSE(run_command("bad", {}));
  orv::host().run = [](const char*) { return -1; };
  EXPECT_FALSE(run_command("good", {}));
}

TEST_F(Commands, ListingReadsWholeLinesAndMarksThoseThatDoNotFit) {
  host.listings["l"] = "short\n" + std::string(30, 'x') + "\nexact\nlast-without-end";
  host.listings["l"] += "\n" + std::string(9, 'y') + "\n";
  Listing l("l", {});
  ASSERT_TRUE(l);
  char buf[10];
  ASSERT_TRUE(l.next(buf));
  EXPECT_STREQ(buf, "short\n");
  ASSERT_TRUE(l.next(buf));
  EXPECT_STREQ(buf, "?\n");  // its rest is not taken for the next line
  ASSERT_TRUE(l.next(buf));
  EXPECT_STREQ(buf, "exact\n");
  ASSERT_TRUE(l.next(buf));
  EXPECT_STREQ(buf, "?\n");
  ASSERT_TRUE(l.next(buf));
  EXPECT_STREQ(buf, "?\n");  // nine characters and the line end do not fit ten bytes
  EXPECT_FALSE(l.next(buf));
  EXPECT_STREQ(buf, "");
}

TEST_F(Commands, UnstartableListing) {
  host.listings_unstartable.push_back("l");
  Listing l("l", {});
  EXPECT_FALSE(l);
  char buf[16];
  EXPECT_FALSE(l.next(buf));
}

TEST(TextHelpers, SkipCopyAndBlank) {
  EXPECT_EQ(skip_blank(nullptr), nullptr);
  const char* s = " \t\r\n word";
  EXPECT_EQ(skip_blank(s), s + 5);
  EXPECT_EQ(*skip_blank(""), '\0');

  char t[8];
  const char* w = "vmk1\tIPv4";
  EXPECT_EQ(copy_till_blank(w, t, 7), w + 4);
  EXPECT_STREQ(t, "vmk1");
  EXPECT_EQ(copy_till_blank("abcdefghij", t, 7), std::string_view("abcdefghij").data() + 7);
  EXPECT_STREQ(t, "abcdefg");
  EXPECT_EQ(copy_till_blank(nullptr, t, 7), nullptr);
  EXPECT_EQ(copy_till_blank("a", nullptr, 7), nullptr);
  for (const char* stop : {"ab cd", "ab\ncd", "ab\rcd", "ab"}) {
    copy_till_blank(stop, t, 7);
    EXPECT_STREQ(t, "ab") << stop;
  }

  for (char c : {'\0', '\t', '\n', ' '}) EXPECT_EQ(not_blank(c), 0) << int(c);
  for (char c : {'a', '\r', '-', '0'}) EXPECT_EQ(not_blank(c), 1) << int(c);
}

TEST(TextHelpers, WordThatDoesNotFitItsFieldIsUnusable) {
  char f[6];
  const char* p = "abcde rest";
  EXPECT_EQ(take_word(p, f), p + 5);
  EXPECT_STREQ(f, "abcde");
  const char* q = "abcdefgh rest";
  EXPECT_EQ(take_word(q, f), q + 8);  // past the whole word
  EXPECT_STREQ(f, kUnusable);
  EXPECT_EQ(*take_word("", f), '\0');
  EXPECT_STREQ(f, "");
}

}  // namespace
