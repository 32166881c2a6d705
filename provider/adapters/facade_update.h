// Broadcom and LSI adapters: the whole unpacked package goes to the vendor's update
// provider in one call, with the working directory as its URI.
#pragma once

struct _CMPIContext;

extern "C" {

// Status step: installs from uri and sets the package status; 0 installed, 1 failed.
int installBroadcompayload(int pkgIdx, const struct _CMPIContext* ctx, const char* uri);
int installLSIpayload(int pkgIdx, const struct _CMPIContext* ctx, const char* uri);

// Single install: the vendor method's value, 1 when the service path cannot be built,
// 4098 when the call itself failed.
int installSingleBroadcompayload(const struct _CMPIContext* ctx, const char* uri);
int installSingleLSIpayload(const struct _CMPIContext* ctx, const char* uri);

}  // extern "C"
