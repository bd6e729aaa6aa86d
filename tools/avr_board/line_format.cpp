/*
 * Reduces two descriptions of a serial line, the USART0 register values and a termios, to the same
 * FrameFormat so that they can be compared or printed. boardFormat decodes register bits and
 * lineFormat reads the termios flags. boardReceives then takes one of each and decides whether the
 * bytes would be understood.
 */
#include "line_format.h"

#include <cmath>
#include <cstdio>

namespace korvalin::avrboard {

namespace {

// ATmega328P USART0 bits.
constexpr uint8_t u2x = 1 << 1;                                            // UCSR0A
constexpr uint8_t rxen = 1 << 4, ucsz2 = 1 << 2;                           // UCSR0B
constexpr int umselShift = 6, upmShift = 4, usbs = 1 << 3, ucszShift = 1;  // UCSR0C

double termiosRate(speed_t speed) {
    struct Entry {
        speed_t speed;
        double rate;
    };
    static constexpr Entry table[] = {
        {B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134.5},
        {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
        {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    };
    for (const Entry& e : table) {
        if (e.speed == speed) {
            return e.rate;
        }
    }
    // A speed outside the table gives 0, which boardReceives never accepts.
    return 0;
}

}  // namespace

FrameFormat boardFormat(const UartRegisters& r, uint32_t cpuHz) {
    FrameFormat f;
    // Both mode bits must be zero, which is asynchronous operation; otherwise the receiver counts
    // as off.
    f.receiving = (r.ucsrb & rxen) != 0 && ((r.ucsrc >> umselShift) & 3) == 0;
    bool doubleSpeed = (r.ucsra & u2x) != 0;
    unsigned ubrr = ((r.ubrrh & 0x0F) << 8) | r.ubrrl;
    // At 16 MHz with ubrr 103 and normal speed this is 16000000 / (16 * 104), about 9615 bit/s.
    // The + 1 also keeps the divisor above zero.
    f.rate = double(cpuHz) / ((doubleSpeed ? 8.0 : 16.0) * (ubrr + 1));
    int size = (r.ucsrc >> ucszShift) & 3;
    // Size 0 to 3 means 5 to 8 bits; size 3 with ucsz2 set means 9.
    f.dataBits = (r.ucsrb & ucsz2) && size == 3 ? 9 : 5 + size;
    switch ((r.ucsrc >> upmShift) & 3) {
        case 2:
            f.parity = 'E';
            break;
        case 3:
            f.parity = 'O';
            break;
        default:
            f.parity = 'N';
    }
    f.stopBits = (r.ucsrc & usbs) ? 2 : 1;
    // The data sheet's recommended receiver error for 8 to 9 bit frames.
    f.rateTolerance = doubleSpeed ? 0.015 : 0.02;
    return f;
}

FrameFormat lineFormat(const termios& t) {
    FrameFormat f;
    f.rate = termiosRate(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            f.dataBits = 5;
            break;
        case CS6:
            f.dataBits = 6;
            break;
        case CS7:
            f.dataBits = 7;
            break;
        default:
            f.dataBits = 8;
    }
    f.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

std::string describe(const FrameFormat& f) {
    if (!f.receiving) {
        return "off";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.0f %d%c%d", f.rate, f.dataBits, f.parity, f.stopBits);
    return text;
}

bool boardReceives(const FrameFormat& line, const FrameFormat& board) {
    // The rate check comes before the division below. A 9600 line against 9615 is 0.16% off and
    // passes; 115200 against 117647 at double speed is 2.1% off and fails the 1.5% limit.
    return board.receiving && line.rate > 0 && line.dataBits == board.dataBits &&
           line.parity == board.parity &&
           std::fabs(board.rate / line.rate - 1) <= board.rateTolerance;
}

}  // namespace korvalin::avrboard
