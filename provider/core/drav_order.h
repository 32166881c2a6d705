// Installation order of a request: prerequisites first, then by OrderFlag, into PkgSeq.
#pragma once

extern "C" {

// Works on pkgInstance, pkgnum and PkgSeq once every descriptor has been read.
void OrderPkgInstallation(void);

}  // extern "C"
