// orvlinkset: no arguments; exit status 0 or 1.
#include "orvlinkset.h"

int main() { return linkset::orvlinkset_run(); }
