#include "app/port_messages.h"

#include <algorithm>
#include <cmath>

#include "base/outside_text.h"

namespace korvalin {
namespace {

// What the port is, in the words its maker gives it, else its driver's name.
std::string portTitle(const FoundPort& port) {
    // Maker "FTDI" and product "FT232R" give "FTDI FT232R"; either one alone stands without a
    // stray space. The result is empty only when the driver's name is empty too.
    std::string title = port.maker;
    if (!port.product.empty()) {
        title += (title.empty() ? "" : " ") + port.product;
    }
    return title.empty() ? port.driver : title;
}

// Empty parts are skipped, so callers can pass a detail that is missing without leaving a doubled
// or trailing comma.
std::string joined(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            text += (text.empty() ? "" : ", ") + part;
        }
    }
    return text;
}

// An adapter no driver took has no device to give: it is only told of.
bool hasNoDevice(const FoundPort& port) {
    return port.device.empty();
}

// What to do about an adapter no driver took.
std::string unboundAdvice(const FoundPort& port) {
    if (port.claimedBy == "brltty") {
        return "brltty runs and has probably claimed it as a braille display: remove brltty, or "
               "disable it and its udev rules";
    }
    return "see what dmesg says";
}

// "QinHeng Electronics USB Serial (1a86:7523)"
std::string adapterTitle(const FoundPort& port) {
    const std::string title = portTitle(port);
    return title.empty() ? port.usbIds : title + " (" + port.usbIds + ")";
}

// The adapters that no driver took, where a port was looked for and not found.
std::string unboundAdaptersHint(std::span<const FoundPort> found) {
    std::string text;
    for (const FoundPort& port : found) {
        if (hasNoDevice(port) && port.problem.empty()) {
            text += "; a USB serial adapter that no driver took: " + adapterTitle(port) +
                    " at USB " + port.usbInterface + "; " + unboundAdvice(port);
        }
    }
    return text;
}

// Which name to give for a USB port that its by-id name does not tell from the others: one
// with none, or one of adapters alike without serial numbers of their own, whose by-id name
// is the same, so that it points at one of them only, whichever came last.
std::string namingAdvice(const FoundPort& port, std::span<const FoundPort> found) {
    if (port.byPath.empty() || (port.maker.empty() && port.product.empty())) {
        return "";
    }
    const bool shared = std::any_of(found.begin(), found.end(), [&](const FoundPort& other) {
        return !hasNoDevice(other) && other.maker == port.maker && other.product == port.product &&
               other.serialNumber == port.serialNumber && other.byId.empty() != port.byId.empty();
    });
    if (shared) {
        return "; give --port " + port.byPath + " (adapters alike share one by-id name)";
    }
    if (port.byId.empty()) {
        return "; give --port " + port.byPath + " (it has no by-id name)";
    }
    return "";
}

// The ports to try instead of `device`, and the first of them as the choice to make; then
// the adapters whose driver failed, with what to do, since one of them may be the board's. A
// system console is never offered: the claim refuses it.
std::string otherPortsHint(const std::string& device, std::span<const FoundPort> found,
                           const HostTexts& texts) {
    std::string names;
    std::string first;
    std::string notWorking;
    for (const FoundPort& port : found) {
        if (!port.problem.empty()) {
            notWorking += "; " + portTitle(port) + ", " + port.problem;
            continue;
        }
        if (hasNoDevice(port) || port.systemConsole || port.device == device ||
            port.byId == device || port.byPath == device) {
            continue;
        }
        const std::string title = portTitle(port);
        names +=
            (names.empty() ? "" : ", ") + port.device + (title.empty() ? "" : " (" + title + ")");
        if (first.empty()) {
            first = port.device;
        }
    }
    if (first.empty()) {
        return "; " + noWorkingPortText(found, texts) + notWorking;
    }
    return "; serial ports found: " + names + "; try --port " + first + notWorking;
}

// The programs that have the port open, and how to have it back from those whose ways are
// known.
std::string openersText(const std::vector<PortOpener>& openers) {
    std::string names;
    bool modemManager = false;
    for (const PortOpener& opener : openers) {
        names += (names.empty() ? "" : "; ") + ("PID " + std::to_string(opener.pid)) +
                 (opener.name.empty() ? "" : ", " + opener.name);
        modemManager = modemManager || opener.name == "ModemManager";
    }
    std::string text =
        (openers.size() == 1 ? "in use by another program (" : "in use by other programs (") +
        names + ")";
    if (modemManager) {
        text +=
            "; ModemManager probes a new port for a few seconds, then lets it go: run korvalin "
            "again then, or keep ModemManager off the device with a udev rule that sets "
            "ID_MM_DEVICE_IGNORE=1";
    }
    return text;
}

