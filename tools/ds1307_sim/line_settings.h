// The line settings of the board's side of the serial line, in the report's words.
#pragma once

#include <termios.h>

#include <string>

namespace korvalin::board {

// "line 9600 8N1 raw", or "line 38400 8N1 cooked icrnl opost icanon echo" naming every flag
// that would let the driver change or act on the bytes.
std::string lineText(const termios& settings);

// "control clocal cread hupcl -crtscts -ixoff": the flow and modem handling, stty style.
std::string controlText(const termios& settings);

}  // namespace korvalin::board
