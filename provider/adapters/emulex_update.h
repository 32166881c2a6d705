// The Emulex adapters ("root/emulex"): CNA ports (ELXUCNA_) and FC ports (ELXHBA_). Both
// install one payload per port and stop at the first failing payload.
#pragma once

struct _CMPIContext;

extern "C" {

int installElxCNAPkg(int pkgIdx, const struct _CMPIContext* ctx);
void get_elxcna_dfn_devid(int pkgIdx, const struct _CMPIContext* ctx);

int installElxFCPkg(int pkgIdx, const struct _CMPIContext* ctx);
void get_elxfc_dfn_devid(int pkgIdx, const struct _CMPIContext* ctx);

}  // extern "C"
