// The state file of orvmirror, "/etc/cim/nuv/orv_fw_schema": four lines
//   KEY = "value"
// in the order SCHEMA_STATE, FW_VERSION, ORV_NODE_NUM, PROCESSING_TIMES.
#pragma once

#include <cstddef>
#include <string>

namespace orv {

inline constexpr const char kStateDir[] = "/etc/cim/nuv/";
inline constexpr const char kStateFile[] = "/etc/cim/nuv/orv_fw_schema";

inline constexpr int kStateEntries = 4;
inline constexpr std::size_t kStateText = 100;  // 99 characters and the terminator

enum StateIndex { kSchemaState = 0, kFwVersion = 1, kOrvNodeNum = 2, kProcessingTimes = 3 };

inline constexpr const char* kStateKeys[kStateEntries] = {"SCHEMA_STATE", "FW_VERSION",
                                                          "ORV_NODE_NUM", "PROCESSING_TIMES"};

inline constexpr const char kStateProcessing[] = "processing";
inline constexpr const char kStateReady[] = "ready";
inline constexpr const char kStateCheck[] = "check";

using StateTable = char[kStateEntries][kStateText];

// Fills key with the four key names and clears every value.
void init_state_tables(StateTable key, StateTable val);

// Reads the state file into val (later lines win; lines with empty values or other keys
// do not count). Returns false when the file cannot be opened (val is left as it was).
bool read_state_file(const StateTable key, StateTable val);

// Parses one piece of at most 99 characters of the state file. On a line that counts
// returns true with the key and value (value without the line's own line feed).
bool parse_state_line(const char* line, char (&key)[kStateText], char (&value)[kStateText]);

// Serialises every read-modify-write of the state file among orvmirror processes (a
// start and a worker's final write) with an exclusive lock on the state file's directory,
// which the file's replacement leaves in place; the directory is made first when missing.
// Holding no lock is fine when the directory cannot be made: nothing can be written then.
class StateLock {
 public:
  StateLock();
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  // A forked child drops its copy without releasing the parent's lock.
  void forget();

 private:
  int fd_ = -1;
};

// The worker's lock file beside the state file: a worker holds an exclusive lock on it for
// its whole run. The start that forks a worker takes it first and the worker inherits it,
// so it is held from the start's decision to the worker's final write; a start that can
// take it knows that no worker is running.
inline constexpr const char kWorkerLockName[] = "orv_fw_schema.lock";

class WorkerLock {
 public:
  enum class Take { taken, busy, failed };
  WorkerLock() = default;
  ~WorkerLock();
  WorkerLock(const WorkerLock&) = delete;
  WorkerLock& operator=(const WorkerLock&) = delete;
  // Takes the lock without waiting: busy while a worker holds it; failed (with the reason
  // in *why) when the lock file cannot be made or opened.
  Take take(std::string* why);
  // Releases the lock (the worker, once its outcome is written).
  void release();
  // The forking start closes its descriptor; the worker's copy keeps the lock.
  void forget();

 private:
  int fd_ = -1;
};

// Writes count entries of the tables as state-file lines; creates "/etc/cim/nuv/" as
// needed. The file is replaced as a whole (a temporary file beside it, every write
// checked, synced, renamed over it), so a failed write leaves the previous file whole.
// False (with the reason in the diagnostic log) when the directory cannot be made or the
// file cannot be written. Writes nothing, and succeeds, when the state (first value) is
// empty.
bool write_state_file(const StateTable key, const StateTable val, int count);

}  // namespace orv
