// The command line of the host's programs. Their work takes no options: started without
// arguments they run; "--help" and "--version" only answer, and anything else is refused
// before the program touches a file or runs a tool.
#pragma once

namespace orv {

// The main of a program: with no arguments the result of run(). Otherwise the exit status
// after the answer: 0 for "--help" (usage on standard output) and "--version" ("NAME
// VERSION"), 2 for anything else (usage on standard error); run is not called.
int run_program(int argc, char** argv, const char* name, const char* usage, int (*run)());

}  // namespace orv
