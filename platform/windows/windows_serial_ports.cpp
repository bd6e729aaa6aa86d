/*
 * Builds the list of serial ports from two sources: the registry's SERIALCOMM values, which say
 * which ports exist, and the device records, which say what they are called and what is wrong with
 * them. findSerialPorts gathers both and portListFrom joins them by port name, with the listed
 * ports first and the adapters with a problem after them. The DLLs behind the device queries stay
 * loaded only while devicesOfInterest runs, so its records hold copies of the text and nothing
 * that points into SetupAPI. A source that cannot be read gives an empty list, and the other is
 * still used.
 */
#include "platform/windows/windows_serial_ports.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <optional>

#include "platform/usb_serial_chips.h"
#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

// The Ports (COM & LPT) device class.
constexpr GUID portsClass{
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The size test comes first, so the comparison cannot run past the end of `text`. An empty `start`
// matches any text; listedPort and adapterWithAProblem lean on this to leave an empty maker unset.
bool startsWithNoCase(std::wstring_view text, std::wstring_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(),
                      [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
}

// COM3 before COM12; names that are no COMn after them, in the order of their text.
std::pair<unsigned long, std::wstring> orderOf(const std::wstring& port) {
    // The size test keeps a bare "COM" out, as all_of is true when there are no characters to look
    // at.
    if (port.size() > 3 && startsWithNoCase(port, L"COM") &&
        std::all_of(port.begin() + 3, port.end(), [](wchar_t c) { return std::iswdigit(c); })) {
        // COM3 gives {3, ""} and COM12 gives {12, ""}, so they compare as numbers; as text, COM12
        // would come first.
        return {std::wcstoul(port.c_str() + 3, nullptr, 10), L""};
    }
    // The largest number puts these names last, and among them the text decides.
    return {~0ul, port};
}

// The chip's maker from a hardware ID such as USB\VID_0403&PID_6001&REV_0600.
std::optional<std::string_view> chipMakerOf(const std::wstring& hardwareId) {
    if (!startsWithNoCase(hardwareId, L"USB\\VID_")) {
        return std::nullopt;
    }
    // Skips the 8 characters of USB\VID_ and takes the 4 after them: 0403 from
    // USB\VID_0403&PID_6001. An ID that ends early gives a shorter view, which the size test below
    // turns away.
    const std::wstring_view vendor = std::wstring_view(hardwareId).substr(8, 4);
    for (const UsbSerialChip& chip : usbSerialChips) {
        const std::wstring vendorId = wideFromUtf8(chip.vendorId);
        if (vendor.size() == vendorId.size() && startsWithNoCase(vendor, vendorId)) {
            return chip.maker;
        }
    }
    return std::nullopt;
}

// Device Manager's problem, in words, and what usually mends it. Copies of the PL2303 and
// CH340 chips are common: their makers' current drivers refuse them (Code 10, 43), and an
// adapter without its chip's driver shows Code 28.
std::string problemText(ULONG problem, std::optional<std::string_view> chipMaker) {
    // Each answer is a finding, this code and, after a semicolon, the remedy. Code 28 with no
    // known chip maker reads: not working: its driver is not installed (Code 28); install the
    // driver for its chip from the chip's maker.
    const std::string code = " (Code " + std::to_string(problem) + ")";
    const std::string installDriver =
        "install the driver for its chip from " +
        (chipMaker ? std::string(*chipMaker) : std::string("the chip's maker"));
    const std::string genuineChip =
        "install the chip maker's current driver; if that driver refuses the chip as a copy, use "
        "an adapter with a genuine chip";
    switch (problem) {
        case CM_PROB_NOT_CONFIGURED:
            return "not working: it is not set up" + code + "; " + installDriver;
        case CM_PROB_REINSTALL:
            return "not working: its driver must be installed again" + code + "; " + installDriver;
        case CM_PROB_FAILED_INSTALL:
            return "not working: its driver is not installed" + code + "; " + installDriver;
        case CM_PROB_DISABLED:
            return "not working: it is disabled" + code + "; enable it in Device Manager";
        case CM_PROB_FAILED_START:
            return "not working: it cannot start" + code + "; " + genuineChip;
        case CM_PROB_FAILED_ADD:
        case CM_PROB_DRIVER_FAILED_LOAD:
            return "not working: Windows cannot load its driver" + code + "; " + genuineChip;
        case CM_PROB_FAILED_POST_START:
            return "not working: Windows stopped it, as it reported problems" + code + "; " +
                   genuineChip;
        case CM_PROB_DRIVER_BLOCKED:
            return "not working: its driver is blocked" + code + "; " + genuineChip;
        case CM_PROB_UNSIGNED_DRIVER:
            return "not working: its driver's signature cannot be verified" + code + "; " +
                   genuineChip;
        // Other codes are still reported by number, so a problem not worded here is not lost.
        default:
            return "not working" + code + "; see the device in Device Manager";
    }
}

// A port Windows lists, with Device Manager's name and maker for it; the maker is left out
// where the name begins with it already.
FoundPort listedPort(const std::wstring& deviceObject, const std::wstring& portName,
                     const DeviceRecord* device) {
    FoundPort port;
    port.device = utf8FromWide(portName);
    const std::wstring prefix = L"\\Device\\";
    // \Device\Serial0 is shown as Serial0; a name without the prefix is kept whole.
    port.driver = utf8FromWide(deviceObject.starts_with(prefix) ? deviceObject.substr(prefix.size())
                                                                : deviceObject);
    // Without a matching device record the port is still listed, with its name and driver alone.
    if (device != nullptr) {
        port.product = utf8FromWide(device->friendlyName);
        if (!startsWithNoCase(device->friendlyName, device->maker)) {
            port.maker = utf8FromWide(device->maker);
        }
    }
    return port;
}

// A serial adapter Device Manager shows with a problem, which gives it no working port: a
// device of the Ports class other than a printer port, or a USB serial chip that no driver
// took.
std::optional<FoundPort> adapterWithAProblem(const DeviceRecord& device) {
    const std::optional<std::string_view> chipMaker = chipMakerOf(device.hardwareId);
    // A Ports class device counts unless its port name starts with LPT, so one with no port name
    // yet counts too. Outside that class only a vendor ID from the chip table shows that the
    // device is a serial adapter.
    const bool serialAdapter =
        device.portsClass ? !startsWithNoCase(device.portName, L"LPT") : chipMaker.has_value();
    if (device.problem == 0 || !serialAdapter) {
        return std::nullopt;
    }
    FoundPort port;
    port.device = utf8FromWide(device.portName);
    // A device that never got a driver often has no friendly name, so its own description stands
    // in.
    const std::wstring& name =
        device.friendlyName.empty() ? device.description : device.friendlyName;
    port.product = utf8FromWide(name);
    // Device Manager's maker is preferred, then the chip table's. With neither, the text is empty,
    // matches any name below, and port.maker stays unset.
    const std::string maker =
        !device.maker.empty() ? utf8FromWide(device.maker) : std::string(chipMaker.value_or(""));
    if (!startsWithNoCase(name, wideFromUtf8(maker))) {
        port.maker = maker;
    }
    port.problem = problemText(device.problem, chipMaker);
    return port;
}

// A system DLL, loaded only while the port list is made: setupapi.dll brings user32.dll in,
// and Windows gives no logoff or shutdown event to a console program that has loaded it.
class SystemLibrary {
  public:
    // The search flag limits the lookup to the system directory, so a DLL of the same name beside
    // the program is not taken.
    explicit SystemLibrary(const wchar_t* name)
        : library_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~SystemLibrary() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    // A copy would free the same library a second time.
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // Null when the library or the function is missing.
    template <typename Function>
    Function* function(const char* name) const {
        // GetProcAddress with a null module would search the program's own file instead of
        // failing.
        if (library_ == nullptr) {
            return nullptr;
        }
        // Through a function type without arguments, which every function pointer converts to.
        return reinterpret_cast<Function*>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, name)));
    }

  private:
    HMODULE library_;
};

