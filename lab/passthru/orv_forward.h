// What the lab's pass-through provider forwards to the controller's own CIM-XML service:
// the firmware update service's method calls and the enumeration of its jobs.
//
// Settings file "/etc/cim/lab/passthru.conf", section [orv]:
//   url = http://169.254.95.118:5988    the controller's CIM-XML service
//   user = NAME, password_file = PATH   its login (the file holds the password alone)
//   ca_file = PATH                      trust anchor for an https url
//   namespace = root/cimv2              the controller's namespace for the broker's
//                                       "nuv/cimv2"
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

namespace passthru {

// Where the provider records every call it gets (tests read it).
inline constexpr const char kRecordFile[] = "/tmp/orvpassthru.calls";

// True for a class whose calls go to the controller.
bool forwarded_class(const CMPIObjectPath* ref);

// The method call on the controller; the return value goes to rslt.
CMPIStatus forward_method(const CMPIBroker* b, const CMPIResult* rslt, const CMPIObjectPath* ref,
                          const char* method, const CMPIArgs* in);

// The enumeration on the controller; instances (or names) in ref's namespace go to rslt.
CMPIStatus forward_enum(const CMPIBroker* b, const CMPIResult* rslt, const CMPIObjectPath* ref,
                        bool names);

}  // namespace passthru
