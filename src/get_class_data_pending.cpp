// Until the controller inventory queries land, orvmirror's worker finds no controller:
// the version query opens no client and leaves the version empty, so the worker ends in
// "check" exactly as it does for an unreachable controller.
#include "get_class_data.h"

int get_orv_fw_version(const char*, const char*, char*, int, CMPIStatus* rc) {
  if (rc) rc->rc = CMPI_RC_ERR_FAILED;
  return -1;
}

int get_orv_schema(const char*, const char*, CMPIStatus* rc) {
  if (rc) rc->rc = CMPI_RC_ERR_FAILED;
  return -1;
}