// The SetupAPI and CfgMgr32 functions the list asks, while it is made.
class DeviceQueries {
    // Members are initialised in the order they are declared, so both libraries must stay above
    // the function pointers, which are looked up in them. The pointers are valid only as long as
    // this object lives.
    SystemLibrary setupApi_{L"setupapi.dll"};
    SystemLibrary configManager_{L"cfgmgr32.dll"};

  public:
    // Leaves getDevNodeStatus out, because names can be read without it; devicesOfInterest tests
    // that one by itself.
    bool loaded() const {
        return getClassDevs && enumDeviceInfo && getDeviceRegistryProperty && openDevRegKey &&
               destroyDeviceInfoList;
    }

    decltype(&SetupDiGetClassDevsW) getClassDevs =
        setupApi_.function<decltype(SetupDiGetClassDevsW)>("SetupDiGetClassDevsW");
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo =
        setupApi_.function<decltype(SetupDiEnumDeviceInfo)>("SetupDiEnumDeviceInfo");
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty =
        setupApi_.function<decltype(SetupDiGetDeviceRegistryPropertyW)>(
            "SetupDiGetDeviceRegistryPropertyW");
    decltype(&SetupDiOpenDevRegKey) openDevRegKey =
        setupApi_.function<decltype(SetupDiOpenDevRegKey)>("SetupDiOpenDevRegKey");
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList =
        setupApi_.function<decltype(SetupDiDestroyDeviceInfoList)>("SetupDiDestroyDeviceInfoList");
    // Null without CfgMgr32: no device's problem is known then.
    decltype(&CM_Get_DevNode_Status) getDevNodeStatus =
        configManager_.function<decltype(CM_Get_DevNode_Status)>("CM_Get_DevNode_Status");
};

// A string property; for a list of strings (the hardware IDs), the first.
std::wstring textProperty(const DeviceQueries& queries, HDEVINFO devices, SP_DEVINFO_DATA& device,
                          DWORD property) {
    // The buffer starts as zeros and the call is told of 2 characters fewer than it holds, so the
    // text ends in a null even if the stored data does not. A property longer than the remaining
    // 510 characters makes the call fail and gives an empty string. The conversion on return stops
    // at the first null, which is what picks the first string of a list.
    wchar_t text[512] = {};
    if (!queries.getDeviceRegistryProperty(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(text),
                                           sizeof(text) - 2 * sizeof(wchar_t), nullptr)) {
        return {};
    }
    return text;
}

