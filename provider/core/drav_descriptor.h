// Package descriptors: reading a package's descriptor into its PkgRecord, its priority
// (OrderFlag) and the choice of its vendor adapter (InstallFunc, through the adapter
// registry), the fixed path of the payload list, and the exported location holder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drav {
// The largest descriptor read; anything larger fails its package as unreadable.
inline constexpr std::size_t kMaxDescriptorBytes = 1 << 20;
}  // namespace drav

// The location holder (not used by the run itself).
struct UpdateFileLocation {
  char location[4096];
  int32_t state;
};

// Reads the descriptor at the package's LocalFilePath ("file:/..."); a descriptor that
// cannot be opened, or is not a regular file of at most kMaxDescriptorBytes, is reported
// as status 12 and gives OrderFlag 1002.
void getPkgAssociation(int pkgIdx);
// Sets InstallFunc by the selection table (first match wins), or clears it.
void getPkgProviderName(int pkgIdx);

// Cleaning of one descriptor line and the cut of a value line, both in place.
void trimXMLString(char* text);
void getXmlTagData(char* text);

// Writes the payload list's path into buf (1024 characters); always true.
bool findCfgFileName(char* buf);

// The location holder and its access (exported for co-loaded components).
extern "C" {

extern UpdateFileLocation update_file_location;
int SetFileLocation(const char* text);
UpdateFileLocation GetFileLocation(void);

}  // extern "C"
