// Setting the CMPI status record that the mirror's operations report through.
#pragma once

#include "cmpidt.h"

// Sets rc (when given) to code with a newly made message; an earlier message is released.
void set_status(CMPIStatus* rc, int code, const char* msg);
