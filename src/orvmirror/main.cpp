// orvmirror takes no arguments; see orvmirror.h.
#include "orvmirror.h"

int main() { return orvmirror_main(); }
