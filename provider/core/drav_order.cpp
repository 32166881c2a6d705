// Installation ordering of a request's packages.
#include "drav_order.h"

#include "drav_status.h"

extern "C" {

void OrderPkgInstallation(void) {
  for (int m = 0; m < pkgnum && m < drav::kMaxPkgs; ++m) PkgSeq[m] = m;
}

}  // extern "C"
