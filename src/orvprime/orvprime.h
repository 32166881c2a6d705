// orvprime: asks the local broker (settings broker_*) to take the staged schema into use.
#pragma once

// The whole run: one enumeration of the pass-through class and one GetClass call for the
// staged namespace, reported to the system log and standard output. Always returns 0.
int orvprime_run();
