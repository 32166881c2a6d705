// The file transfer service's readers: the lab settings, the scenario's choice of the
// section that applies to a call, and the store names taken from request paths.

#include <gtest/gtest.h>

#include <string>

#include "filetransfer.h"

namespace {

using filetransfer::Force;

TEST(FileTransferScenario, FirstMatchingSectionApplies) {
  const std::string text =
      "# comment\n"
      "[TransferViaURL]\nreturn = 1\n"
      "[any]\nsource = */late/*\nreturn = 5\nasync_delay_ms = 250\n"
      "[TransferViaTFTP]\nreturn = 2\n"
      "[any]\nerror = down\nerror_code = 6\n";
  struct Case {
    const char* method;
    const char* uri;
    const char* want;
  } cases[] = {
      {"TransferViaURL", "sftp://h/x", "answer 1 after 0"},
      {"TransferViaTFTP", "tftp://h/late/x", "answer 5 after 250"},
      {"TransferViaTFTP", "tftp://h/x", "answer 2 after 0"},
      {"transferviatftp", "tftp://h/x", "answer 2 after 0"},
      {"TransferViaURL", "sftp://h/late/x", "answer 1 after 0"},
      {"DeleteTransferredFile", "file:///x", "error 6 down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri);
    Force f;
    std::string err;
    ASSERT_TRUE(filetransfer::scenario_force(text, c.method, c.uri, f, &err)) << err;
    std::string got = f.error ? "error " + std::to_string(f.error_code) + " " + *f.error
                              : "answer " + (f.answer ? std::to_string(*f.answer) : "-") +
                                    " after " + std::to_string(f.async_delay_ms);
    EXPECT_EQ(got, c.want);
  }
  Force none;
  std::string err;
  ASSERT_TRUE(filetransfer::scenario_force("[TransferViaURL]\nreturn = 1\n", "TransferViaTFTP",
                                           "tftp://h/x", none, &err));
  EXPECT_FALSE(none.answer || none.error || none.dest != Force::Dest::Real);
}

TEST(FileTransferScenario, AnswersAndDestinations) {
  struct Case {
    const char* text;
    bool ok;
    const char* want;  // the error's text, or what the force holds
  } cases[] = {
      {"[any]\nreturn = 4294967295\n", true, "answer 4294967295"},
      {"[any]\nreturn = 4294967296\n", false, "return wants 0..4294967295"},
      {"[any]\nreturn = -1\n", false, "return wants"},
      {"[any]\nreturn = 5x\n", false, "return wants"},
      {"[any]\ndestination = absent\n", true, "dest absent"},
      {"[any]\ndestination = not-a-string\n", true, "dest number"},
      {"[any]\ndestination = file:///elsewhere\n", true, "dest file:///elsewhere"},
      {"[any]\nerror = service down\n", true, "error 1 service down"},
      {"[any]\nerror = x\nerror_code = 0\n", false, "error_code wants"},
      {"[any]\nreturn = 1\ncolour = red\n", false, "[any] (line 1): colour is not a scenario key"},
      {"[Transfer]\nreturn = 1\n", false, "section is not a method"},
      {"return = 1\n", false, "outside a section"},
      {"[any\n", false, "malformed section header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Force f;
    std::string err;
    bool ok = filetransfer::scenario_force(c.text, "TransferViaTFTP", "tftp://h/a", f, &err);
    ASSERT_EQ(ok, c.ok) << err;
    if (!ok) {
      EXPECT_NE(err.find(c.want), std::string::npos) << err;
      continue;
    }
    std::string got;
    if (f.answer) got = "answer " + std::to_string(*f.answer);
    if (f.dest == Force::Dest::Absent) got = "dest absent";
    if (f.dest == Force::Dest::NotString) got = "dest number";
    if (f.dest == Force::Dest::Text) got = "dest " + f.dest_text;
    if (f.error) got = "error " + std::to_string(f.error_code) + " " + *f.error;
    EXPECT_EQ(got, c.want);
  }
}

TEST(FileTransferSettings, KeysAndRefusals) {
  filetransfer::Settings s;
  std::string err;
  ASSERT_TRUE(filetransfer::parse_settings(
      "sftp_user = lab\nsftp_key = /k\nsftp_known_hosts = /kh\ncall_log = /l\n"
      "scenario = /s.conf\nconnect_timeout_s = 3\ntimeout_s = 60\n",
      s, &err))
      << err;
  EXPECT_EQ(s.sftp_user + s.sftp_key + s.sftp_known_hosts + s.call_log + s.scenario,
            "lab/k/kh/l/s.conf");
  EXPECT_EQ(s.connect_timeout_s, 3);
  EXPECT_EQ(s.timeout_s, 60);
  for (const char* bad : {"timeout_s = 0\n", "connect_timeout_s = x\n", "password = secret\n",
                          "[sftp]\nsftp_user = lab\n"}) {
    EXPECT_FALSE(filetransfer::parse_settings(bad, s, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

TEST(FileTransferStore, NamesStayInsideTheStore) {
  struct Case {
    std::string path;
    const char* rel;  // nullptr: refused
  } cases[] = {
      {"/a.bin", "a.bin"},
      {"/srv//lab/p1/pkg.xml", "srv/lab/p1/pkg.xml"},
      {"~/x", "~/x"},
      {"/a..b/.c", "a..b/.c"},
      {"/../etc/passwd", nullptr},
      {"/a/./b", nullptr},
      {"/a/..", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/a\nb", nullptr},
      {std::string("/a\0b", 4), nullptr},
      {"/a\x7f", nullptr},
      {"/" + std::string(256, 'n'), nullptr},
      {"/" + std::string(255, 'n'), ""},
      {"/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16", "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16"},
      {"/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string rel, why;
    bool ok = filetransfer::store_name(c.path, rel, &why);
    EXPECT_EQ(ok, c.rel != nullptr) << why;
    if (ok && c.rel && *c.rel) {
      EXPECT_EQ(rel, c.rel);
    }
    if (!ok) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_EQ(filetransfer::store_uri("p1/pkg.xml"), "file:///var/tmp/filestore/p1/pkg.xml");
}

}  // namespace
