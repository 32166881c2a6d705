#include "cim_status.h"

#include "cmpi_native.h"
#include "cmpift.h"

void set_status(CMPIStatus* rc, int code, const char* msg) {
  if (!rc) return;
  if (rc->msg) rc->msg->ft->release(rc->msg);
  rc->rc = static_cast<CMPIrc>(code);
  rc->msg = native_new_CMPIString(msg, nullptr);
}
