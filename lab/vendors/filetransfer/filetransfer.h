// The lab's NUV_FileTransferService: fetches files from TFTP and SFTP servers into its store
// and removes them again. This header holds the parts below the CMPI provider: settings and
// scenario, the store, and the fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace filetransfer {

// The answers of the transfer methods (the installer maps them to its status codes).
enum Answer : uint32_t {
  kOk = 0,
  kFailed = 1,
  kTimeout = 2,
  kInvalid = 3,
  kNoSpace = 4,
  kAsync = 5,
};

// Where landed files live; the installer's ResetCimmon empties the same directory.
inline constexpr char kStore[] = "/var/tmp/filestore";
// The lab settings file, unless NUV_FILETRANSFER_SETTINGS names another.
inline constexpr char kSettingsFile[] = "/etc/cim/nuv/filetransfer.conf";

// The lab settings (key = value lines, read at every call):
//   sftp_user, sftp_key, sftp_known_hosts   SFTP login: user, private key file (its ".pub"
//                                           beside it is used when present), known hosts
//   call_log            where every call is recorded (default /tmp/nuv-filetransfer-calls.log)
//   scenario            a scenario file (lab/scenarios/filetransfer-*.conf); none: no forcing
//   connect_timeout_s   connection (and TFTP answer) time-out, default 10
//   timeout_s           whole-transfer time-out, default 300
struct Settings {
  std::string sftp_user;
  std::string sftp_key;
  std::string sftp_known_hosts;
  std::string call_log = "/tmp/nuv-filetransfer-calls.log";
  std::string scenario;
  long connect_timeout_s = 10;
  long timeout_s = 300;
};

bool parse_settings(const std::string& text, Settings& out, std::string* error);

// What a scenario makes a call do. Sections are named after a method (TransferViaTFTP,
// TransferViaURL, DeleteTransferredFile) or "any"; the first section for the method whose
// "source" pattern (shell wildcards; none: every call) matches the call's URI applies:
//   return = N              answer N (0..4294967295). 0 and 5 still fetch (5 in the
//                           background, after async_delay_ms); other values fetch nothing
//   destination = absent | not-a-string | TEXT
//                           leave DestinationURI out, answer it as a number, or answer TEXT
//   error = TEXT            fail the call itself (a CMPI error with this message) ...
//   error_code = N          ... and this CMPI code (default 1, CIM_ERR_FAILED)
//   async_delay_ms = N      with return = 5: wait this long before fetching (default 0)
//   hold_while = PATH       before anything else, wait while PATH exists (at most 60 s): a
//                           test holds the caller (the installer's run) at this call
struct Force {
  std::optional<uint32_t> answer;
  enum class Dest { Real, Absent, NotString, Text } dest = Dest::Real;
  std::string dest_text;
  std::optional<std::string> error;
  int error_code = 1;
  long async_delay_ms = 0;
  std::string hold_while;
};

bool scenario_force(const std::string& text, const std::string& method, const std::string& uri,
                    Force& out, std::string* error);

// The store-relative name of a file fetched from a URI path (percent-decoded): its segments
// joined by "/"; empty segments are dropped. Refused (false, *why says why): ".", "..",
// control characters, a segment over 255 bytes, more than 16 levels, nothing left.
bool store_name(const std::string& path, std::string& rel, std::string* why);

// The "file:///var/tmp/filestore/..." URI of a store-relative name.
std::string store_uri(const std::string& rel);

// Lands what fill writes into the open file descriptor as rel in the store: directories are
// made as needed and no link is followed; the file appears under its name only when complete.
// fill returns an Answer; anything but kOk leaves nothing behind.
uint32_t land(const std::string& rel, const std::function<uint32_t(int fd)>& fill,
              std::string* why);

// Removes a file that the store holds, named by its "file://" URI: kOk when removed,
// kFailed when there is no such file, kInvalid for anything outside the store, a link or not a
// regular file (nothing is removed then).
uint32_t remove_stored(const std::string& file_uri, std::string* why);

// Fetches uri (tftp:// with tftp, else sftp://) into fd.
uint32_t fetch(const std::string& uri, bool tftp, int block_size, const Settings& settings, int fd,
               std::string* why);

// Checks a source URI for its method and gives the store-relative name it lands as.
uint32_t check_source(const std::string& uri, bool tftp, std::string& rel, std::string* why);

}  // namespace filetransfer
