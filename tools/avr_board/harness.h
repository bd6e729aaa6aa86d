// The harness around the simulated board: bytes arrive on its UART at simulated instants, and
// what happens is reported as lines ("byte 07", "ds1307 write 00 ...", "uart 9615 8N1", ...).
// Simulated time is the board's own: a byte's instant is given by whoever feeds it (the test,
// or the real-time bridge that stamps each byte as it comes off the pseudo-terminal), so how
// fast the simulation runs changes nothing the firmware sees.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "line_format.h"
#include "simulated_board.h"

namespace korvalin::avrboard {

class Harness {
  public:
    using Say = std::function<void(const std::string&)>;

    Harness(SimulatedBoard& board, Say say);
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Queues a byte the sender put on the line with the line's settings `line`, to reach the
    // board's receiver at simulated cycle `cycle` (never before the bytes queued earlier, nor
    // before the present).
    void arrive(uint64_t cycle, uint8_t byte, const FrameFormat& line);
    // Runs the board to `cycle`, handing each queued byte to its receiver at its instant.
    void runUntil(uint64_t cycle);
    // Runs the board until every queued byte has been taken and the firmware has had time to
    // act on it.
    void settle();
    // The DS1307's clock now, beside the host's time given for this instant.
    void reportClock(board::Micros hostLocalTime);

    SimulatedBoard& board() { return board_; }

  private:
    struct Arrival {
        uint64_t cycle;
        uint8_t byte;
        FrameFormat line;
    };

    void pass(const Arrival& arrival);
    void reportUartChange();

    SimulatedBoard& board_;
    Say say_;
    std::deque<Arrival> arrivals_;
    std::string reportedUart_ = "off";
    std::string reportedLine_;
    std::string reportedMismatch_;
};

}  // namespace korvalin::avrboard
