/*
 * Puts a termios structure into words for the report, without changing any setting. lineText gives
 * speed, frame format and whether the driver would alter the bytes; controlText gives flow and
 * modem handling. Both walk constant tables of flags through isSet, so the order of a table is the
 * order of the words printed.
 */
#include "line_settings.h"

#include <array>
#include <utility>

namespace korvalin::board {

namespace {

// The flags are spread over several termios fields, so each entry carries a pointer to the member
// its bit belongs to.
struct Flag {
    tcflag_t termios::*field;
    tcflag_t bit;
    const char* name;
};

// Everything cfmakeraw clears: any of these set means the bytes are not passed as they are.
constexpr std::array<Flag, 14> cookingFlags{{
    {&termios::c_iflag, IGNBRK, "ignbrk"},
    {&termios::c_iflag, BRKINT, "brkint"},
    {&termios::c_iflag, PARMRK, "parmrk"},
    {&termios::c_iflag, ISTRIP, "istrip"},
    {&termios::c_iflag, INLCR, "inlcr"},
    {&termios::c_iflag, IGNCR, "igncr"},
    {&termios::c_iflag, ICRNL, "icrnl"},
    {&termios::c_iflag, IXON, "ixon"},
    {&termios::c_oflag, OPOST, "opost"},
    {&termios::c_lflag, ECHO, "echo"},
    {&termios::c_lflag, ECHONL, "echonl"},
    {&termios::c_lflag, ICANON, "icanon"},
    {&termios::c_lflag, ISIG, "isig"},
    {&termios::c_lflag, IEXTEN, "iexten"},
}};

// Printed whether set or not. IXOFF sits in the input flags, unlike the other four.
constexpr std::array<Flag, 5> controlFlags{{
    {&termios::c_cflag, CLOCAL, "clocal"},
    {&termios::c_cflag, CREAD, "cread"},
    {&termios::c_cflag, HUPCL, "hupcl"},
    {&termios::c_cflag, CRTSCTS, "crtscts"},
    {&termios::c_iflag, IXOFF, "ixoff"},
}};

// speed_t values are codes that need not equal the baud rate, so they are looked up and not
// printed as numbers.
constexpr std::array<std::pair<speed_t, const char*>, 19> speeds{{
    {B0, "0"},         {B50, "50"},         {B75, "75"},         {B110, "110"},
    {B134, "134"},     {B150, "150"},       {B200, "200"},       {B300, "300"},
    {B600, "600"},     {B1200, "1200"},     {B1800, "1800"},     {B2400, "2400"},
    {B4800, "4800"},   {B9600, "9600"},     {B19200, "19200"},   {B38400, "38400"},
    {B57600, "57600"}, {B115200, "115200"}, {B230400, "230400"},
}};

std::string speedText(speed_t speed) {
    for (const auto& [code, text] : speeds) {
        if (code == speed) {
            return text;
        }
    }
    // Reached for speeds above 230400 and for codes missing from the table.
    return "other";
}

bool isSet(const termios& settings, const Flag& flag) {
    return (settings.*flag.field & flag.bit) != 0;
}

}  // namespace

std::string lineText(const termios& settings) {
    // Linux keeps one speed for both directions.
    std::string text = "line " + speedText(cfgetospeed(&settings)) + " ";
    // The character size is a field of several bits, so it is compared as a whole under its mask;
    // testing single bits would confuse the sizes.
    switch (settings.c_cflag & CSIZE) {
        case CS5:
            text += "5";
            break;
        case CS6:
            text += "6";
            break;
        case CS7:
            text += "7";
            break;
        default:
            text += "8";
            break;
    }
    if ((settings.c_cflag & PARENB) == 0) {
        text += "N";
    } else {
        // PARODD only chooses the kind of parity, so it counts only when PARENB is set.
        text += (settings.c_cflag & PARODD) != 0 ? "O" : "E";
    }
    text += (settings.c_cflag & CSTOPB) != 0 ? "2" : "1";

    std::string cooking;
    for (const Flag& flag : cookingFlags) {
        if (isSet(settings, flag)) {
            cooking += std::string(" ") + flag.name;
        }
    }
    // Each name brings its own leading space: icrnl and echo make " cooked icrnl echo".
    return text + (cooking.empty() ? " raw" : " cooked" + cooking);
}

std::string controlText(const termios& settings) {
    std::string text = "control";
    for (const Flag& flag : controlFlags) {
        // A cleared flag gets a minus sign, as in "-crtscts", so all five names appear every time.
        text += std::string(isSet(settings, flag) ? " " : " -") + flag.name;
    }
    return text;
}

}  // namespace korvalin::board
