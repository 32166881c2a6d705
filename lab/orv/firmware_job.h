// The virtual controller's firmware update service and its job.
//
// Scenario section [firmware] (without it the controller offers no update service):
//   namespace = root/cimv2     where NUV_SoftwareInstallationService and the job live
//   primary = ORV              InstanceID of the CIM_SoftwareIdentity whose VersionString
//   backup = ORV-backup        a primary (Update_Operation 0) or backup (1) update changes;
//                              a bank without an identity is updated unseen
//   statuses = ...             the job's "JobStatus" texts in order, separated by ";":
//                              "WORD|PHASE", or a bare PHASE for the word 0x0, or "-" for
//                              a poll at which the job is not listed, or "!TEXT" for
//                              TEXT as it is (no word added). Default:
//                              Initialization; Transfering file to ORV; updating firmware;
//                              ORV rebooting; Process Completed
//   job = 0                    InstallFromURI answers but starts no job
//   error = TEXT               InstallFromURI fails with CIM_ERR_FAILED and TEXT
//   record = PATH              one line per call (default /tmp/orvsim-firmware.log)
//
// InstallFromURI on NUV_SoftwareInstallationService (keys SystemCreationClassName
// "NUV_ManagementController", SystemName "ManagementController", CreationClassName
// "NUV_SoftwareInstallationService", Name "ORVSoftwareInstallatiIonService") takes "URI"
// and "Update_Operation" (uint8: 0 primary bank, 1 backup bank). The controller fetches
// the image from the URI (file, http, https, ftp, tftp); a firmware image starts with the
// line "ORVFW <version>". It answers 0 and starts a job; a URI it cannot fetch, or a file
// that is no image, fails the call. Every enumeration of CIM_ConcreteJob lists the jobs
// started (oldest first) with their current status and then moves each on; the last
// status stays. When a job shows the phase "Process Completed" with a word outside the
// diagnostic range 0x10 to 0x42, the image's version becomes the bank's version.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cimxml_codec.h"
#include "scenario.h"

namespace orvsim {

class FirmwareService {
 public:
  // Called with (namespace, InstanceID, version) when an update has completed.
  using SetVersion =
      std::function<void(const std::string&, const std::string&, const std::string&)>;

  bool configure(const Scenario& sc, SetVersion set_version, std::string* error);
  bool enabled() const { return enabled_; }

  // The answer to an extrinsic call this service owns; nullopt when it is not its call.
  std::optional<std::string> method(const cimxml::Request& c);
  // The jobs for an enumeration of cls in ns (moving them on); false when not its class.
  bool jobs(const std::string& ns, const std::string& cls, std::vector<cimxml::NamedInstance>* out);

 private:
  struct Job {
    std::string id;
    std::string version;
    int bank = 0;
    std::size_t at = 0;
    bool applied = false;
  };

  void record(const std::string& line);

  bool enabled_ = false;
  std::string ns_, primary_, backup_, record_;
  std::vector<std::string> statuses_;
  bool start_job_ = true;
  std::optional<std::string> error_;
  SetVersion set_version_;
  std::mutex mu_;
  std::vector<Job> jobs_;
  int count_ = 0;
};

}  // namespace orvsim
