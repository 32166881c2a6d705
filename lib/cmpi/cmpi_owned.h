// What every C++ user of the CMPI objects shares, header-only so that a provider can take
// it without linking any of this library's code: the owner of an object made through a
// function table (released once, when the owner goes out of scope) and the integer of a
// method's answer.
#pragma once

#include <optional>

#include "cmpidt.h"

namespace cmpi {

// Owns one object with a function table that has release (CMPI objects, CMCIClient): it is
// released through ft->release when the owner goes out of scope or is given another.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* p) : p_(p) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned& operator=(T* p) {
    reset(p);
    return *this;
  }
  void reset(T* p = nullptr) {
    if (p_) p_->ft->release(p_);
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The integer a method answered, whatever integer type the service used; nullopt when the
// answer is null or not an integer.
inline std::optional<long long> integer_value(const CMPIData& d) {
  if (d.state & CMPI_nullValue) return std::nullopt;
  switch (d.type) {
    case CMPI_uint8:
      return d.value.uint8;
    case CMPI_uint16:
      return d.value.uint16;
    case CMPI_uint32:
      return d.value.uint32;
    case CMPI_uint64:
      return static_cast<long long>(d.value.uint64);
    case CMPI_sint8:
      return d.value.sint8;
    case CMPI_sint16:
      return d.value.sint16;
    case CMPI_sint32:
      return d.value.sint32;
    case CMPI_sint64:
      return d.value.sint64;
    default:
      return std::nullopt;
  }
}

}  // namespace cmpi
