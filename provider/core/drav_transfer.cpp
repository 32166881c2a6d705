// Package transfer through the file transfer service on the same broker.
#include "drav_transfer.h"

#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "cmpi_owned.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"

namespace {

using cmpi::Owned;

// Gives the message text as a pointer into the status's own string, not a copy, so it must be used
// while that message is alive. A missing message or text becomes "", because callers append the
// result to a std::string or print it with "%s", and neither may get null.
const char* status_text(const CMPIStatus& st) {
  if (!st.msg) return "";
  const char* s = CMGetCharsPtr(st.msg, nullptr);
  return s ? s : "";
}

// The texts that differ between the two transfer kinds.
struct Kind {
  // Sent to the broker as the method to invoke, whereas function only appears in the debug log.
  const char* method;
  const char* function;
  const char* no_path_log;
  const char* invalid_input;
  const char* asynchronous;
  const char* invalid_destination;
};

// The initialisers are matched to the members by position and are all strings, so a swapped pair
// would still compile.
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
      // Both kinds report this same text, so an SFTP timeout reads as TFTP too.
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
    // Also takes the -1 that download substitutes for an answer that is not an integer.
    default:
      update_Pkg_Install_status(pkgIdx, drav::Status::download_unknown_error,
                                "Unknown Error when package downloading");
      return false;
  }
}

// Succeeds only when the call, its return value and the returned destination are all good; then
// landed and LocalFilePath hold the same path. Once the index is accepted, every failure reports a
// status and sets OrderFlag to kOrderSkip, while success leaves OrderFlag alone.
bool download(const Kind& k, const char* uri_arg, int pkgIdx, const CMPIContext* ctx) {
  drav::debugf("Enter %s.\n", k.function);
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return false;
  const char* uri = uri_arg ? uri_arg : "";
  PkgRecord& rec = *found;
  // Cleared before anything can fail, so landed_file never answers with the path of an earlier
  // transfer.
  drav::run().landed[pkgIdx][0] = '\0';
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;

  // A null broker ends up as an empty op, so the one test below covers both cases and mb is
  // non-null after it.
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
    // For CMPI_chars the character pointer itself is the value; the other types here are passed by
    // the address of a variable of exactly the declared type.
    CMAddArg(in.get(), "SourceURI", uri, CMPI_chars);
    if (options) {
      CMPIUint16 none = 0;
      CMSetArrayElementAt(options.get(), 0, &none, CMPI_uint16);
      // An array argument is passed as the address of the array pointer, which needs a named
      // variable to point at.
      CMPIArray* opts = options.get();
      CMAddArg(in.get(), "TransferOptions", &opts, CMPI_uint16A);
    }
    CMPIUint16 block_size = 2048;
    CMAddArg(in.get(), "BlockSize", &block_size, CMPI_uint16);
  }

  debug("Downloading... \n");
  debug(uri);
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData ret = CBInvokeMethod(mb, ctx, op.get(), k.method, in.get(), out.get(), &rc);
  // An answer that is not an integer counts as an unknown return value.
  long long value = cmpi::integer_value(ret).value_or(-1);
  drav::debugf("retCode: %lld\n", value);

  // The first failure's status is the one the package keeps.
  bool ok;
  // When the call itself failed, the return value means nothing and is only logged; the broker's
  // text becomes the package's status.
  if (rc.rc != CMPI_RC_OK) {
    update_Pkg_Install_status(
        pkgIdx, drav::Status::download_error,
        (std::string("Package download error message: ") + status_text(rc)).c_str());
    ok = false;
  } else {
    ok = report_return_value(k, pkgIdx, value);
  }

  // Emptied first, so a missing or overlong destination leaves no stale path. After a failed
  // transfer the field may still hold a destination, but landed stays empty.
  rec.LocalFilePath[0] = '\0';
  bool has_destination = false;
  if (out) {
    CMPIStatus grc = {CMPI_RC_OK, nullptr};
    CMPIData d = CMGetArg(out.get(), "DestinationURI", &grc);
    // Stays null unless the argument is a non-null string; the type is tested before the value
    // union is read. With a 200-byte field, 199 characters still fit and 200 are refused.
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
  // Tested only while ok holds: a return value of 1 without a destination keeps code 11 and is not
  // overwritten by 18.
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

// The pointer leads into the run's table, so its text changes once the entry is cleared or a new
// transfer begins.
const char* landed_file(int pkgIdx) {
  // The range check has to come first, since it guards the indexing after it.
  if (!package(pkgIdx) || run().landed[pkgIdx][0] == '\0') return nullptr;
  return run().landed[pkgIdx];
}

// Drops only the recorded name; the file stays where it is.
void forget_landed(int pkgIdx) {
  if (package(pkgIdx)) run().landed[pkgIdx][0] = '\0';
}

void transfer_reset() { std::memset(run().landed, 0, sizeof run().landed); }

}  // namespace drav

// Dispatches on filelocation. True means the request can go on, not that a file was fetched: the
// local and default cases transfer nothing.
bool GetFileFromLocalOrTFTP(const char* uri_arg, int pkgIdx, const CMPIContext* ctx) {
  const char* uri = uri_arg ? uri_arg : "";
  debug("Enter GetFileFromLocalOrTFTP.\n");
  drav::debugf("%s\n", uri);
  PkgRecord* rec = drav::package(pkgIdx);
  if (!rec) return false;
  // A local file therefore has no landed entry, which keeps it distinct from files the transfer
  // service delivered.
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

// The outcome goes to the debug log only. The package's status and its landed entry are untouched;
// forget_landed clears the latter.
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
  if (in) CMAddArg(in.get(), "FileURI", uri, CMPI_chars);
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CBInvokeMethod(mb, ctx, op.get(), "DeleteTransferredFile", in.get(), out.get(), &rc);
  if (rc.rc != CMPI_RC_OK) {
    debug("deleteTransferedFile failed.\n");
    drav::debugf("Error message:%s\n", status_text(rc));
  } else {
    debug("Complete deleteTransferedFile.\n");
  }
}
