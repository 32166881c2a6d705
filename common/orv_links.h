// The controller's USB network links, the one table of their addresses: link n (0..3) has
// the host side 169.254.(95+n).101 and the controller side 169.254.(95+n).118; while the
// controller is searched for, the host interface of link n carries 169.254.30.(30+n).
// Discovery, the CIM connection, the GetClass client, orvmirror and orvlinkset take their
// addresses from here.
#pragma once

inline constexpr int kOrvLinkCount = 4;

// Host side and controller side of each link, in slot order (the documented names).
extern const char* const int_bind[kOrvLinkCount];
extern const char* const int_ORV[kOrvLinkCount];

namespace orv {

// The host side of each link while the controller is searched for (netmask 255.255.0.0).
extern const char* const kLinkSearchAddr[kOrvLinkCount];

// Link 0, the link orvmirror and the GetClass client use.
inline const char* host_link_addr() { return int_bind[0]; }
inline const char* orv_link_addr() { return int_ORV[0]; }

// The link whose host side is addr (exact text), or -1.
int link_of_host_addr(const char* addr);

}  // namespace orv
