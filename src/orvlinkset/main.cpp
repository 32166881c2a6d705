// orvlinkset: no arguments for its work (--help, --version answer only); exit status 0
// or 1.
#include "command_line.h"
#include "orvlinkset.h"

int main(int argc, char** argv) {
  static const char usage[] =
      "usage: orvlinkset [--help | --version]\n"
      "Sets up the host's networking towards the management controller's USB network\n"
      "links: for each vusbN interface a virtual switch, a port group and a VMkernel\n"
      "interface with an address in the controller's subnet (found over SLP); first it\n"
      "removes what was left for links that have gone. Started by the host at boot.\n"
      "\n"
      "Runs:   esxcli, esxcfg-nics, esxcfg-vswitch, esxcfg-vmknic (through the shell)\n"
      "Reads:  /etc/cim/nuv/orv.conf (settings)\n"
      "Writes: /tmp/lauusb_flag (while running), /tmp/NUVORVLog.log while /tmp/NUVORVLOG\n"
      "        exists\n"
      "\n"
      "Exit status: 0  every link configured, or another instance holds the lock\n"
      "             1  the interface listing (esxcfg-nics -l) could not be run or\n"
      "                exited non-zero, or a link failed twice\n"
      "             2  an unknown argument; nothing was done\n";
  return orv::run_program(argc, argv, "orvlinkset", usage, linkset::orvlinkset_run);
}
