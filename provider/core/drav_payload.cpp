// The payload list scanner and the matching of payloads to devices.
#include "drav_payload.h"

#include "drav_status.h"

extern "C" {

int parsePayloadDeviceIDArray(int) { return 0; }

}  // extern "C"
