// korvalin on Windows: wmain hands the arguments, as UTF-8, to the Windows root.
#include <new>
#include <string>
#include <vector>

#include "app/main/windows_run.h"
#include "platform/windows/wide_text.h"
#include "runtime/end_sequence.h"

// Wide, so a port name outside the ANSI code page arrives whole. The conversion comes before
// the run's own answer to memory that runs out.
int wmain(int argc, wchar_t** argv) try {
    std::vector<std::string> arguments = korvalin::utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return korvalin::runOnWindowsHost(argc, pointers.data());
} catch (const std::bad_alloc&) {
    return korvalin::reportOutOfMemoryAtStart();
}
