// The command line of the host's programs. Their work takes no options: started without
// arguments they run; "--help" and "--version" only answer, and anything else is refused
// before the program touches a file or runs a tool.
#pragma once

namespace orv {

// What a start with these arguments ends with: -1 means no arguments, so the caller does
// its run. Otherwise the exit status, after the answer is written: 0 for "--help" (usage
// on standard output) and "--version" ("NAME VERSION"), 2 for anything else (usage on
// standard error).
int answer_command_line(int argc, char** argv, const char* name, const char* usage);

}  // namespace orv
