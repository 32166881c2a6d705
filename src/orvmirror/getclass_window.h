// The class definitions of one namespace, fetched over the run's connection pool
// (connection_pool.h), as many at once as its window allows, and handed out in walk order:
// each answer waits in a bounded window until its turn, and the diagnostic lines of
// fetching a class are written at its turn, so everything that follows from the answers
// (files, log) is what fetching one class at a time gives. The transfers run on a thread
// of their own, so the answers keep arriving while the walk converts the one whose turn
// it is. A class that fails because the CIMOM failed, or while others were fetched beside
// it, is asked again alone (see getclass_window.cpp), so a controller fault costs no more
// classes than one at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection_pool.h"

namespace orv {

// Time a run may spend in all on asking again, one at a time, for classes that failed
// (setting "mirror_retry_seconds", 0 to 86400).
inline constexpr long kDefaultRetrySeconds = 600;
long mirror_retry_seconds();

// Quick ACKs on the window's connections (on by default; the benchmark compares).
void set_getclass_quick_acks(bool on);

class ClassWindow {
 public:
  // classes: the names to fetch from ns, in the order next() hands them out.
  ClassWindow(const char* ip, const char* ipmi_dev_path, const char* ns,
              std::vector<std::string> classes);
  ~ClassWindow();
  ClassWindow(const ClassWindow&) = delete;
  ClassWindow& operator=(const ClassWindow&) = delete;

  // The next class's definition as get_class answers it (newly allocated, the caller
  // frees it; null on any failure), with get_class's diagnostic lines. Null once every
  // class has been handed out.
  char* next();

  // Why the class next() handed out last holds no definition (a failed transfer or an
  // answer without a class), as a text for the log; empty when it holds one.
  const std::string& left_out() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
