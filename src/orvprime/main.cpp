// orvprime: no arguments for its work (--help, --version answer only); see orvprime.h.
#include "command_line.h"
#include "orvprime.h"

int main(int argc, char** argv) {
  static const char usage[] =
      "usage: orvprime [--help | --version]\n"
      "Asks the local CIM broker to take the staged schema into use: one enumeration of\n"
      "NUV_Concrete in nuv/cimv2 and one GetClass call for /nuv/orv0/cimv2. Started by\n"
      "the host after the staging tree of orvmirror was taken into the broker.\n"
      "\n"
      "Reads:  /etc/cim/nuv/orv.conf (broker_* settings)\n"
      "Writes: the system log, standard output, /tmp/NUVORVLog.log while /tmp/NUVORVLOG\n"
      "        exists\n"
      "\n"
      "Exit status: 0  always after a run (the results are only reported)\n"
      "             2  an unknown argument; nothing was done\n"
      "The outcome: \"cim connect failed\" on standard output means the broker was not\n"
      "reached; otherwise \"enumInstanceNames end  CODE\" (standard output) and \"invodke\n"
      "methos end CODE\" (system log) give the two requests' status codes, 0 for success.\n";
  return orv::run_program(argc, argv, "orvprime", usage, orvprime_run);
}
