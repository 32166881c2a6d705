#include "orvmirror.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounded_copy.h"
#include "cmpift.h"
#include "staging.h"
#include "diag_log.h"
#include "getclass_client.h"
#include "host.h"
#include "inventory.h"
#include "multinode.h"
#include "orv_cimom_connect.h"
#include "orv_links.h"
#include "safefs.h"
#include "state_file.h"

namespace {

using orv::StateTable;

// The worker's status record, with its message released when the worker is done.
struct WorkerStatus {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  ~WorkerStatus() { clear(); }
  void clear() {
    if (st.msg) st.msg->ft->release(st.msg);
    st = {CMPI_RC_OK, nullptr};
  }
};

struct RunState {
  StateTable key;
  StateTable val;
  orv::WorkerLock worker;  // held by the worker for its whole run
};

// The worker's final write: re-reads the file under the lock so that nothing a
// counting start wrote in the meantime is lost, then records the outcome. The worker's
// lock is let go before the state lock, so a start that reads the outcome finds no
// worker running. False when the file could not be written.
bool finish_state(RunState& st, const char* state, const char* version, const char* nodes) {
  orv::StateLock lock;
  orv::read_state_file(st.key, st.val);
  orv::copy_field(st.val[orv::kSchemaState], state);
  if (version) orv::copy_field(st.val[orv::kFwVersion], version);
  if (nodes) orv::copy_field(st.val[orv::kOrvNodeNum], nodes);
  const bool written = orv::write_state_file(st.key, st.val, orv::kStateEntries);
  st.worker.release();
  return written;
}

// Removes the conversion's working tree "/tmp/opp/stage_tmp" (before a pass and after a
// failed one), so that every pass starts empty. "/tmp/opp" is made ours first (taken over
// where someone else made it), so what another account planted there cannot stop every
// pass. False with the reason logged.
bool remove_stage_tmp() {
  std::string why;
  safefs::Fd opp = safefs::make_dirs("/tmp", "opp", 0755, &why);
  if (opp && safefs::remove_tree_at(opp.get(), "stage_tmp", &why)) return true;
  orv_log("Get ORV schema:  child process cannot remove the conversion tree: %s", why.c_str());
  return false;
}

// Once the controller traffic is over, its login is wiped from memory.
void forget_logins() {
  util_forget_orv_logins();
  orv::reset_getclass_selection();
}

struct ForgetLogins {
  ~ForgetLogins() { forget_logins(); }
};

int run_worker(RunState& st, const char* ipmi_path, const char* node_text) {
  orv_log("Get ORV schema: child process enter.");
  ForgetLogins forget_at_end;

  char remote_version[100] = {0};
  WorkerStatus status;
  get_orv_fw_version(orv::host_link_addr(), ipmi_path, remote_version, sizeof remote_version,
                     &status.st);
  if (status.st.rc != CMPI_RC_OK || remote_version[0] == '\0') {
    finish_state(st, orv::kStateCheck, nullptr, nullptr);
    orv_log("Get ORV schema:  child process exit get orv version failed.");
    return -1;
  }
  orv_log("Get ORV schema:  child process, The remote orv version is %s, local is %s",
          remote_version, st.val[orv::kFwVersion]);

  if (strcasecmp(remote_version, st.val[orv::kFwVersion]) == 0) {
    orv_log("Get ORV schema:  child process, The remote node is %s, local is %s", node_text,
            st.val[orv::kOrvNodeNum]);
    if (std::strcmp(node_text, st.val[orv::kOrvNodeNum]) != 0) {
      if (porpulate_orv_reposity(std::atoi(node_text), nullptr) == 0) {
        if (!finish_state(st, orv::kStateReady, nullptr, node_text)) {
          orv_log("Get ORV schema:  child process state file not written, exit");
          return -1;
        }
        orv_log("Get ORV schema:  child process porpulate_orv_reposity successfully, exit");
        return 0;
      }
    } else {
      struct stat sb;
      if (::lstat(orv::kRegistrationMarker, &sb) == 0) {
        if (!finish_state(st, orv::kStateCheck, nullptr, nullptr)) {
          orv_log("Get ORV schema:  child process state file not written, exit");
          return -1;
        }
        orv_log("Get ORV schema:  child process register file already file exist, exit");
        return 0;
      }
    }
  }

  // A pass converts into an empty tree: nothing of an earlier, failed pass is appended to.
  status.clear();
  if (!remove_stage_tmp()) {
    finish_state(st, orv::kStateCheck, nullptr, nullptr);
    orv_log("Get ORV schema:  child process get orv schema failed, exit");
    return -1;
  }
  get_orv_schema(orv::host_link_addr(), ipmi_path, &status.st);
  forget_logins();
  if (status.st.rc != CMPI_RC_OK) {
    remove_stage_tmp();
    finish_state(st, orv::kStateCheck, nullptr, nullptr);
    orv_log("Get ORV schema:  child process get orv schema failed, exit");
    return -1;
  }
  if (porpulate_orv_reposity(std::atoi(node_text), orv::kStageTmpDir) != 0) {
    remove_stage_tmp();
    finish_state(st, orv::kStateCheck, nullptr, nullptr);
    orv_log("Get ORV schema:  child process porpulate_orv_reposity failed, exit");
    return -1;
  }
  if (!finish_state(st, orv::kStateReady, remote_version, node_text)) {
    orv_log("Get ORV schema:  child process state file not written, exit");
    return -1;
  }
  orv_log("Get ORV schema:  child process porpulate_orv_reposity successfully , exit");
  return 0;
}

// Leading decimal digits of text; 0 when there are none.
int leading_number(const char* text) {
  long n = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 1000000) break;
  }
  return static_cast<int>(n);
}

}  // namespace

