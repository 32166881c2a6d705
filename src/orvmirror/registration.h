// The provider registration entry of one mirrored class: every class goes to the
// pass-through provider.
#pragma once

#include <cstdio>

// Appends one six-line registration entry for class cn in the staged namespace ns
// ("nuv/orv0/cimv2") to fp; is_association non-zero adds "association " to the type.
// Always returns 0; write errors are not checked (fp may be an open_memstream).
int write_reg_file(FILE* fp, const char* ns, const char* cn, int is_association);
