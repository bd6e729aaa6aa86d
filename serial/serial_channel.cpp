/*
 * Opens, writes and closes serial ports, and keeps a table of them by channel number. Opening
 * parses the device string, refuses a clash with an open channel, then claims and programs the
 * port; only a channel that opened fully enters the table. Text goes to the selected channel one
 * byte at a time. Port operations run through keepingTheCause, which stores the details of a
 * failure before the error travels on.
 */
#include "serial/serial_channel.h"

#include <new>

#include "base/errors.h"

namespace korvalin {
namespace {

constexpr std::size_t queueSize = 512;

// Yields null instead of throwing std::bad_alloc, so open can report the shortage as error 7.
std::unique_ptr<std::uint8_t[]> newQueue() {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[queueSize]);
}

}  // namespace

SerialChannel::SerialChannel(const PortSettings& settings, std::unique_ptr<SerialDevice> device,
                             std::optional<PortProblem> note,
                             std::unique_ptr<std::uint8_t[]> receiveQueue,
                             std::unique_ptr<std::uint8_t[]> transmitQueue)
    : settings_(settings),
      device_(std::move(device)),
      note_(std::move(note)),
      receiveQueue_(std::move(receiveQueue)),
      transmitQueue_(std::move(transmitQueue)) {}

std::unique_ptr<SerialChannel> SerialChannel::open(SerialHost& host, const PortSettings& settings) {
    auto receiveQueue = newQueue();
    auto transmitQueue = receiveQueue ? newQueue() : nullptr;
    // The second queue is tried only if the first was had, so this one test covers both. It comes
    // before the claim, so a shortage leaves the port untouched.
    if (!transmitQueue) {
        raiseError(error::outOfMemory);
    }
    auto device = host.claimPort(settings.port);
    std::optional<PortProblem> note;
    // The port is claimed from here on, so any failure must close the device before it is passed
    // on.
    try {
        checkLineSettings(settings);
        device->programLine(settings.lineFormat());
        note = device->raiseControlLines();
        // CTS is not awaited at the open. With the default settings only DSR is, for up to 10000
        // ms, since cdTimeout is 0.
        const unsigned awaited = (settings.dsTimeout != 0 ? modemLine::dsr : 0) |
                                 (settings.cdTimeout != 0 ? modemLine::dcd : 0);
        if (settings.openTimeout != 0 && awaited != 0 &&
            !device->awaitLines(awaited, settings.openTimeout)) {
            raiseError(error::deviceTimeout);
        }
    } catch (...) {
        device->close();
        throw;
    }
    return std::unique_ptr<SerialChannel>(
        new SerialChannel(settings, std::move(device), std::move(note), std::move(receiveQueue),
                          std::move(transmitQueue)));
}

void SerialChannel::write(std::string_view text) {
    const struct {
        std::uint16_t limit;
        unsigned line;
    } monitored[] = {{settings_.csTimeout, modemLine::cts},
                     {settings_.dsTimeout, modemLine::dsr},
                     {settings_.cdTimeout, modemLine::dcd}};
    for (const char c : text) {
        // The lines are checked again before each byte, in the order CTS, DSR, DCD, each with its
        // own limit. If one times out at the third byte, the first two have already gone to the
        // device.
        for (const auto& [limit, line] : monitored) {
            if (limit != 0 && !device_->awaitLines(line, limit)) {
                raiseError(error::deviceTimeout);
            }
        }
        transmitQueue_[0] = static_cast<std::uint8_t>(c);
        device_->write({transmitQueue_.get(), 1});
    }
}

void SerialChannel::waitUntilSent() {
    device_->waitUntilSent();
}

void SerialChannel::close() {
    device_->close();
}

template <typename Operation>
void ChannelTable::keepingTheCause(Operation&& operation) {
    try {
        operation();
    } catch (const OperationFailed& failed) {
        // A failure that carries no port details leaves the previously stored cause in place.
        if (failed.port) {
            lastProblem_ = failed.port;
        }
        throw;
    }
}

void ChannelTable::openSerialChannel(std::string_view spec, int channel) {
    // Parsed before the channel number is checked, so a bad string gives 64 even when the number
    // is bad too.
    const PortSettings settings = parsePortFields(spec);
    if (channel < 1 || channel > 255 || channels_.contains(channel)) {
        raiseError(error::illegalFunctionCall);
    }
    for (const auto& [number, open] : channels_) {
        if (open->settings().port == settings.port) {
            raiseError(error::deviceUnavailable);
        }
    }
    keepingTheCause([&] {
        // SerialChannel::open finishes before emplace runs, so a failed open adds no entry. The
        // number was found free above, so the entry returned is the new one.
        const auto& opened = channels_.emplace(channel, SerialChannel::open(host_, settings));
        if (const std::optional<PortProblem>& note = opened.first->second->note()) {
            notes_.push_back(*note);
        }
    });
}

void ChannelTable::selectOutputChannel(int channel) {
    if (!channels_.contains(channel)) {
        raiseError(error::illegalFunctionCall);
    }
    selected_ = channel;
}

void ChannelTable::writeChannelText(std::string_view text) {
    // With nothing selected, selected_ is 0, which is never a key because channels start at 1, so
    // the lookup fails and raises 5.
    const auto found = channels_.find(selected_);
    if (found == channels_.end()) {
        raiseError(error::illegalFunctionCall);
    }
    keepingTheCause([&] { found->second->write(text); });
}

void ChannelTable::waitUntilSent(int channel) {
    const auto found = channels_.find(channel);
    if (found == channels_.end()) {
        raiseError(error::illegalFunctionCall);
    }
    keepingTheCause([&] { found->second->waitUntilSent(); });
}

// Replaces any cause stored earlier. A channel that is not open is ignored rather than raising 5.
void ChannelTable::noteDownloadHeldUp(int channel, double seconds, int lastByteSent) {
    const auto found = channels_.find(channel);
    if (found == channels_.end()) {
        return;
    }
    PortProblem problem;
    problem.device = host_.deviceName(found->second->settings().port);
    problem.cause = PortCause::downloadHeldUp;
    problem.heldUpSeconds = seconds;
    problem.lastByteSent = lastByteSent;
    lastProblem_ = std::move(problem);
}

void ChannelTable::closeSerialChannel(int channel) {
    // The extracted node owns the channel, so it is destroyed on leaving this function even when
    // its close raises.
    auto node = channels_.extract(channel);
    if (node.empty()) {
        return;
    }
    // Cleared before the close, so a later write raises 5 even if the close failed.
    if (selected_ == channel) {
        selected_ = 0;
    }
    keepingTheCause([&] { node.mapped()->close(); });
}

void ChannelTable::closeAllChannels() {
    // Each pass removes the first entry, so begin() is fetched afresh. A close that raises leaves
    // the loop with the higher-numbered channels still in the table.
    while (!channels_.empty()) {
        closeSerialChannel(channels_.begin()->first);
    }
}

}  // namespace korvalin
