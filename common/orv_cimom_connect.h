// The CIM client connection to the controller behind one of the host's USB links.
//
// util_cmciConnect finds the controller's address, a working scheme and port and the
// login account, probes them with a small CIM request (check_schema), remembers what
// worked for less than two minutes per link (slot), and returns a new client. The
// account is kept in memory only; it is never logged or written. With a trust anchor
// (orv_ca_file) a client is made for verified HTTPS only (controller_select.h).
#pragma once

#include <ctime>

#include "cmci.h"
#include "orv_links.h"

// One cached connection; fields in this order and of these widths.
struct orv_conn_info {
  char orv_userid[9];
  char orv_password[9];
  char orv_addr[20];
  char orv_port[20];
  char schema[20];
  int is_inited;   // 1 when the last fresh connection produced a client
  int time_stamp;  // seconds since the epoch of the last fresh connection that did
};

extern "C" {

extern orv_conn_info orv_conn_data[4];

// 0 when an instance enumeration of CIM_SoftwareIdentity in root/cimv2 at ip:port over
// schema ("https"/"http") with the account answers OK, 1 otherwise.
int check_schema(const char* ip, const char* userid, const char* password, const char* port,
                 const char* schema);

// A new client for the controller of the link whose host side is bind_addr, or null.
// rc is filled by the client library; it is left untouched when bind_addr is not one of
// the four int_bind addresses. The caller releases the client.
CMCIClient* util_cmciConnect(const char* bind_addr, const char* ipmi_dev_path, CMPIStatus* rc);
// Wipes the cached logins of every slot and marks the slots not valid: called once the
// controller traffic of a run is over, so the account does not stay in memory.
void util_forget_orv_logins();

// As util_cmciConnect; scheme and port are not used.
CMCIClient* util_cmciConnect_int(const char* bind_addr, const char* ipmi_dev_path, CMPIStatus* rc,
                                 const char* scheme, const char* port);

}  // extern "C"
