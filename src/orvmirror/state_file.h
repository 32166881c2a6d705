// The state file of orvmirror, "/etc/cim/nuv/orv_fw_schema": four lines
//   KEY = "value"
// in the order SCHEMA_STATE, FW_VERSION, ORV_NODE_NUM, PROCESSING_TIMES.
#pragma once

#include <cstddef>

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
// start that only counts and a worker's final write) with an advisory lock on the file.
// Holding no file is fine: a missing state file has nothing to protect yet.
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

}  // namespace orv

// Writes count entries of the tables as state-file lines; creates "/etc/cim/nuv/" as
// needed. 0, or -1 when the directory cannot be made or the file cannot be opened.
// Writes nothing when the state (first value) is empty.
int write_state_file(const orv::StateTable key, const orv::StateTable val, int count);
