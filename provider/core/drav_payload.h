// The payload list ("payload.xml" of an extracted update): which payload files apply to
// which of the devices an adapter found, in their installation order.
#pragma once

extern "C" {

// Matches the record's DFNDeviceIDArray against the payload list and fills
// PayloadDeviceIDArray/PayloadDeviceIDCount. 1 when the list was read to its end, 0 on
// failure (list missing, a payload line without a usable file name).
int parsePayloadDeviceIDArray(int pkgIdx);

}  // extern "C"
