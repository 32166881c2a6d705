// Controller firmware adapter: hands a firmware package to the controller's own software
// installation service and follows the controller's update job.
#pragma once

#include "vendor_call.h"

namespace drav {

// What one controller job status ("hexadecimal word|phase") means for the package: the
// status to set and whether the job goes on. The word is judged first (0x10 to 0x42 ask
// for the FFDC file), then the phase; a status without "|" or with another phase is an
// installation error. The word and its value are written to the debug log.
JobState judge_esw_job_status(const std::string& status);

// The primary status word of a controller job status ("0x1F" -> 31): the text after its
// first two characters read as hexadecimal digits; "A"-"F" and "a"-"f" count 10-15,
// every other character its code minus 48. Two characters or fewer give 0.
unsigned int status_word(const char* text);

}  // namespace drav
