// The class definitions of one namespace, fetched over up to N connections at once and
// handed out in walk order: each answer waits in a bounded window until its turn, and
// the diagnostic lines of fetching a class are written at its turn, so everything that
// follows from the answers (files, log) is what fetching one class at a time gives. A
// class that fails while others are fetched beside it is asked again alone (see
// getclass_window.cpp), so a controller fault costs no more classes than one at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orv {

// Connections used at once by default (setting "mirror_connections", 1 to
// kMaxMirrorConnections; 1 fetches one class at a time).
inline constexpr int kDefaultMirrorConnections = 4;
inline constexpr int kMaxMirrorConnections = 16;

// The "mirror_connections" setting, or the default when unset or out of range.
int mirror_connections();

// Time a run may spend in all on asking again, one at a time, for classes that failed
// while other transfers ran beside them (setting "mirror_retry_seconds", 0 to 86400).
inline constexpr long kDefaultRetrySeconds = 600;
long mirror_retry_seconds();

// Quick ACKs on the window's connections (on by default; the benchmark compares).
void set_getclass_quick_acks(bool on);

class ClassWindow {
 public:
  // classes: the names to fetch from ns, in the order next() hands them out.
  ClassWindow(const char* ip, const char* ipmi_dev_path, const char* ns,
              std::vector<std::string> classes, int connections);
  ~ClassWindow();
  ClassWindow(const ClassWindow&) = delete;
  ClassWindow& operator=(const ClassWindow&) = delete;

  // The next class's definition as get_class answers it (newly allocated, the caller
  // frees it; null on any failure), with get_class's diagnostic lines. Null once every
  // class has been handed out.
  char* next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
