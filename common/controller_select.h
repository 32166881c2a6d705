// Controller selection: the login account (the controller's own over IPMI, else the
// fallback account of the settings), then the first scheme and port that answer a probe
// (check_schema) on the controller side of the link, else what SLP reports. The CIM
// connection and the GetClass client both choose this way; where they differ by design,
// the difference is a field of SelectionRules.
//
// With a trust anchor (orv_ca_file) the login goes only over HTTPS whose certificate that
// anchor verifies: nothing is probed or chosen over plain HTTP, and when no HTTPS answers,
// port and scheme stay empty, so the connection fails. Without one, plain HTTP is chosen as
// before, and the first such choice of the process is told to the diagnostic log and the
// system log; an address SLP reports that is not the link's controller address is logged
// before the login goes to it.
#pragma once

namespace orv {

struct SelectionRules {
  // Logged when the credential query fails; null logs nothing.
  const char* credential_failed_log;
  // Log that the fallback account is missing or longer than 8 characters.
  bool note_fallback;
  // Take from SLP only a dotted IPv4 address and decimal ports 1..65535; a refused address
  // counts as not found and is reported with refused_address_log.
  bool check_slp_answer;
  const char* refused_address_log;
  // The HTTP port SLP reports must answer a probe as well; when neither reported port
  // does, port and scheme stay empty. Without it the HTTP port is taken unprobed.
  bool probe_slp_http;
};

// A controller's login and where it answers, in the documented field widths.
struct ControllerChoice {
  char (&user)[9];
  char (&password)[9];
  char (&addr)[20];
  char (&port)[20];
  char (&scheme)[20];
};

// True when the settings name a trust anchor for the controller's certificate.
bool controller_trust_anchor_set();

// Fills out for the controller behind the host address bind_addr (the SLP interface);
// orv_addr is the controller side of that link, probed first and taken when SLP finds
// nothing. ipmi_dev_path is the device of the credential query.
void select_controller(const SelectionRules& rules, const char* bind_addr, const char* orv_addr,
                       const char* ipmi_dev_path, ControllerChoice out);

}  // namespace orv
