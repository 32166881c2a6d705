// orvprime takes no arguments; see orvprime.h.
#include "orvprime.h"

int main() { return orvprime_run(); }
