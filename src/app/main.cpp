// kvmaint: merges a sorted change file into the main dictionary of the spelling checker, on the
// form or from the command line (src/cli).
#include "app/program.h"

int main(int argc, char** argv) { return kv::app::RunProgram(argc, argv); }
