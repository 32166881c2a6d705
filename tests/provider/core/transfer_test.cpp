// Package transfer against a stand-in file transfer service behind the test broker: what
// is asked of the service, every answer it can give and what the package records then.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_copy.h"
#include "cmpi_native.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "drav_transfer.h"
#include "test_broker.h"

namespace {

enum class Dest { kString, kMissing, kNotString, kTooLong };

struct Call {
  std::string ns, cls, method, source, file;
  int options_type = 0;
  int options_count = -1;
  int option0 = -1;
  int block_type = 0;
  int block_size = -1;
};

// The service: answers every transfer by its settings and records what it was asked.
struct Service {
  CMPIUint32 ret = 0;
  Dest dest = Dest::kString;
  bool broker_error = false;
  std::vector<Call> calls;

  void install() {
    testbroker::set_invoke_hook([this](const CMPIContext*, const CMPIObjectPath* op,
                                       const char* method, const CMPIArgs* in, CMPIArgs* out,
                                       CMPIStatus* rc) { return answer(op, method, in, out, rc); });
  }

  static std::string chars(const CMPIArgs* in, const char* name) {
    CMPIData d = CMGetArg(in, name, nullptr);
    if (d.type != CMPI_string || !d.value.string) return "<not a string>";
    return CMGetCharsPtr(d.value.string, nullptr);
  }

  CMPIData answer(const CMPIObjectPath* op, const char* method, const CMPIArgs* in, CMPIArgs* out,
                  CMPIStatus* rc) {
    Call c;
    c.ns = CMGetCharsPtr(CMGetNameSpace(op, nullptr), nullptr);
    c.cls = CMGetCharsPtr(CMGetClassName(op, nullptr), nullptr);
    c.method = method;
    CMPIData ret_data{};
    ret_data.type = CMPI_uint32;
    ret_data.state = CMPI_goodValue;
    if (c.method == "DeleteTransferredFile") {
      c.file = chars(in, "FileURI");
      calls.push_back(c);
      if (broker_error) *rc = testbroker::status_message(CMPI_RC_ERR_FAILED, "store is gone");
      return ret_data;
    }
    c.source = chars(in, "SourceURI");
    CMPIData o = CMGetArg(in, "TransferOptions", nullptr);
    c.options_type = o.type;
    if (o.type == CMPI_uint16A && o.value.array) {
      c.options_count = static_cast<int>(CMGetArrayCount(o.value.array, nullptr));
      c.option0 = CMGetArrayElementAt(o.value.array, 0, nullptr).value.uint16;
    }
    CMPIData b = CMGetArg(in, "BlockSize", nullptr);
    c.block_type = b.type;
    c.block_size = b.value.uint16;
    calls.push_back(c);

    if (broker_error) {
      *rc = testbroker::status_message(CMPI_RC_ERR_FAILED, "connection refused");
      return CMPIData{CMPI_null, CMPI_nullValue, {}};
    }
    std::string name = c.source.substr(c.source.rfind('/') + 1);
    switch (dest) {
      case Dest::kString: {
        std::string uri = "file:///var/tmp/filestore/" + name;
        CMAddArg(out, "DestinationURI", uri.c_str(), CMPI_chars);
        break;
      }
      case Dest::kTooLong: {
        std::string uri = "file:///var/tmp/filestore/" + std::string(200, 'x');
        CMAddArg(out, "DestinationURI", uri.c_str(), CMPI_chars);
        break;
      }
      case Dest::kNotString: {
        CMPIUint32 v = 7;
        CMAddArg(out, "DestinationURI", &v, CMPI_uint32);
        break;
      }
      case Dest::kMissing:
        break;
    }
    ret_data.value.uint32 = ret;
    return ret_data;
  }
};

// Each test's objects live in a call arena, as on a broker thread.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NUV_VMWarePackageInstallationProvider_Create_MethodMI(testbroker::broker(), nullptr, nullptr);
    arena_ = native_arena_begin();
    is_async_install = 0;
    initPkgInstall("tftp://10.0.0.1/pkgs/a.xml|tftp://10.0.0.1/pkgs/b.xml");
    drav::transfer_reset();
    service_.install();
  }
  void TearDown() override {
    testbroker::set_invoke_hook(nullptr);
    native_arena_end(arena_);
  }
  std::string status(int idx) { return drav::run().pkgInstance[idx].InstallStatus; }

  void* arena_ = nullptr;
  Service service_;
};

