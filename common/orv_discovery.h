// Finding the controller over SLP on the host's USB network link.
//
// The controller answers the service type "management-hardware.NUV:orvunit" (first
// generation) or "management-hardware.NUV:orvunit2" (second generation) with a service
// URL that ends in its "169.254" address, and carries its CIM-XML ports in the
// attributes "cimxml-port-https" / "cimxml-port-http" (first form) or "cimxml-https" /
// "cimxml-http" (second form).
#pragma once

#include "slp.h"

// The CIM-XML ports found over SLP; each a NUL-terminated text.
struct port_schema {
  char http_port[20];
  char https_port[20];
};

extern "C" {

// Finds the controller's address and ports from the local interface that has bind_addr
// ("169.254.95.101" when null). addr is set to "" at entry; on success it holds the
// address and the ports found are copied into http_port / https_port (each may be null;
// port_size is the size of each). Every copy is bounded by its buffer's size and always
// terminated. Returns 0 when an address and at least one port were found, -1 otherwise
// (the port buffers are then left untouched).
int util_init_slp_discovery(const char* bind_addr, char* addr, int addr_size, char* http_port,
                            int port_size, char* https_port);

// Finds only the controller's address, from the local interface that has bind_addr.
// Returns 0 when an address was found, -1 otherwise.
int util_orv_addr_slp_discovery(const char* bind_addr, char* addr, int addr_size);

// SLP callbacks of the discovery; each always answers SLP_TRUE. The cookie of
// util_slp_srv_callback is the 100-byte URL buffer, that of the attribute callbacks a
// port_schema. util_attr_callback reads the first attribute form, util_attr_callback_2
// the second.
SLPBoolean util_slp_srv_callback(SLPHandle hslp, const char* srvurl, unsigned short lifetime,
                                 SLPError errcode, void* cookie);
SLPBoolean util_attr_callback(SLPHandle hslp, const char* attrlist, SLPError errcode, void* cookie);
SLPBoolean util_attr_callback_2(SLPHandle hslp, const char* attrlist, SLPError errcode,
                                void* cookie);

}  // extern "C"
