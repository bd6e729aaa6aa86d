/*
 * Lists the machine's serial ports by joining two sources on the port name. The registry's
 * SERIALCOMM key decides which ports exist and gives each one's device object; the device class
 * list only adds a friendly name where one is found. Both lookups run first, then a function that
 * touches no system state sorts and merges their results. A source that cannot be opened yields an
 * empty result, not an error, so without SetupAPI the ports are still listed, just without product
 * names.
 */
#include "platform/windows/serial_ports.h"

#include <setupapi.h>

#include <algorithm>
#include <cwctype>

#include "platform/windows/wide_text.h"

namespace korvalin {
namespace {

// The Ports (COM & LPT) device class.
constexpr GUID portsClass{
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// COM3 before COM12; names that are no COMn after them, in the order of their text.
std::pair<unsigned long, std::wstring> orderOf(const std::wstring& port) {
    // COM3 gives {3, ""} and COM12 gives {12, ""}, so numbers compare as numbers; as text, COM12
    // would come first. The prefix matches in either case.
    if (port.size() > 3 && _wcsnicmp(port.c_str(), L"COM", 3) == 0 &&
        std::all_of(port.begin() + 3, port.end(), [](wchar_t c) { return std::iswdigit(c); })) {
        return {std::wcstoul(port.c_str() + 3, nullptr, 10), L""};
    }
    // The largest unsigned long puts these names last, and the text then decides among them.
    return {~0ul, port};
}

// SetupAPI, loaded only while the port list is made: setupapi.dll brings user32.dll in, and
// Windows gives no logoff or shutdown event to a console program that has loaded it.
class SetupApi {
  public:
    // The search flag limits the load to the system directory, so a DLL of that name beside the
    // program is not picked up.
    SetupApi() : library_(LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (library_ != nullptr) {
            load(getClassDevs, "SetupDiGetClassDevsW");
            load(enumDeviceInfo, "SetupDiEnumDeviceInfo");
            load(getDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW");
            load(openDevRegKey, "SetupDiOpenDevRegKey");
            load(destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
        }
    }
    ~SetupApi() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    SetupApi(const SetupApi&) = delete;
    SetupApi& operator=(const SetupApi&) = delete;

    // One missing function rules out the whole library, so callers need no check before each call.
    bool loaded() const {
        return getClassDevs && enumDeviceInfo && getDeviceRegistryProperty && openDevRegKey &&
               destroyDeviceInfoList;
    }

    // decltype takes only the type from the header and does not use the function, so nothing here
    // links the program to setupapi.dll.
    decltype(&SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty = nullptr;
    decltype(&SetupDiOpenDevRegKey) openDevRegKey = nullptr;
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;

  private:
    template <typename Function>
    void load(Function& function, const char* name) {
        // Through a function type without arguments, which every function pointer converts to.
        function = reinterpret_cast<Function>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, name)));
    }

    HMODULE library_;
};

// Device Manager's name of each port in the Ports class, by the port name its driver holds.
std::map<std::wstring, std::wstring> friendlyPortNames() {
    std::map<std::wstring, std::wstring> names;
    const SetupApi setup;
    if (!setup.loaded()) {
        return names;
    }
    const HDEVINFO devices = setup.getClassDevs(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return names;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and refuses the structure without it.
    device.cbSize = sizeof(device);
    for (DWORD index = 0; setup.enumDeviceInfo(devices, index, &device); ++index) {
        wchar_t friendly[256] = {};
        // The size passed is one character short of the zeroed buffer, so the text ends in a zero
        // whatever the driver stored.
        if (!setup.getDeviceRegistryProperty(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                             reinterpret_cast<BYTE*>(friendly),
                                             sizeof(friendly) - sizeof(wchar_t), nullptr)) {
            continue;
        }
        // The device's hardware key holds PortName. Failure is INVALID_HANDLE_VALUE here, not
        // null.
        const HKEY key =
            setup.openDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t port[64] = {};
        DWORD size = sizeof(port) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // Parallel ports of the class land here too, without effect: the merge looks up only
            // names from SERIALCOMM.
            names[port] = friendly;
        }
        RegCloseKey(key);
    }
    // Must come before the return, while the library that owns the list is still loaded.
    setup.destroyDeviceInfoList(devices);
    return names;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> registryStrings(HKEY root,
                                                                   const std::wstring& key) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both sizes are set anew in each round, because RegEnumValueW overwrites them with the
        // lengths it found.
        DWORD nameSize = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(opened, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // A value of another type, or one too long for the buffers, is passed over and the
        // enumeration goes on.
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            values.emplace_back(std::wstring(name, nameSize), data);
        }
    }
    RegCloseKey(opened);
    return values;
}

std::vector<FoundPort> comPortsFrom(
    const std::vector<std::pair<std::wstring, std::wstring>>& serialComm,
    const std::map<std::wstring, std::wstring>& friendlyNames) {
    auto entries = serialComm;
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return orderOf(left.second) < orderOf(right.second);
    });
    std::vector<FoundPort> ports;
    for (const auto& [deviceObject, portName] : entries) {
        FoundPort port;
        port.device = utf8FromWide(portName);
        const std::wstring prefix = L"\\Device\\";
        // \Device\Serial0 becomes Serial0; a name without the prefix is kept whole.
        port.driver = utf8FromWide(
            deviceObject.starts_with(prefix) ? deviceObject.substr(prefix.size()) : deviceObject);
        // The lookup is exact, case included; a port without a match keeps its product as
        // FoundPort initialises it.
        if (const auto found = friendlyNames.find(portName); found != friendlyNames.end()) {
            port.product = utf8FromWide(found->second);
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<FoundPort> findSerialPorts() {
    return comPortsFrom(registryStrings(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                        friendlyPortNames());
}

}  // namespace korvalin
