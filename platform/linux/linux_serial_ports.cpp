#include "platform/linux/linux_serial_ports.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>

#include "platform/posix/data_files.h"
#include "platform/usb_serial_chips.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute holds one page at most.
constexpr std::size_t attributeLimit = 4096;
constexpr std::size_t consoleListLimit = 64 * 1024;

// sysfs gives a vendor ID in lower-case hex, as the chip table holds it.
bool serialChipVendor(std::string_view vendor) {
    return std::ranges::any_of(usbSerialChips,
                               [&](const UsbSerialChip& chip) { return chip.vendorId == vendor; });
}

// The first line of a sysfs attribute, without its line end; empty when there is none.
std::string attribute(const fs::path& file) {
    std::string line = readDataFile(file, attributeLimit).value_or("");
    line.erase(std::min(line.find('\n'), line.size()));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

fs::path resolved(const fs::path& path) {
    std::error_code failed;
    fs::path target = fs::weakly_canonical(path, failed);
    return failed ? path : target;
}

// The USB device a tty hangs below (the directory with idVendor), a few levels up at most:
// ttyUSB ports sit below an interface of the device, ttyACM ones on the interface itself.
std::optional<fs::path> usbDeviceOf(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        std::error_code failed;
        if (fs::exists(at / "idVendor", failed)) {
            return at;
        }
    }
    return std::nullopt;
}

// The driver of the device, or of the device it sits on when the serial core's own drivers
// are all it has (newer kernels put a port and a controller, on the serial-base bus, between
// an 8250 and its tty).
std::string driverOf(const fs::path& device) {
    fs::path at = device;
    for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        std::error_code missing;
        if (!fs::exists(at / "driver", missing)) {
            continue;
        }
        const fs::path driver = resolved(at / "driver");
        if (driver.parent_path().parent_path().filename() != "serial-base") {
            return driver.filename().string();
        }
    }
    return {};
}

// The entries of a folder by name; none when it cannot be read.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code failed;
    for (fs::directory_iterator at(folder, failed), end; !failed && at != end;
         at.increment(failed)) {
        entries.push_back(at->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The names /proc/consoles gives the system's consoles, one line each: "ttyS0 -W- (EC p a) 4:64".
std::set<std::string> consoleNames(const fs::path& proc) {
    std::set<std::string> names;
    std::istringstream lines(readDataFile(proc / "consoles", consoleListLimit).value_or(""));
    for (std::string name, rest; lines >> name && std::getline(lines, rest);) {
        names.insert(name);
    }
    return names;
}

// Whether a brltty process runs, among those this user may see.
bool brlttyRuns(const fs::path& proc) {
    for (const fs::path& process : entriesOf(proc)) {
        const std::string pid = process.filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            attribute(process / "comm") == "brltty") {
            return true;
        }
    }
    return false;
}

// The interfaces of USB serial chips, and of boards' own CDC ACM chips, that no tty driver
// took. brltty claims such chips as braille displays, through usbfs.
std::vector<FoundPort> unboundSerialInterfaces(const SystemRoots& roots) {
    std::vector<FoundPort> found;
    for (const fs::path& entry : entriesOf(roots.sysfs / "bus" / "usb" / "devices")) {
        const std::string name = entry.filename().string();
        if (name.find(':') == std::string::npos) {
            continue;  // a device, not one of its interfaces
        }
        const fs::path interface = resolved(entry);
        const fs::path device = interface.parent_path();
        const std::string vendor = attribute(device / "idVendor");
        const std::string kind = attribute(interface / "bInterfaceClass");
        const bool vendorSerial = serialChipVendor(vendor) && kind == "ff";
        const bool modem = kind == "02" && attribute(interface / "bInterfaceSubClass") == "02";
        std::error_code missing;
        const bool bound = fs::exists(interface / "driver", missing) &&
                           resolved(interface / "driver").filename() != "usbfs";
        if (!(vendorSerial || modem) || bound) {
            continue;
        }
        FoundPort port;
        port.usbInterface = name;
        port.usbIds = vendor + ":" + attribute(device / "idProduct");
        port.maker = attribute(device / "manufacturer");
        port.product = attribute(device / "product");
        port.serialNumber = attribute(device / "serial");
        found.push_back(std::move(port));
    }
    if (!found.empty() && brlttyRuns(roots.proc)) {
        for (FoundPort& port : found) {
            port.claimedBy = "brltty";
        }
    }
    return found;
}

// Orders ttyS2 before ttyS10: the name's text, then its trailing number (one too large to
// count, last).
std::tuple<bool, std::string, unsigned long long> sortKey(const FoundPort& port, bool usb) {
    const std::string name = fs::path(port.device).filename();
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) {
        --digits;
    }
    const unsigned long long number =
        digits < name.size() ? numberIn(std::string_view(name).substr(digits)).value_or(ULLONG_MAX)
                             : 0;
    return {!usb, name.substr(0, digits), number};
}

}  // namespace

std::vector<FoundPort> findSerialPorts(const SystemRoots& roots) {
    std::vector<std::pair<FoundPort, bool>> found;
    const std::set<std::string> consoles = consoleNames(roots.proc);
    for (const fs::path& tty : entriesOf(roots.sysfs / "class" / "tty")) {
        const fs::path device = tty / "device";
        std::error_code missing;
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(device, missing)) {
            continue;
        }
        // A serial core port reports what UART it found; 0 is none (an 8250 slot left empty).
        if (fs::exists(tty / "type", missing) && attribute(tty / "type") == "0") {
            continue;
        }
        FoundPort port;
        port.device = (roots.dev / tty.filename()).string();
        port.driver = driverOf(resolved(device));
        port.systemConsole = consoles.contains(tty.filename().string());
        const std::optional<fs::path> usb = usbDeviceOf(resolved(device));
        if (usb) {
            port.maker = attribute(*usb / "manufacturer");
            port.product = attribute(*usb / "product");
            port.serialNumber = attribute(*usb / "serial");
        }
        found.emplace_back(std::move(port), usb.has_value());
    }
    for (const auto& [folder, name] :
         {std::pair{"by-id", &FoundPort::byId}, std::pair{"by-path", &FoundPort::byPath}}) {
        for (const fs::path& link : entriesOf(roots.dev / "serial" / folder)) {
            const fs::path target = resolved(link);
            for (auto& [port, usb] : found) {
                if ((port.*name).empty() && resolved(port.device) == target) {
                    port.*name = link.string();
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return sortKey(a.first, a.second) < sortKey(b.first, b.second);
    });
    std::vector<FoundPort> ports;
    for (auto& [port, usb] : found) {
        ports.push_back(std::move(port));
    }
    for (FoundPort& port : unboundSerialInterfaces(roots)) {
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace korvalin
