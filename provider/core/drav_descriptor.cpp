// Package descriptors: the descriptor reader, the priority table and the adapter choice.
#include "drav_descriptor.h"

#include "bounded_copy.h"
#include "drav_status.h"
#include "registry.h"

extern "C" {

UpdateFileLocation update_file_location;

void getPkgAssociation(int) {}

void getPkgProviderName(int pkgIdx) {
  if (pkgIdx < 0 || pkgIdx >= drav::kMaxPkgs) return;
  PkgRecord& rec = pkgInstance[pkgIdx];
  const drav::Adapter* a = drav::select_adapter(rec);
  rec.InstallFunc = a ? a->install : nullptr;
}

void trimXMLString(char*) {}
void getXmlTagData(char*) {}

int findCfgFileName(char* buf) {
  orv::copy_bounded(buf, 1024, "/var/tmp/NUV/Kolta/Package/image/payload.xml");
  return 1;
}

int SetFileLocation(const char* text) {
  orv::copy_bounded(update_file_location.location, sizeof update_file_location.location,
                    text ? text : "", 1024);
  update_file_location.state = 0;
  return 0;
}

UpdateFileLocation GetFileLocation(void) { return update_file_location; }

}  // extern "C"
