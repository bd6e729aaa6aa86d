// Serial channels: a port opened from a device string, written to, and closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/serial_device.h"
#include "serial/port_settings.h"

namespace korvalin {

class SerialChannel {
  public:
    // Opens the port of settings read by parsePortFields: 7 when the queues cannot be had,
    // 68 or 70 from the claim, 64 for a speed or format the port cannot take, 24 when DSR
    // or DCD stays down past openTimeout.
    static std::unique_ptr<SerialChannel> open(SerialHost& host, const PortSettings& settings);

    const PortSettings& settings() const { return settings_; }
    // What the user is told after the end about the port, though it works: none, mostly.
    const std::optional<PortProblem>& note() const { return note_; }
    // Each byte unchanged, after the monitored modem lines are up: 24 when one stays down.
    void write(std::string_view text);
    // Once every byte written has left; 24 when the line stops taking them (see SerialDevice).
    void waitUntilSent();
    // Drains (bounded), drops DTR and RTS and gives the port back; 24 once it is back when
    // the bound expired before every byte had left.
    void close();

  private:
    SerialChannel(const PortSettings& settings, std::unique_ptr<SerialDevice> device,
                  std::optional<PortProblem> note, std::unique_ptr<std::uint8_t[]> receiveQueue,
                  std::unique_ptr<std::uint8_t[]> transmitQueue);

    PortSettings settings_;
    std::unique_ptr<SerialDevice> device_;
    std::optional<PortProblem> note_;
    // The driver queues bytes itself; the channel keeps its own two queues so that a host
    // short of memory refuses the open as it always has.
    std::unique_ptr<std::uint8_t[]> receiveQueue_;
    std::unique_ptr<std::uint8_t[]> transmitQueue_;
};

// The open channels by number (1 to 255) and where print output goes. It keeps what the user
// is told about the ports after the end: the notes of ports that worked all the same, and the
// cause of the last port failure, which left with the error.
class ChannelTable {
  public:
    explicit ChannelTable(SerialHost& host) : host_(host) {}

    // 64 for a refused device string; 5 for a number outside 1 to 255 or already open; 68
    // when the port is open on another channel; otherwise as SerialChannel::open.
    void openSerialChannel(std::string_view spec, int channel);
    // 5 when the channel is not open.
    void selectOutputChannel(int channel);
    // To the selected channel, unchanged, nothing added; 5 when none is selected.
    void writeChannelText(std::string_view text);
    void endOutput() { selected_ = 0; }
    // Returns once every byte written to `channel` has left, as SerialChannel::waitUntilSent;
    // 5 when the channel is not open.
    void waitUntilSent(int channel);
    // Records, for the user to be told after the end, that the download on the open `channel`
    // was held up for `seconds` after its byte `lastByteSent`: told as the last failure is.
    void noteDownloadHeldUp(int channel, double seconds, int lastByteSent);
    // A channel that is not open is left alone.
    void closeSerialChannel(int channel);
    // Each channel leaves the table before its close runs, so a close that raises is never
    // run twice for the same channel; a later call closes the rest.
    void closeAllChannels();

    // In the order they came.
    const std::vector<PortProblem>& portNotes() const { return notes_; }
    // Why the last port failure happened, or the download was held up, if either did.
    const std::optional<PortProblem>& lastPortProblem() const { return lastProblem_; }

  private:
    // Runs a port's operation, keeping the cause of its failure.
    template <typename Operation>
    void keepingTheCause(Operation&& operation);

    SerialHost& host_;
    std::map<int, std::unique_ptr<SerialChannel>> channels_;
    int selected_ = 0;
    std::vector<PortProblem> notes_;
    std::optional<PortProblem> lastProblem_;
};

}  // namespace korvalin