TEST_F(TransferTest, AsksTheServiceWithTheDocumentedArguments) {
  ASSERT_TRUE(GetFileFromLocalOrTFTP("tftp://10.0.0.1/pkgs/a.xml", 0, nullptr));
  filelocation = drav::kLocationSftp;
  ASSERT_TRUE(GetFileFromLocalOrTFTP("sftp://10.0.0.1/pkgs/b.xml", 1, nullptr));
  deleteTransferedFile("file:///var/tmp/filestore/a.xml", nullptr);

  ASSERT_EQ(service_.calls.size(), 3u);
  const Call& t = service_.calls[0];
  EXPECT_EQ(t.ns, "nuv/cimv2");
  EXPECT_EQ(t.cls, "NUV_FileTransferService");
  EXPECT_EQ(t.method, "TransferViaTFTP");
  EXPECT_EQ(t.source, "tftp://10.0.0.1/pkgs/a.xml");
  EXPECT_EQ(t.options_type, CMPI_uint16A);
  EXPECT_EQ(t.options_count, 1);
  EXPECT_EQ(t.option0, 0);
  EXPECT_EQ(t.block_type, CMPI_uint16);
  EXPECT_EQ(t.block_size, 2048);
  EXPECT_EQ(service_.calls[1].method, "TransferViaURL");
  EXPECT_EQ(service_.calls[1].source, "sftp://10.0.0.1/pkgs/b.xml");
  EXPECT_EQ(service_.calls[2].method, "DeleteTransferredFile");
  EXPECT_EQ(service_.calls[2].file, "file:///var/tmp/filestore/a.xml");

  EXPECT_STREQ(drav::run().pkgInstance[0].LocalFilePath, "file:///var/tmp/filestore/a.xml");
  EXPECT_STREQ(drav::landed_file(0), "file:///var/tmp/filestore/a.xml");
  EXPECT_EQ(status(0), "a: 10: Package download completed with no error.");
}

// The debug log of one fetch, piece by piece: the URI runs on into the return code.
TEST_F(TransferTest, LogsTheFetchInItsPieces) {
  std::remove(drav::kDebugLogFile);
  ASSERT_TRUE(GetFileFromLocalOrTFTP("tftp://10.0.0.1/pkgs/a.xml", 0, nullptr));
  std::ostringstream log;
  log << std::ifstream(drav::kDebugLogFile).rdbuf();
  EXPECT_NE(log.str().find("Enter GetFileFromLocalOrTFTP.\ntftp://10.0.0.1/pkgs/a.xml\n"
                           "Enter downloadFileViaTFTP.\nDownloading... \n"
                           "tftp://10.0.0.1/pkgs/a.xmlretCode: 0\n"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("DestinationPath is  file:///var/tmp/filestore/a.xml\n"
                           "Complete downloadFileViaTFTP.\n"),
            std::string::npos)
      << log.str();
}

TEST_F(TransferTest, EveryReturnValue) {
  struct Case {
    CMPIUint32 ret;
    bool result;
    const char* sftp_status;
    const char* tftp_status;
  } cases[] = {
      {0, 1, "a: 10: Package download completed with no error.",
       "a: 10: Package download completed with no error."},
      {1, 0, "a: 11: Package download failed.", "a: 11: Package download failed."},
      {2, 0, "a: 12: TFTP file transfer timeout.", "a: 12: TFTP file transfer timeout."},
      {3, 0, "a: 13: Invalid input parameter in SFTP file transfer.",
       "a: 13: Invalid input parameter in TFTP file transfer."},
      {4, 0, "a: 14: Not enough space on VMWare ESXi storage.",
       "a: 14: Not enough space on VMWare ESXi storage."},
      {5, 1, "a: 15: Asynchronous SFTP transfer", "a: 15: Asynchronous TFTP transfer"},
      {6, 0, "a: 17: Unknown Error when package downloading",
       "a: 17: Unknown Error when package downloading"},
      {4096, 0, "a: 17: Unknown Error when package downloading",
       "a: 17: Unknown Error when package downloading"},
  };
  for (const Case& c : cases) {
    for (bool sftp : {true, false}) {
      SCOPED_TRACE(std::to_string(c.ret) + (sftp ? " sftp" : " tftp"));
      drav::run().pkgInstance[0].OrderFlag = 300;
      service_.ret = c.ret;
      bool got = sftp ? downloadFileViaSFTP("sftp://h/pkgs/a.xml", 0, nullptr)
                      : downloadFileViaTFTP("tftp://h/pkgs/a.xml", 0, nullptr);
      EXPECT_EQ(got, c.result);
      EXPECT_EQ(status(0), sftp ? c.sftp_status : c.tftp_status);
      EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, c.result ? 300 : 1000);
      // The destination is recorded in every case; only a success makes it the service's
      // file to remove later.
      EXPECT_STREQ(drav::run().pkgInstance[0].LocalFilePath, "file:///var/tmp/filestore/a.xml");
      EXPECT_EQ(drav::landed_file(0) != nullptr, c.result);
    }
  }
}

