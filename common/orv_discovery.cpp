#include "orv_discovery.h"

extern "C" {

int util_init_slp_discovery(const char*, char* addr, int addr_size, char*, int, char*) {
  if (addr && addr_size > 0) addr[0] = '\0';
  return -1;
}

int util_orv_addr_slp_discovery(const char*, char*, int) { return -1; }

SLPBoolean util_slp_srv_callback(SLPHandle, const char*, unsigned short, SLPError, void*) {
  return SLP_TRUE;
}
SLPBoolean util_attr_callback(SLPHandle, const char*, SLPError, void*) { return SLP_TRUE; }
SLPBoolean util_attr_callback_2(SLPHandle, const char*, SLPError, void*) { return SLP_TRUE; }

}  // extern "C"
