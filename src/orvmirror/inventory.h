// What orvmirror asks the controller: firmware version, namespaces and class names over
// the CIM client library, and each class's definition over our own CIM-XML GetClass
// request (getclass_client.h), handed to the MOF conversion.
//
// Every operation takes the host link address ("169.254.95.101") and the primary node's
// IPMI device path; both go unchanged to util_cmciConnect and get_class. Messages go to
// the diagnostic log.
#pragma once

#include <cstddef>

#include "cmpidt.h"

namespace orv {

// Classes mirrored while "/tmp/CERT_FLAG" is set (a regular file of root's); the empty fifth entry
// ends the table.
inline constexpr int kFilterEntries = 5;
inline constexpr int kFilterNameLen = 30;
extern const char kFilterClasses[kFilterEntries][kFilterNameLen];

inline constexpr const char kCertFlagFile[] = "/tmp/CERT_FLAG";
inline constexpr std::size_t kNamespaceListMax = 99;  // characters of the namespace list
inline constexpr std::size_t kNamespaceNameMax = 49;  // characters of one walked name

}  // namespace orv

// Writes the controller's firmware version into orv_fw_version (at most len characters).
// Returns -1 when no client could be opened, else 0; the buffer stays as the caller left
// it when no version was found. rc holds what the last library call left in it.
int get_orv_fw_version(const char* ip, const char* ipmi_dev_path, char* orv_fw_version, int len,
                       CMPIStatus* rc);

// The namespaces of the controller as "ns1;ns2;", newly allocated (caller frees), or null.
char* get_name_space(const char* ip, const char* ipmi_dev_path, CMPIStatus* rc);

// 1 when cn is exactly one of the restricted class names, else 0.
int filter(const char* cn);

// Mirror the classes of ns: all of them, or only the restricted set. -1 when no client
// could be opened, else 0.
int get_class_schema(const char* ip, const char* ipmi_dev_path, const char* ns, CMPIStatus* rc);
int get_class_schema_new(const char* ip, const char* ipmi_dev_path, const char* ns, CMPIStatus* rc);

// Mirrors every namespace. -1 when the namespace list could not be obtained, else 0; the
// outcome of the class work is in rc.
int get_orv_schema(const char* ip, const char* ipmi_dev_path, CMPIStatus* rc);
