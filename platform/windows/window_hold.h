// A console window of korvalin's own closes the moment the program ends: started by a
// double-click or a shortcut, korvalin asks for a key first, so its last lines can be read.
#pragma once

#include <windows.h>

#include "platform/host_wait.h"
#include "platform/text_output.h"

namespace korvalin {

class ConsoleCalls;
class ConsoleKeyboard;
class OutputCalls;
class WaitCalls;

// Whether korvalin is alone in its console (no cmd, PowerShell or other shell shares it) with
// the console as its standard input, which a key can then come from.
bool holdsTheWindowAtEnd(ConsoleCalls& calls, bool inputRedirected);

// Whether the window's own prompt is written, or the failure report's already stands above.
enum class ClosePrompt { own, thereAlready };

// Writes the prompt to `console`, unless one is there already, and waits for one key from
// `keyboard` (its console's input watched by `wait`), with the console's input in the program's
// own mode meanwhile: Ctrl+C is a key too. Keys typed before the prompt are discarded. An event
// that ends the program, such as the window closed, ends the wait.
void awaitKeyToClose(ConsoleCalls& calls, HANDLE input, ConsoleKeyboard& keyboard, HostWait& wait,
                     TextOutput& console, ClosePrompt prompt);

// The last lines stay until a key: the prompt on this process's console screen, whatever
// standard output is, and the key from `input`, in a wait of its own made of `waitCalls`.
void holdTheWindow(ConsoleCalls& calls, OutputCalls& output, WaitCalls& waitCalls, HANDLE input,
                   ClosePrompt prompt);

}  // namespace korvalin
