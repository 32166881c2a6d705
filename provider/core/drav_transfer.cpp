// Package transfer through the file transfer service on the same broker.
#include "drav_transfer.h"

#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"

namespace {

// A broker object made on this thread, released on this thread when it goes out of scope.
template <typename T>
struct Owned {
  T* p;
  explicit Owned(T* obj) : p(obj) {}
  ~Owned() {
    if (p) CMRelease(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  explicit operator bool() const { return p != nullptr; }
};

const char* status_text(const CMPIStatus& st) {
  if (!st.msg) return "";
  const char* s = CMGetCharsPtr(st.msg, nullptr);
  return s ? s : "";
}

// The integer a method answered, whatever integer type the service used; -1 when the
// answer is not an integer (it then counts as an unknown return value).
long long return_value(const CMPIData& d) {
  if (d.state & CMPI_nullValue) return -1;
  switch (d.type) {
    case CMPI_uint8:
      return d.value.uint8;
    case CMPI_uint16:
      return d.value.uint16;
    case CMPI_uint32:
      return d.value.uint32;
    case CMPI_uint64:
      return static_cast<long long>(d.value.uint64);
    case CMPI_sint8:
      return d.value.sint8;
    case CMPI_sint16:
      return d.value.sint16;
    case CMPI_sint32:
      return d.value.sint32;
    case CMPI_sint64:
      return d.value.sint64;
    default:
      return -1;
  }
}

// The texts that differ between the two transfer kinds.
struct Kind {
  const char* method;
  const char* function;
  const char* no_path_log;
  const char* invalid_input;
  const char* asynchronous;
  const char* invalid_destination;
};

const Kind kSftp = {
    "TransferViaURL",
    "downloadFileViaSFTP",
    "fail to get object path from nuv/cimv2:NUV_FileTransferService .\n",
    "Invalid input parameter in SFTP file transfer.",
    "Asynchronous SFTP transfer",
    "Invalid Destination URI from SFTP file transfer",
};

const Kind kTftp = {
    "TransferViaTFTP",
    "downloadFileViaTFTP",
    "fail to get object path from nuv/cimv2:NUV_FileTransferService.\n",
    "Invalid input parameter in TFTP file transfer.",
    "Asynchronous TFTP transfer",
    "Invalid Destination URI from TFTP file transfer",
};

// Reports the service's return value; true when the transfer counts as a success.
bool report_return_value(const Kind& k, int pkgIdx, long long value) {
  switch (value) {
    case 0:
      update_Pkg_Install_status(pkgIdx, drav::Status::downloaded,
                                "Package download completed with no error.");
      return true;
    case 1:
      update_Pkg_Install_status(pkgIdx, drav::Status::download_failed, "Package download failed.");
      return false;
    case 2:
      update_Pkg_Install_status(pkgIdx, drav::Status::transfer_timeout,
                                "TFTP file transfer timeout.");
      return false;
    case 3:
      update_Pkg_Install_status(pkgIdx, drav::Status::transfer_bad_input, k.invalid_input);
      return false;
    case 4:
      update_Pkg_Install_status(pkgIdx, drav::Status::no_space,
                                "Not enough space on VMWare ESXi storage.");
      return false;
    case 5:
      // The transfer goes on in the background; its destination is used at once.
      update_Pkg_Install_status(pkgIdx, drav::Status::transfer_in_background, k.asynchronous);
      return true;
    default:
      update_Pkg_Install_status(pkgIdx, drav::Status::download_unknown_error,
                                "Unknown Error when package downloading");
      return false;
  }
}

bool download(const Kind& k, const char* uri_arg, int pkgIdx, const CMPIContext* ctx) {
  drav::debugf("Enter %s.\n", k.function);
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return false;
  const char* uri = uri_arg ? uri_arg : "";
  PkgRecord& rec = *found;
  drav::run().landed[pkgIdx][0] = '\0';
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;

  Owned<CMPIObjectPath> op(
      mb ? CMNewObjectPath(mb, drav::kTransferNameSpace, drav::kTransferClass, nullptr) : nullptr);
  if (!op) {
    debug(k.no_path_log);
    update_Pkg_Install_status(pkgIdx, drav::Status::download_error,
                              "Package download error message: Create CMPIObjectPath failed.");
    rec.OrderFlag = drav::kOrderSkip;
    return false;
  }

  Owned<CMPIArgs> in(CMNewArgs(mb, nullptr));
  Owned<CMPIArgs> out(CMNewArgs(mb, nullptr));
  Owned<CMPIArray> options(CMNewArray(mb, 1, CMPI_uint16, nullptr));
  if (in) {
    CMAddArg(in.p, "SourceURI", uri, CMPI_chars);
    if (options) {
      CMPIUint16 none = 0;
      CMSetArrayElementAt(options.p, 0, &none, CMPI_uint16);
      CMAddArg(in.p, "TransferOptions", &options.p, CMPI_uint16A);
    }
    CMPIUint16 block_size = 2048;
    CMAddArg(in.p, "BlockSize", &block_size, CMPI_uint16);
  }

  debug("Downloading... \n");
  debug(uri);
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData ret = CBInvokeMethod(mb, ctx, op.p, k.method, in.p, out.p, &rc);
  long long value = return_value(ret);
  drav::debugf("retCode: %lld\n", value);

  // The first failure's status is the one the package keeps.
  bool ok;
  if (rc.rc != CMPI_RC_OK) {
    update_Pkg_Install_status(
        pkgIdx, drav::Status::download_error,
        (std::string("Package download error message: ") + status_text(rc)).c_str());
    ok = false;
  } else {
    ok = report_return_value(k, pkgIdx, value);
  }

  rec.LocalFilePath[0] = '\0';
  bool has_destination = false;
  if (out) {
    CMPIStatus grc = {CMPI_RC_OK, nullptr};
    CMPIData d = CMGetArg(out.p, "DestinationURI", &grc);
    const char* dest = nullptr;
    if (grc.rc == CMPI_RC_OK && d.type == CMPI_string && !(d.state & CMPI_nullValue) &&
        d.value.string)
      dest = CMGetCharsPtr(d.value.string, nullptr);
    // A destination cut to fit the field would name another file: it counts as invalid.
    if (dest && std::strlen(dest) < sizeof rec.LocalFilePath) {
      drav::debugf("DestinationPath is  %s\n", dest);
      orv::copy_field(rec.LocalFilePath, dest);
      has_destination = rec.LocalFilePath[0] != '\0';
    }
  }
  if (ok && !has_destination) {
    update_Pkg_Install_status(pkgIdx, drav::Status::bad_destination, k.invalid_destination);
    ok = false;
  }
  if (ok)
    orv::copy_field(drav::run().landed[pkgIdx], rec.LocalFilePath);
  else
    rec.OrderFlag = drav::kOrderSkip;

  drav::debugf("Complete %s.\n", k.function);
  return ok;
}

}  // namespace

namespace drav {

const char* landed_file(int pkgIdx) {
  if (!package(pkgIdx) || run().landed[pkgIdx][0] == '\0') return nullptr;
  return run().landed[pkgIdx];
}

void forget_landed(int pkgIdx) {
  if (package(pkgIdx)) run().landed[pkgIdx][0] = '\0';
}

void transfer_reset() { std::memset(run().landed, 0, sizeof run().landed); }

}  // namespace drav

bool GetFileFromLocalOrTFTP(const char* uri_arg, int pkgIdx, const CMPIContext* ctx) {
  const char* uri = uri_arg ? uri_arg : "";
  debug("Enter GetFileFromLocalOrTFTP.\n");
  drav::debugf("%s\n", uri);
  PkgRecord* rec = drav::package(pkgIdx);
  if (!rec) return false;
  drav::run().landed[pkgIdx][0] = '\0';
  switch (filelocation) {
    case drav::kLocationFile:
      orv::copy_field(rec->LocalFilePath, uri);
      return true;
    case drav::kLocationTftp:
      return downloadFileViaTFTP(uri, pkgIdx, ctx);
    case drav::kLocationSftp:
      debug("Enter FileLocationSFTP\n");
      return downloadFileViaSFTP(uri, pkgIdx, ctx);
    case drav::kLocationFtp:
      // The hypervisor's own installer fetches the bundle: nothing is fetched here.
      orv::copy_field(drav::run().pkgInstance[0].category, "Embedded Hypervisor");
      orv::copy_field(drav::run().pkgInstance[0].Name, "VMware");
      return false;
    default:
      // Nothing is fetched; the descriptor reader reports the package.
      return true;
  }
}

bool downloadFileViaSFTP(const char* uri, int pkgIdx, const CMPIContext* ctx) {
  return download(kSftp, uri, pkgIdx, ctx);
}

bool downloadFileViaTFTP(const char* uri, int pkgIdx, const CMPIContext* ctx) {
  return download(kTftp, uri, pkgIdx, ctx);
}

void deleteTransferedFile(const char* fileUri, const CMPIContext* ctx) {
  const char* uri = fileUri ? fileUri : "";
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  Owned<CMPIObjectPath> op(
      mb ? CMNewObjectPath(mb, drav::kTransferNameSpace, drav::kTransferClass, nullptr) : nullptr);
  if (!op) {
    debug("Can't create deleteTransferedFile object.\n");
    return;
  }
  drav::debugf("Delete file %s\n", uri);
  Owned<CMPIArgs> in(CMNewArgs(mb, nullptr));
  Owned<CMPIArgs> out(CMNewArgs(mb, nullptr));
  if (in) CMAddArg(in.p, "FileURI", uri, CMPI_chars);
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CBInvokeMethod(mb, ctx, op.p, "DeleteTransferredFile", in.p, out.p, &rc);
  if (rc.rc != CMPI_RC_OK) {
    debug("deleteTransferedFile failed.\n");
    drav::debugf("Error message:%s\n", status_text(rc));
  } else {
    debug("Complete deleteTransferedFile.\n");
  }
}
