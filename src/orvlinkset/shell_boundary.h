// How orvlinkset talks to the hypervisor: command lines built from fixed formats, run
// through the shell (the host seam, host.h), either waited for or with their standard
// output read line by line.
//
// Every value put into a command line is checked first: a name (interface, switch, port
// group, VMkernel interface) consists only of letters, digits, "_", "-" and "."; an
// address or netmask is four decimal numbers 0..255 joined by dots. A value that fails
// its check is not used, and the command fails as if it had been run and failed.
//
// Names and addresses read from listings are outside input. A word or a line that does
// not fit its fixed field is never cut down to a shorter, different value: the field gets
// kUnusable instead, which no check accepts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace linkset {

// What a field holds when the text read for it did not fit.
inline constexpr const char kUnusable[] = "?";

// A name for a command line: letters, digits, "_", "-" and ".", not beginning with "-".
bool is_valid_name(std::string_view s);

struct Arg {
  enum Kind { kName, kAddress } kind;
  const char* text;
};
inline Arg name_arg(const char* s) { return {Arg::kName, s}; }
inline Arg addr_arg(const char* s) { return {Arg::kAddress, s}; }

// Puts the values, in order, in place of the format's "%s" markers. False (and out
// empty) when a value fails its check or the counts differ.
bool build_command(std::string& out, std::string_view format, std::initializer_list<Arg> args);

// Builds and runs a waited command: true when it ran and exited with status 0.
bool run_command(std::string_view format, std::initializer_list<Arg> args);

// A listing: the standard output of a command, read line by line; closed on destruction.
class Listing {
 public:
  Listing(std::string_view format, std::initializer_list<Arg> args);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // False when the command was refused or could not be started.
  explicit operator bool() const { return stream_ != nullptr; }

  // Reads the next whole line, with its line end, into buf. A line that does not fit
  // (size - 1 characters, line end included) is read to its end and stored as
  // kUnusable followed by a line end. False at the end of the output.
  template <std::size_t N>
  bool next(char (&buf)[N]) {
    return next(buf, N);
  }
  bool next(char* buf, std::size_t size);

  // Waits for the command's end: true when it ran and exited with status 0 (the shell's
  // status, which for a pipeline is that of its last command).
  bool close();

 private:
  FILE* stream_ = nullptr;
};

}  // namespace linkset
