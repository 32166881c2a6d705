#include "shell_boundary.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "bounded_copy.h"
#include "host.h"
#include "text.h"

namespace linkset {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool check(const Arg& a) {
  if (a.text == nullptr) return false;
  return a.kind == Arg::kName ? is_valid_name(a.text) : txt::is_ipv4(a.text);
}

}  // namespace

bool is_valid_name(std::string_view s) {
  // A leading "-" would be read as an option by the tool it is handed to.
  if (s.empty() || s.front() == '-') return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

bool build_command(std::string& out, std::string_view format, std::initializer_list<Arg> args) {
  out.clear();
  const Arg* next = args.begin();
  std::string line;
  while (!format.empty()) {
    std::size_t mark = format.find("%s");
    line.append(format.substr(0, mark));
    if (mark == std::string_view::npos) break;
    if (next == args.end() || !check(*next)) return false;
    line.append(next->text);
    ++next;
    format.remove_prefix(mark + 2);
  }
  if (next != args.end()) return false;
  out = std::move(line);
  return true;
}

bool run_command(std::string_view format, std::initializer_list<Arg> args) {
  std::string line;
  if (!build_command(line, format, args)) return false;
  int status = orv::host().run(line.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Listing::Listing(std::string_view format, std::initializer_list<Arg> args) {
  std::string line;
  if (build_command(line, format, args)) stream_ = orv::host().open_pipe(line.c_str());
}

Listing::~Listing() { close(); }

bool Listing::close() {
  if (stream_ == nullptr) return false;
  int status = orv::host().close_pipe(stream_);
  stream_ = nullptr;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Listing::next(char* buf, std::size_t size) {
  if (size < sizeof kUnusable + 1) return false;  // room for kUnusable and a line end
  buf[0] = '\0';
  if (stream_ == nullptr) return false;
  std::size_t n = 0;
  bool fits = true;
  int c;
  while ((c = std::getc(stream_)) != EOF) {
    if (n + 1 < size)
      buf[n++] = static_cast<char>(c);
    else
      fits = false;
    if (c == '\n') break;
  }
  if (n == 0 && c == EOF) return false;
  buf[n] = '\0';
  if (!fits) orv::copy_bounded(buf, size, std::string(kUnusable) + "\n");
  return true;
}

}  // namespace linkset
