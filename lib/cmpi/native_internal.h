// Shared between the native object units; not part of the public interface.
#ifndef CMPI_NATIVE_INTERNAL_H
#define CMPI_NATIVE_INTERNAL_H

#include <string>

#include "cmpidt.h"
#include "cmpift.h"

namespace cmpi_native {

struct Arena;
using Destroy = void (*)(void*);

// Who frees an object: an arena (freed when the arena ends) or, when
// contained is set, the object that holds it.
struct Life {
  Arena* arena = nullptr;
  bool contained = false;
};

// Text of a stored value as it appears in an object path ("quoted" strings
// with \ and " escaped when quote is set).
std::string value_text(const CMPIData& d, bool quote);
std::string object_path_text(const CMPIObjectPath* p);

// CIM datetime text: "yyyymmddhhmmss.mmmmmm+000" (UTC) or
// "ddddddddhhmmss.mmmmmm:000" for intervals.
std::string datetime_text(CMPIUint64 micros, bool interval);
bool parse_datetime(const char* text, CMPIUint64& micros, bool& interval);

}  // namespace cmpi_native

#endif