// Reads the name from the device's hardware key. A missing key, a missing value or one that is not
// a string gives an empty name, which portListFrom cannot match to a listed port.
std::wstring portNameOf(const DeviceQueries& queries, HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key =
        queries.openDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupDiOpenDevRegKey reports failure with this value, not with null.
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t port[64] = {};
    // Registry strings may be stored without their null, so the last character is kept back as a
    // zero.
    DWORD size = sizeof(port) - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                       reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS &&
                      type == REG_SZ;
    RegCloseKey(key);
    return read ? port : std::wstring();
}

// The present devices of the Ports class, and every present device with a problem.
std::vector<DeviceRecord> devicesOfInterest() {
    std::vector<DeviceRecord> records;
    const DeviceQueries queries;
    if (!queries.loaded()) {
        return records;
    }
    // All classes are asked for, not just Ports, because a USB serial chip that no driver took is
    // not in the Ports class. The loop below does the choosing.
    const HDEVINFO devices =
        queries.getClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return records;
    }
    SP_DEVINFO_DATA device{};
    // SetupDiEnumDeviceInfo fails unless the structure's size is set beforehand.
    device.cbSize = sizeof(device);
    for (DWORD index = 0; queries.enumDeviceInfo(devices, index, &device); ++index) {
        DeviceRecord record;
        record.portsClass = IsEqualGUID(device.ClassGuid, portsClass);
        ULONG status = 0;
        ULONG problem = 0;
        // When the status cannot be had, the problem stays 0: a Ports device is then recorded as
        // working, and a device of another class is skipped.
        if (queries.getDevNodeStatus != nullptr &&
            queries.getDevNodeStatus(&status, &problem, device.DevInst, 0) == CR_SUCCESS &&
            (status & DN_HAS_PROBLEM) != 0) {
            record.problem = problem;
        }
        // Tested before the properties are read, which spares those queries for the many devices
        // that are of no interest.
        if (!record.portsClass && record.problem == 0) {
            continue;
        }
        record.friendlyName = textProperty(queries, devices, device, SPDRP_FRIENDLYNAME);
        record.description = textProperty(queries, devices, device, SPDRP_DEVICEDESC);
        record.maker = textProperty(queries, devices, device, SPDRP_MFG);
        record.hardwareId = textProperty(queries, devices, device, SPDRP_HARDWAREID);
        record.portName = portNameOf(queries, devices, device);
        records.push_back(std::move(record));
    }
    queries.destroyDeviceInfoList(devices);
    return records;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> registryStrings(HKEY root,
                                                                   const std::wstring& key) {
    // Filled in the order the registry enumerates the values, which need not be that of the port
    // numbers; portListFrom sorts them.
    std::vector<std::pair<std::wstring, std::wstring>> values;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // The call overwrites both sizes with what it stored, so they are set afresh in each
        // round. The name's size counts characters, the data's counts bytes.
        DWORD nameSize = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(opened, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // Values of another type, or too long for the buffers, are left out.
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            values.emplace_back(std::wstring(name, nameSize), data);
        }
    }
    RegCloseKey(opened);
    return values;
}

std::vector<FoundPort> portListFrom(
    const std::vector<std::pair<std::wstring, std::wstring>>& serialComm,
    const std::vector<DeviceRecord>& devices) {
    // A copy, because sorting needs to move the entries and the caller's list is const.
    auto entries = serialComm;
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return orderOf(left.second) < orderOf(right.second);
    });
    std::vector<FoundPort> ports;
    for (const auto& [deviceObject, portName] : entries) {
        // Only a working Ports device with a friendly name may describe a listed port. One with a
        // problem is left to the second loop, which adds an entry of its own for it. Port names
        // are compared without regard to case.
        const auto described = std::find_if(devices.begin(), devices.end(), [&](const auto& d) {
            return d.portsClass && d.problem == 0 && !d.friendlyName.empty() &&
                   _wcsicmp(d.portName.c_str(), portName.c_str()) == 0;
        });
        // The pointer goes into `devices`, which is not changed here, and listedPort copies what
        // it needs.
        ports.push_back(
            listedPort(deviceObject, portName, described == devices.end() ? nullptr : &*described));
    }
    // These follow in the order of `devices`, unsorted, since an adapter with a problem may have
    // no port name to sort by.
    for (const DeviceRecord& device : devices) {
        if (std::optional<FoundPort> adapter = adapterWithAProblem(device)) {
            ports.push_back(std::move(*adapter));
        }
    }
    return ports;
}

std::vector<FoundPort> findSerialPorts() {
    // If SetupAPI cannot be loaded, the ports in the registry are still listed, without product or
    // maker.
    return portListFrom(registryStrings(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                        devicesOfInterest());
}

}  // namespace korvalin
