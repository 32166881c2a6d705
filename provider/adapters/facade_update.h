// Broadcom and LSI adapters: the whole unpacked package goes to the vendor's update
// provider in one call, with the working directory as its URI.
#pragma once

struct _CMPIContext;
