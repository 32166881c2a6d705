// Bounded copies into fixed-width, NUL-terminated text fields.
//
// Every copy into a record field goes through copy_field: it takes the destination
// array by reference, so the bound is the array's own size; it never writes past it and
// always terminates. The result tells whether the whole source fitted.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orv {

// Copies at most max_chars characters of src (and never more than fits) into dst.
// Returns true when the whole of src was copied.
inline bool copy_bounded(char* dst, std::size_t dst_size, std::string_view src,
                         std::size_t max_chars = static_cast<std::size_t>(-1)) {
  if (dst_size == 0) return src.empty();
  std::size_t n = src.size();
  if (n > dst_size - 1) n = dst_size - 1;
  if (n > max_chars) n = max_chars;
  if (n != 0) std::memmove(dst, src.data(), n);
  dst[n] = '\0';
  return n == src.size();
}

template <std::size_t N>
inline bool copy_field(char (&dst)[N], std::string_view src) {
  return copy_bounded(dst, N, src);
}

// A null source copies as an empty text.
template <std::size_t N>
inline bool copy_field(char (&dst)[N], const char* src) {
  return copy_bounded(dst, N, src ? std::string_view(src) : std::string_view());
}

// Length of a field's text, never reading past the field even if it lacks a terminator.
template <std::size_t N>
inline std::size_t field_len(const char (&f)[N]) {
  const void* z = std::memchr(f, '\0', N);
  return z ? static_cast<std::size_t>(static_cast<const char*>(z) - f) : N;
}

template <std::size_t N>
inline std::string_view field_view(const char (&f)[N]) {
  return std::string_view(f, field_len(f));
}

}  // namespace orv
