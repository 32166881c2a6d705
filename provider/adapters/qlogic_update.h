// The QLogic FC adapter ("qlogic/cimv2"): inventory of FC ports, one InstallFromURI per
// payload and port controller; the first payload that installs ends the package.
#pragma once

struct _CMPIContext;

extern "C" {

int installQlgPkg(int pkgIdx, const struct _CMPIContext* ctx);
void getQlgDFNDeviceIDArray(int pkgIdx, const struct _CMPIContext* ctx);

}  // extern "C"
