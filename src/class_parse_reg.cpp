#include "class_parse_reg.h"

int write_reg_file(FILE*, const char*, const char*, int) { return 0; }
int mkdir_p(const char*) { return -1; }
int porpulate_orv_reposity(int, const char*) { return -1; }