// Rounded down, so a gap is never told longer than it was.
std::string tenthsOfASecond(double seconds) {
    // The small addend makes up for binary fractions: a product that lands a hair under 12 still
    // gives 12 tenths, "1.2". A true 1.29 s gives 12.9, which is cut to the same "1.2".
    const long long tenths = static_cast<long long>(std::floor(seconds * 10 + 1e-9));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string causeText(const PortProblem& problem, std::span<const FoundPort> found,
                      const HostTexts& texts) {
    switch (problem.cause) {
        case PortCause::noSuchDevice:
            return "no such device" + otherPortsHint(problem.device, found, texts) +
                   unboundAdaptersHint(found);
        case PortCause::permissionDenied:
            if (problem.group.empty() || problem.group == "root") {
                return "permission denied; this user may not open the device";
            }
            return "permission denied; the device belongs to group " + problem.group +
                   ": add yourself to it (sudo usermod -aG " + problem.group +
                   " $USER) and log in again";
        case PortCause::inUse: {
            if (!problem.openers.empty()) {
                return openersText(problem.openers);
            }
            if (problem.holderPid == 0) {
                return "in use by another program";
            }
            std::string holder = "PID " + std::to_string(problem.holderPid);
            if (!problem.holderName.empty()) {
                holder += ", " + problem.holderName;
            }
            return "in use by another program (" + holder + ")";
        }
        case PortCause::notSerialPort:
            return "not a serial port";
        case PortCause::systemConsole:
            return "this is the system console";
        case PortCause::ownTerminal:
            return "this is the terminal korvalin runs in";
        case PortCause::noUart:
            return "no UART answers at this port" + otherPortsHint(problem.device, found, texts);
        case PortCause::lineStopped:
            return "the line stopped taking bytes (device timeout)";
        case PortCause::adapterGone:
            return "the adapter went away";
        case PortCause::downloadHeldUp:
            return "the download was held up for " + tenthsOfASecond(problem.heldUpSeconds) +
                   " s after byte " + std::to_string(problem.lastByteSent) +
                   "; the board drops a download with gaps of 1 s or more, so its clock was not "
                   "set: run korvalin again";
        case PortCause::nameTooLong:
            return "the name is too long for a port" + otherPortsHint(problem.device, found, texts);
        case PortCause::notConnected:
            return "the device is not connected; " + std::string(texts.noPortsAdvice);
        case PortCause::openRefused:
            return "the system refused to open the port";
        case PortCause::timeoutsRefused:
            return "the driver refused the port's timeouts";
        case PortCause::settingsRefused:
            return "the driver refused the line settings";
        case PortCause::modemLinesRefused:
            return "the driver refused to raise DTR and RTS; the line settings raised them";
        case PortCause::writeFailed:
            return "the driver failed the write";
        case PortCause::lockNotMade:
            return "no lock file made: " + problem.lockFile +
                   " could not be written, so programs that look for it did not see the port in "
                   "use";
        case PortCause::staleLockKept:
            return "no lock file made: the stale " + problem.lockFile +
                   " could not be removed, so programs that look for it did not see the port in "
                   "use";
    }
    return "unusable";
}

// The cause in words, with the host's error number after its first clause.
std::string numberedCause(const PortProblem& problem, std::span<const FoundPort> found,
                          const HostTexts& texts) {
    std::string text = causeText(problem, found, texts);
    if (problem.hostError != 0) {
        // "permission denied; this user..." with error 13 becomes "permission denied (error 13);
        // this user...". With no semicolon, find gives npos, the largest value, so min picks the
        // text's size and the number goes at the end.
        text.insert(std::min(text.find(';'), text.size()),
                    " (error " + std::to_string(problem.hostError) + ")");
    }
    return text;
}

}  // namespace

std::string portListText(std::span<const FoundPort> ports) {
    std::string text;
    for (const FoundPort& port : ports) {
        if (!port.problem.empty()) {
            // By its port's name first, where the system gave it one.
            const std::string named = port.device.empty()
                                          ? portTitle(port) + ": "
                                          : port.device + ": " + portTitle(port) + ", ";
            text += escapedControls(named + port.problem) + "\n";
            continue;
        }
        if (hasNoDevice(port)) {
            text += escapedControls("USB " + port.usbInterface + ": " + adapterTitle(port) +
                                    ": no serial driver took it; " + unboundAdvice(port)) +
                    "\n";
            continue;
        }
        const std::string title = port.maker.empty() && port.product.empty() ? "" : portTitle(port);
        const std::string details =
            joined({title, port.serialNumber.empty() ? "" : "serial " + port.serialNumber,
                    port.driver.empty() ? "" : "driver " + port.driver, port.byId, port.byPath});
        text += escapedControls(port.device + (details.empty() ? "" : ": " + details) +
                                namingAdvice(port, ports) +
                                (port.systemConsole ? " (system console: not usable)" : "")) +
                "\n";
    }
    return text;
}

std::string noPortsFoundText(const HostTexts& texts) {
    return "no serial ports found: " + std::string(texts.noPortsAdvice);
}

std::string noWorkingPortText(std::span<const FoundPort> found, const HostTexts& texts) {
    const bool driverFailed = std::any_of(
        found.begin(), found.end(), [](const FoundPort& port) { return !port.problem.empty(); });
    return driverFailed ? "no working serial port" : noPortsFoundText(texts);
}

bool givesAPort(const FoundPort& port) {
    return !hasNoDevice(port) && port.problem.empty();
}

// Must name the same causes for which causeText calls otherPortsHint. If the two drift apart, this
// answer no longer matches what the diagnosis says.
bool offersOtherPorts(PortCause cause) {
    return cause == PortCause::noSuchDevice || cause == PortCause::noUart ||
           cause == PortCause::nameTooLong;
}

// The whole line is escaped at once, because the device name, the holder's name and the found
// ports' titles all come from outside the program.
std::string portDiagnosis(const PortProblem& problem, std::span<const FoundPort> found,
                          const HostTexts& texts) {
    return escapedControls("korvalin: " + problem.device + ": " +
                           numberedCause(problem, found, texts)) +
           "\n";
}

}  // namespace korvalin
