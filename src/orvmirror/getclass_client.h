// orvmirror's own CIM-XML GetClass request over libcurl: one class definition at a time,
// returned as the response text for the MOF conversion. Address, port, scheme and login
// are chosen once per process (controller selection in orv_cimom_connect.h).
#pragma once

#include <cstddef>
#include <ctime>

#include <curl/curl.h>

// A growing, always zero-terminated buffer; the content length is len - free.
struct string_data {
  char* data;
  std::size_t len;
  std::size_t free;
};

// Progress time-out state of one transfer.
struct timeout_control {
  time_t time_start;  // 0 = not started
  time_t time_last;   // time of the last progress report
  unsigned fixups;    // restarts of the time window
};

// One request's state.
struct cclient_connection {
  CURL* handle;
  struct curl_slist* headers;
  char schema[10];
  string_data response;
  string_data status;
  timeout_control timeout;
  time_t asked;  // when the transfer began (its first progress report); 0 before
};

namespace orv {

inline constexpr std::size_t kRequestBodySize = 571;  // body buffer, 570 characters
inline constexpr std::size_t kNamespaceSegmentMax = 9;
inline constexpr std::size_t kUrlMax = 255;
inline constexpr std::size_t kLoginMax = 18;
inline constexpr std::size_t kResponseInitial = 2048;
inline constexpr std::size_t kStatusInitial = 256;

// How long an answer may take to start (setting "mirror_answer_seconds"): as long as the
// progress rule lets a stalled download go on, 30 s for each of its 10 restarts.
inline constexpr long kDefaultAnswerSeconds = 300;

// Forgets the connection settings chosen by the first init_connection of the process
// (tests; a real run chooses once).
void reset_getclass_selection();
// Whether the next init_connection chooses them (and probes the controller on a
// connection of its own).
bool getclass_selection_pending();

// Connections and TLS sessions are shared between the transfers of a run; false makes
// every transfer open its own connection (benchmarks compare both).
void set_getclass_connection_reuse(bool reuse);
bool getclass_connection_reuse();

}  // namespace orv

// GetClass for class cn in namespace ns: the response text, newly allocated (caller
// frees), or null on any failure.
char* get_class(const char* ip, const char* ipmi_dev_path, const char* ns, const char* cn);

namespace orv {

// get_class in two halves, for transfers run elsewhere (several at once). The first
// prepares con for GetClass of cn in ns, with the request body in `body` (which must
// outlive the transfer), writing the diagnostic lines get_class writes; false when
// get_class answers null without a transfer. The second takes the transfer's result
// (the libcurl code, non-zero for any failure) and answers what get_class answers;
// it releases con.
bool prepare_get_class(const char* ip, const char* ipmi_dev_path, const char* ns, const char* cn,
                       cclient_connection* con, char (&body)[kRequestBodySize]);
char* finish_get_class(cclient_connection* con, int result);

}  // namespace orv

// Prepares con (chooses address, port, scheme and login once per process). 0 or -1.
int init_connection(const char* ip, const char* ipmi_dev_path, cclient_connection* con);

// Sets URL, options and headers for CIM operation op on namespace ns. 0 or -1.
int gen_request(cclient_connection* con, const char* op, const char* ns);

// Sets the request body and its declared length.
int add_payload(cclient_connection* con, const char* payload, long len);

// Performs the request: the libcurl result, an abort by the progress rule reported as
// CURLE_OPERATION_TIMEDOUT.
int get_response(cclient_connection* con);

// Releases the handle, the header list and both buffers.
void free_con(cclient_connection* con);

// Progress rule: data is the timeout_control; 0 continues, 1 aborts. (The client also
// aborts a transfer whose answer has not started within "mirror_answer_seconds".)
int check_progress(void* data, double total, double actual, double ign1, double ign2);

// Receive callback for body and header data; stream is a string_data.
std::size_t write_response(void* ptr, std::size_t size, std::size_t nmemb, void* stream);
