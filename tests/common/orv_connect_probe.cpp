// orv_connect_probe BIND_ADDR IPMI_DEV COUNT: calls util_cmciConnect COUNT times and,
// after each call, prints the slot ("addr port scheme user inited") and the status of an
// instance-name enumeration of CIM_Namespace in root/interop with the client. For scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orv_cimom_connect.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: orv_connect_probe BIND_ADDR IPMI_DEV COUNT\n");
    return 2;
  }
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(argv[1], int_bind[i]) == 0) slot = i;
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    CMPIStatus st{CMPI_RC_OK, nullptr};
    CMCIClient* cl = util_cmciConnect(argv[1], argv[2], &st);
    if (st.msg) CMRelease(st.msg);
    if (!cl) {
      std::printf("no client\n");
      continue;
    }
    const orv_conn_info& s = orv_conn_data[slot];
    CMPIObjectPath* op = newCMPIObjectPath("root/interop", "CIM_Namespace", nullptr);
    CMPIStatus est{CMPI_RC_OK, nullptr};
    CMPIEnumeration* en = cl->ft->enumInstanceNames(cl, op, &est);
    std::printf("%s %s %s %s %d enum=%d\n", s.orv_addr, s.orv_port, s.schema, s.orv_userid,
                s.is_inited, static_cast<int>(est.rc));
    if (en) CMRelease(en);
    if (est.msg) CMRelease(est.msg);
    CMRelease(op);
    cl->ft->release(cl);
  }
  return 0;
}
