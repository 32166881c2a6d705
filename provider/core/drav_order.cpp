// Installation ordering of a request's packages.
//
// A package named as another's prerequisite gets that package's OrderFlag - 1, and the
// packages are then taken by smallest OrderFlag (among equal ones the highest table
// index first). One pass over the table in its order can leave a prerequisite behind the
// package that needs it (C, B, A with A needing B and B needing C gives B before C), so
// the pass is repeated, only ever lowering values, until nothing changes; a cycle or a
// package naming itself ends after a bounded number of repeats.
#include "drav_order.h"

#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "drav_status.h"

namespace {

constexpr int kMaxPreReqs = 5;

bool same_code(const char (&a)[200], const char (&b)[200]) {
  return orv::field_view(a) == orv::field_view(b);
}

// A prerequisite gets the value of the package needing it - 1, but never one that means
// "not installed" (1000 and above): the prerequisite of an unsupported package keeps its
// own value instead of being dropped from the run.
bool lowers_its_prerequisites(const PkgRecord& pkg) { return pkg.OrderFlag - 1 < drav::kOrderSkip; }

int prereq_count(const PkgRecord& rec) {
  if (rec.PreReqCount < 0) return 0;
  return rec.PreReqCount < kMaxPreReqs ? rec.PreReqCount : kMaxPreReqs;
}

// The logged pass, in table order: lowers every named prerequisite to its package's
// value - 1, appends the supersedes of a found prerequisite to the package's list, and
// gives a package with a missing prerequisite 999.
void prerequisite_pass(int n) {
  PkgRecord* pkgInstance = drav::run().pkgInstance;
  for (int p = 0; p < n; ++p) {
    PkgRecord& pkg = pkgInstance[p];
    // The count is read again after every step: appended entries are visited too.
    for (int j = 0; j < prereq_count(pkg); ++j) {
      drav::debug_ts(pkg.identificationCode);
      drav::debug_ts(" require to install Prereq Package ");
      drav::debugf("%s\n", pkg.preReq[j]);
      bool found = false;
      for (int q = 0; q < n; ++q) {
        PkgRecord& req = pkgInstance[q];
        if (!same_code(req.identificationCode, pkg.preReq[j])) continue;
        found = true;
        if (lowers_its_prerequisites(pkg)) req.OrderFlag = pkg.OrderFlag - 1;
        debug("Prereq Package is found in xml list.\n");
        if (std::strcmp(req.supersedes, "No supersedes") != 0) {
          debug("There is supersedes info for the prereq Package.\n");
          if (pkg.PreReqCount >= 0 && pkg.PreReqCount < kMaxPreReqs) {
            orv::copy_field(pkg.preReq[pkg.PreReqCount], req.supersedes);
            ++pkg.PreReqCount;
          }
        }
      }
      if (!found) {
        debug("Prereq is not found in xml list.\n");
        pkg.OrderFlag = drav::kOrderMissingPrereq;
      }
    }
  }
}

// One silent repeat: a prerequisite whose value is not below that of a package needing
// it is lowered to that value - 1. A package naming itself is left alone. Returns
// whether any value changed.
bool lowering_pass(int n) {
  PkgRecord* pkgInstance = drav::run().pkgInstance;
  bool changed = false;
  for (int p = 0; p < n; ++p) {
    const PkgRecord& pkg = pkgInstance[p];
    if (!lowers_its_prerequisites(pkg)) continue;
    for (int j = 0; j < prereq_count(pkg); ++j) {
      for (int q = 0; q < n; ++q) {
        PkgRecord& req = pkgInstance[q];
        if (q == p || !same_code(req.identificationCode, pkg.preReq[j])) continue;
        if (req.OrderFlag >= pkg.OrderFlag) {
          req.OrderFlag = pkg.OrderFlag - 1;
          changed = true;
        }
      }
    }
  }
  return changed;
}

}  // namespace

void OrderPkgInstallation() {
  drav::debug_ts("Enter OrderPkgInstallation.\n");
  drav::Run& run = drav::run();
  PkgRecord* pkgInstance = run.pkgInstance;
  int32_t* PkgSeq = run.PkgSeq;
  int n = run.used();

  prerequisite_pass(n);
  // A chain of n packages needs fewer than n repeats; more means a cycle.
  for (int round = 0; round < n && lowering_pass(n); ++round) {
  }

  for (int i = 0; i < n; ++i)
    drav::debugf_ts("%s: Order Flag is %d\n", pkgInstance[i].identificationCode,
                    pkgInstance[i].OrderFlag);

  bool used[drav::kMaxPkgs] = {};
  for (int m = 0; m < n; ++m) {
    int first = 0;
    for (; first < n; ++first) {
      drav::debugf_ts("ee%d:\n", used[first] ? 1 : 0);
      if (!used[first]) break;
    }
    drav::debugf_ts("mm%d:\n", first);
    int best = first;
    for (int c = 0; c < n; ++c)
      if (!used[c] && pkgInstance[c].OrderFlag <= pkgInstance[best].OrderFlag) best = c;
    PkgSeq[m] = best;
    drav::debugf_ts("xx%d:\n", best);
    used[best] = true;
  }

  drav::debug_ts("Pakage installation sequence:");
  for (int m = 0; m < n; ++m) drav::debugf("--%d:%s\n", PkgSeq[m], pkgInstance[PkgSeq[m]].Name);
}
