// The Brocade FC adapter ("root/brocade"): inventory of physical packages and their port
// controllers, one InstallFromURI per payload and port; the first failing payload ends
// the package.
#pragma once

struct _CMPIContext;

extern "C" {

int installBrocadePkg(int pkgIdx, const struct _CMPIContext* ctx);
void getBrocadeDFNDeviceIDArray(int pkgIdx, const struct _CMPIContext* ctx);

}  // extern "C"
