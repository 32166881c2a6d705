// Controller firmware adapter: hands a firmware package to the controller's own software
// installation service and follows the controller's update job.
#pragma once

extern "C" {

// The primary status word of a controller job status ("0x1F" -> 31): the text after its
// first two characters read as hexadecimal digits; "A"-"F" and "a"-"f" count 10-15,
// every other character its code minus 48. Two characters or fewer give 0.
unsigned int strHexToDec(const char* text);

}  // extern "C"
