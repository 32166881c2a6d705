// The host's archive library libunzipfile.so, which the provider links (found on its run
// path "$ORIGIN/../lib:/usr/lib/cim"). The host provides it; in the lab, lab/unzip does.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Unpacks the ZIP archive at archive below the directory dest (created when missing),
// every member at its relative path inside the archive. 0 when the archive was unpacked;
// any other value is a failure code.
int Minizip(const char* archive, const char* dest);

#ifdef __cplusplus
}
#endif