TEST_F(TransferTest, FirstFailureKeepsItsStatus) {
  struct Case {
    const char* name;
    bool broker_error;
    CMPIUint32 ret;
    Dest dest;
    const char* status;
  } cases[] = {
      {"broker error", true, 0, Dest::kMissing,
       "a: 16: Package download error message: connection refused"},
      {"failing return, no destination", false, 1, Dest::kMissing,
       "a: 11: Package download failed."},
      {"failing return, bad destination", false, 3, Dest::kNotString,
       "a: 13: Invalid input parameter in TFTP file transfer."},
      {"success, no destination", false, 0, Dest::kMissing,
       "a: 18: Invalid Destination URI from TFTP file transfer"},
      {"success, not a string", false, 0, Dest::kNotString,
       "a: 18: Invalid Destination URI from TFTP file transfer"},
      {"asynchronous, no destination", false, 5, Dest::kMissing,
       "a: 18: Invalid Destination URI from TFTP file transfer"},
      {"success, destination does not fit", false, 0, Dest::kTooLong,
       "a: 18: Invalid Destination URI from TFTP file transfer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::copy_field(drav::run().pkgInstance[0].LocalFilePath, "file:///earlier");
    drav::run().pkgInstance[0].OrderFlag = 300;
    service_.broker_error = c.broker_error;
    service_.ret = c.ret;
    service_.dest = c.dest;
    EXPECT_FALSE(downloadFileViaTFTP("tftp://h/pkgs/a.xml", 0, nullptr));
    EXPECT_EQ(status(0), c.status);
    EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, 1000);
    EXPECT_STREQ(drav::run().pkgInstance[0].LocalFilePath, "");
    EXPECT_EQ(drav::landed_file(0), nullptr);
  }
}

TEST_F(TransferTest, ServiceNotRegistered) {
  testbroker::set_invoke_hook(nullptr);
  EXPECT_FALSE(downloadFileViaSFTP("sftp://h/pkgs/b.xml", 1, nullptr));
  EXPECT_EQ(status(1), "b: 16: Package download error message: No provider for this class");
  EXPECT_EQ(drav::run().pkgInstance[1].OrderFlag, 1000);
  // A deletion that cannot reach the service is only logged.
  deleteTransferedFile("file:///var/tmp/filestore/b.xml", nullptr);
}

TEST_F(TransferTest, SchemeOfTheFirstDescriptorDecides) {
  // file: used where it is, nothing asked of the service.
  filelocation = drav::kLocationFile;
  EXPECT_TRUE(GetFileFromLocalOrTFTP("file:///a/b.xml", 1, nullptr));
  EXPECT_STREQ(drav::run().pkgInstance[1].LocalFilePath, "file:///a/b.xml");
  EXPECT_EQ(drav::landed_file(1), nullptr);

  // ftp: record 0 goes to the hypervisor's installer, whichever record asked.
  filelocation = drav::kLocationFtp;
  EXPECT_FALSE(GetFileFromLocalOrTFTP("ftp://h/b.xml", 1, nullptr));
  EXPECT_STREQ(drav::run().pkgInstance[0].category, "Embedded Hypervisor");
  EXPECT_STREQ(drav::run().pkgInstance[0].Name, "VMware");
  EXPECT_STREQ(drav::run().pkgInstance[1].category, "");

  // Another scheme: nothing fetched, and the run goes on to the descriptor reader.
  filelocation = drav::kLocationOther;
  EXPECT_TRUE(GetFileFromLocalOrTFTP("http://h/b.xml", 1, nullptr));
  EXPECT_TRUE(service_.calls.empty());

  // A tftp request's file: URIs are fetched by TFTP as well.
  initPkgInstall("tftp://h/pkgs/a.xml|file:///pkgs/b.xml");
  EXPECT_TRUE(GetFileFromLocalOrTFTP(drav::run().pkgInstance[1].PkgXMLURI, 1, nullptr));
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].method, "TransferViaTFTP");
  EXPECT_EQ(service_.calls[0].source, "file:///pkgs/b.xml");
}

TEST_F(TransferTest, NoBrokerObjectsNoCall) {
  const CMPIBroker* saved = NUV_VMWarePackageInstallationBroker;
  NUV_VMWarePackageInstallationBroker = nullptr;
  EXPECT_FALSE(downloadFileViaSFTP("sftp://h/pkgs/a.xml", 0, nullptr));
  EXPECT_EQ(status(0), "a: 16: Package download error message: Create CMPIObjectPath failed.");
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, 1000);
  deleteTransferedFile("file:///var/tmp/filestore/a.xml", nullptr);
  NUV_VMWarePackageInstallationBroker = saved;
  EXPECT_TRUE(service_.calls.empty());
}

}  // namespace