int orvmirror_main() {
  orv_log("Get ORV schema: enter");

  char ipmi_path[100];
  orv::copy_field(ipmi_path, orv::kDefaultIpmiDevice);
  int node_num = 1;

  multinode_info mn;
  std::memset(&mn, 0, sizeof mn);
  if (setup_multinode(&mn) == 0) {
    if (mn.parsed_complex.node_list && mn.primary_index >= 0 &&
        mn.primary_index < mn.parsed_complex.complex_node_count)
      orv::copy_field(ipmi_path, mn.parsed_complex.node_list[mn.primary_index].dev_path);
    node_num = mn.partition_node_count;
    clean_parsed_complex(&mn);
  } else if (mn.multinode_supported == 1) {
    clean_parsed_complex(&mn);
    orv_log("Get ORV schema: exit, setup_multinode failed");
    orv_log("Get ORV schema: parent exit");
    return -1;
  } else {
    clean_parsed_complex(&mn);
  }

  RunState st;
  orv::init_state_tables(st.key, st.val);
  orv::StateLock lock;
  if (orv::read_state_file(st.key, st.val))
    orv_log("Get ORV schema: status is %s ", st.val[orv::kSchemaState]);

  int result = 0;
  if (std::strcmp(st.val[orv::kSchemaState], orv::kStateProcessing) == 0) {
    int counter = leading_number(st.val[orv::kProcessingTimes]) + 1;
    if (counter > orv::kMaxProcessingRuns) {
      // The count says the worker is lost; its lock says whether it is. A live worker is
      // left alone and the count goes on (at most 99, two digits).
      std::string why;
      const orv::WorkerLock::Take took = st.worker.take(&why);
      if (took == orv::WorkerLock::Take::taken) {
        orv::copy_field(st.val[orv::kSchemaState], orv::kStateCheck);
        counter = 0;
        if (!safefs::remove_tree("/tmp", "opp", &why))
          orv_log("Get ORV schema: cannot remove %s: %s", orv::kOppTree, why.c_str());
        st.worker.release();
      } else {
        if (took == orv::WorkerLock::Take::failed)
          orv_log("Get ORV schema: cannot check for a running worker: %s", why.c_str());
        if (counter > 99) counter = 99;
      }
    }
    orv_log("Get ORV schema: process_time %s %d", st.val[orv::kProcessingTimes], counter);
    char two[3] = {static_cast<char>('0' + counter / 10 % 10),
                   static_cast<char>('0' + counter % 10), 0};
    orv::copy_field(st.val[orv::kProcessingTimes], two);
    if (!orv::write_state_file(st.key, st.val, orv::kStateEntries)) {
      orv_log("Get ORV schema: exit, change schema status failed.");
      result = -1;
    }
  } else if (std::strcmp(st.val[orv::kSchemaState], orv::kStateReady) == 0) {
    orv::copy_field(st.val[orv::kSchemaState], orv::kStateCheck);
    if (!orv::write_state_file(st.key, st.val, orv::kStateEntries)) {
      orv_log("Get ORV schema: exit, change schema status to ready failed.");
      result = -1;
    } else {
      orv_log("Get ORV schema: exit, change schema status to ready successfully.");
      result = 1;
    }
  } else {
    // The worker's lock is taken here and handed down over the fork, so no other start
    // can find the worker missing before it runs.
    std::string why;
    const orv::WorkerLock::Take took = st.worker.take(&why);
    if (took == orv::WorkerLock::Take::busy) {
      orv_log("Get ORV schema: exit, a worker is still running.");
      orv_log("Get ORV schema: parent exit");
      return 0;
    }
    if (took == orv::WorkerLock::Take::failed) orv_log("Get ORV schema: %s", why.c_str());
    orv::copy_field(st.val[orv::kSchemaState], orv::kStateProcessing);
    orv::copy_field(st.val[orv::kProcessingTimes], "0");
    if (took == orv::WorkerLock::Take::failed ||
        !orv::write_state_file(st.key, st.val, orv::kStateEntries)) {
      orv_log("Get ORV schema: exit, change schema status to processing failed.");
      result = -1;
    } else {
      char node_text[10];
      std::snprintf(node_text, sizeof node_text, "%d", node_num);
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid < 0) {
        orv::copy_field(st.val[orv::kSchemaState], orv::kStateCheck);
        orv::write_state_file(st.key, st.val, orv::kStateEntries);
        orv_log("Get ORV schema: exit, fork() failed.");
        return -1;
      }
      if (pid == 0) {
        lock.forget();
        return run_worker(st, ipmi_path, node_text);
      }
      st.worker.forget();
    }
  }
  orv_log("Get ORV schema: parent exit");
  return result;
}
