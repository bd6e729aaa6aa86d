// The host's serial ports as the channel sees them: claim a port, program its line, raise
// its control lines, write bytes and give it back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/port_problem.h"

namespace korvalin {

enum class Parity : std::uint8_t { none, odd, even, mark, space };
enum class StopBits : std::uint8_t { one, oneAndHalf, two };

struct LineFormat {
    std::uint16_t speed = 9600;
    std::uint16_t dataBits = 8;
    Parity parity = Parity::none;
    StopBits stopBits = StopBits::one;

    friend bool operator==(const LineFormat&, const LineFormat&) = default;
};

// Modem status lines, as bits, so several can be awaited together.
namespace modemLine {
constexpr unsigned dcd = 1;
constexpr unsigned cts = 2;
constexpr unsigned dsr = 4;
}  // namespace modemLine

// A serial port of this machine, as the system describes it without opening it.
struct FoundPort {
    std::string device;  // e.g. /dev/ttyUSB0
    std::string byId;    // a stable name that points at it, e.g. under /dev/serial/by-id
    std::string driver;
    std::string maker;  // USB adapters: as the adapter names itself
    std::string product;
    std::string serialNumber;
    std::string byPath{};        // a name after where it is plugged in, under /dev/serial/by-path
    bool systemConsole = false;  // the system's console: listed, never offered
    // A USB serial interface that no tty driver took, so that it has no device: where it is
    // on the USB (e.g. 1-2:1.0), its vendor and product ids, and the program that has probably
    // claimed it instead, when one is seen.
    std::string usbInterface{};
    std::string usbIds{};
    std::string claimedBy{};
    // An adapter whose driver the system reports failed or missing, which gives no working
    // port (it may still have a name): what is wrong and what to do, in words; empty for a
    // port in working order and for one no driver took.
    std::string problem{};

    friend bool operator==(const FoundPort&, const FoundPort&) = default;
};

// One claimed port. A failure raises with its PortProblem (PortFailures).
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    // Sets speed, data bits, parity and stop bits with no processing of the bytes, then
    // discards input waiting. Raises 68 when the port refuses.
    virtual void programLine(const LineFormat& format) = 0;
    // Raises DTR and RTS; a port without modem lines is used as it is. Raises 68. What the
    // user is told after the end about a port that worked all the same, when there is anything.
    virtual std::optional<PortProblem> raiseControlLines() = 0;
    // True once every line in `lines` is up, false when one is still down after timeoutMs.
    // A port that does not report its lines counts as having them all up.
    virtual bool awaitLines(unsigned lines, int timeoutMs) = 0;
    // Sends the bytes in order, unchanged, waiting only while the port's buffer is full.
    // Raises 24 when the buffer stays full, 68 when the port fails.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Returns once every byte written has left the computer, and the adapter too where it can
    // still hold some, waiting for a bounded time. Raises 24 when the bound expired first:
    // the output still waiting is discarded, the line stopped taking bytes. A request to end
    // the program ends the wait (TerminationRequested).
    virtual void waitUntilSent() = 0;
    // Lets the written bytes leave the line (for a bounded time), drops DTR and RTS,
    // discards waiting input and gives the port back. When the bound expired, the output
    // still waiting is discarded and, once the port is given back, 24 is raised: the bytes
    // did not all leave. A second call does nothing.
    virtual void close() = 0;
};

class SerialHost {
  public:
    virtual ~SerialHost() = default;
    // Opens port 1 or 2 and holds it for this program alone. Raises 68 when the port is
    // absent, not a serial port, the system console or held by another; 70 when this user
    // may not open it.
    virtual std::unique_ptr<SerialDevice> claimPort(int port) = 0;
    // The device of port 1 or 2, as the messages name it.
    virtual std::string deviceName(int port) const = 0;
};

}  // namespace korvalin
