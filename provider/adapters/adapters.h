// Install entries of the vendor adapter units, one per device family. Each takes the
// package's index in pkgInstance and the worker's broker context, reports progress only
// through update_Pkg_Install_status, and returns 0 on success, non-zero on failure.
//
// The units: esw_update (controller firmware), facade_update (LSI and Broadcom),
// vmware_esxi_update (hypervisor bundles), emulex_update (FC and CNA), qlogic_update,
// brocade_update, and common_update with the flow the inventory adapters share.
#pragma once

struct _CMPIContext;

extern "C" {

int installESWPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installLSIPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installBroadcomPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installVMPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installElxFCPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installElxCNAPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installQlgPkg(int pkgIdx, const struct _CMPIContext* ctx);
int installBrocadePkg(int pkgIdx, const struct _CMPIContext* ctx);

}  // extern "C"
