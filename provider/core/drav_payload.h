// The payload list ("payload.xml" of an extracted update): which payload files apply to
// which of the devices an adapter found, in their installation order.
#pragma once

#include <string_view>

// Matches the record's DFNDeviceIDArray against the payload list and fills
// PayloadDeviceIDArray/PayloadDeviceIDCount. True when the list was read to its end, false
// on failure (list missing, a payload line without a usable file name).
bool parsePayloadDeviceIDArray(int pkgIdx);

namespace drav {

// The tag scanner of the payload list; each takes one line. An empty view means none.
// The tag name: after the first "<" (within 1024 characters) and blanks, up to a blank
// or ">".
std::string_view getProp(std::string_view line);
// The first attribute name: after the tag name and blanks, up to "=", ">" or a blank.
std::string_view getSubProp(std::string_view line);
// The element text: after the first ">", up to "<", CR, LF, backspace or the line's end.
std::string_view getPropValue(std::string_view line);
// Skips blanks (spaces only) from pos; returns the first position that is not one.
std::size_t removeBlanks(std::string_view line, std::size_t pos);

}  // namespace drav
