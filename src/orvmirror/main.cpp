// orvmirror: no arguments for its work (--help, --version answer only); see orvmirror.h.
#include "command_line.h"
#include "orvmirror.h"

int main(int argc, char** argv) {
  static const char usage[] =
      "usage: orvmirror [--help | --version]\n"
      "Mirrors the management controller's CIM schema into the broker's staging tree.\n"
      "Started by the host at every boot; each start reads the state file and either\n"
      "counts, acknowledges a finished staging, or starts one worker in the background.\n"
      "\n"
      "Reads:  /etc/cim/nuv/orv_fw_schema (state), /etc/cim/nuv/orv.conf (settings),\n"
      "        /dev/ipmi0 and the other IPMI devices, the controller over CIM-XML,\n"
      "        /var/lib/sfcb/registration/vmw_orvpassthru-providerRegister,\n"
      "        /bootbank/cimstgc.tgz, /tmp/CERT_FLAG (restricts the mirrored classes)\n"
      "Writes: /etc/cim/nuv/orv_fw_schema, /etc/cim/nuv/orv_fw_schema.lock (held by the\n"
      "        worker), /tmp/opp/ (the staging tree /tmp/opp/stage/), /tmp/opp_work/,\n"
      "        /tmp/NUVORVLog.log while /tmp/NUVORVLOG exists\n"
      "\n"
      "Exit status: 0  a start counted, a worker started, or the worker's work done\n"
      "             1  a finished staging (state \"ready\") was acknowledged\n"
      "             255  failure (state file not writable, fork or node set-up failed)\n"
      "             2  an unknown argument; nothing was done\n"
      "The worker's outcome is in the state file: SCHEMA_STATE \"ready\" is a new staging;\n"
      "\"check\" is nothing new, or a failure that the diagnostic log names.\n";
  return orv::run_program(argc, argv, "orvmirror", usage, orvmirror_main);
}
