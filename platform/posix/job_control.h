// The shell's job control: a program may use the terminal only while its process group is the
// terminal's foreground one.
#pragma once

namespace korvalin {

// True unless `terminal` is this program's controlling terminal and another process group is
// in its foreground (a job continued in the background). A terminal that is not the
// controlling one knows no job control: it is always the program's to use.
bool inTheForeground(int terminal);

}  // namespace korvalin
