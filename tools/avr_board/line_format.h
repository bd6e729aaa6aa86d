// Frame formats of the two ends of the board's serial line: what the sender programmed on the
// line (its termios) and what the firmware programmed in USART0. The simulator passes bytes
// whatever the rates, so the harness compares them itself.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace korvalin::avrboard {

struct FrameFormat {
    bool receiving = true;  // the board's receiver is on, asynchronous
    double rate = 0;        // bit/s
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;
    double rateTolerance = 0;  // the receiver's error budget, as a fraction of the rate
};

// USART0's registers, as the firmware wrote them.
struct UartRegisters {
    uint8_t ucsra, ucsrb, ucsrc, ubrrl, ubrrh;
};

FrameFormat boardFormat(const UartRegisters& registers, uint32_t cpuHz);
FrameFormat lineFormat(const termios& settings);

// "9600 8N1", or "off" for a board whose receiver is not on.
std::string describe(const FrameFormat& format);

// True when the board decodes what the line carries: same data bits and parity, rates within
// the receiver's tolerance. Stop bits do not matter: the receiver checks only the first.
bool boardReceives(const FrameFormat& line, const FrameFormat& board);

}  // namespace korvalin::avrboard
