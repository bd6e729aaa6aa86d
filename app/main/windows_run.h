// korvalin on Windows: the composition root, making the Windows parts and giving them to the
// run.
#pragma once

namespace korvalin {

// wmain's whole work, on the arguments as UTF-8: the command line's answer, or the run.
int runOnWindowsHost(int argc, char** argv);

}  // namespace korvalin
