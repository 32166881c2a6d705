// Package transfer: bringing a descriptor or payload named by a URI onto the host through
// the file transfer service, and asking that service to remove what it landed.
#pragma once

struct _CMPIContext;

namespace drav {

// The file transfer service and its methods (the peer must match these names).
inline constexpr const char kTransferNameSpace[] = "nuv/cimv2";
inline constexpr const char kTransferClass[] = "NUV_FileTransferService";

// The file that the transfer service landed last for the package, as the service named
// it, or null when there is none (the caller's own "file://" files, a failed transfer, or
// one already removed). Only such a file is the service's to remove.
const char* landed_file(int pkgIdx);
// The landed file has been asked for removal.
void forget_landed(int pkgIdx);

// Forgets what was landed for every record (a new request starts).
void transfer_reset();

}  // namespace drav

// True when the caller goes on to the file at the package's LocalFilePath. The scheme
// comes from filelocation (the request's first descriptor URI), not from the URI passed.
// A scheme this provider does not fetch fetches nothing and still answers true: the
// descriptor reader then finds nothing to open and reports the package (12).
bool GetFileFromLocalOrTFTP(const char* uri, int pkgIdx, const struct _CMPIContext* ctx);
// True when the file landed, false on failure (reported, OrderFlag 1000).
bool downloadFileViaSFTP(const char* uri, int pkgIdx, const struct _CMPIContext* ctx);
bool downloadFileViaTFTP(const char* uri, int pkgIdx, const struct _CMPIContext* ctx);
void deleteTransferedFile(const char* fileUri, const struct _CMPIContext* ctx);
