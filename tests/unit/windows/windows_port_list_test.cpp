#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// The device problem codes, which need windows.h before them.
#include <cfgmgr32.h>

#include "app/port_messages.h"
#include "app/usage.h"
#include "platform/windows/host_texts.h"
#include "platform/windows/serial_ports.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// SERIALCOMM and Device Manager as Windows describes them, written from the documented
// device properties and CM_PROB_ codes: a working CH340 adapter on COM3, a PL2303 copy its
// maker's driver refuses (Code 10) and an FTDI adapter without its driver (Code 28, no class,
// no port).
const DeviceRecord ch340{true,      L"USB-SERIAL CH340 (COM3)",         L"USB-SERIAL CH340",
                         L"wch.cn", L"USB\\VID_1A86&PID_7523&REV_0264", L"COM3",
                         0};
const DeviceRecord pl2303Copy{true,
                              L"Prolific USB-to-Serial Comm Port (COM4)",
                              L"Prolific USB-to-Serial Comm Port",
                              L"Prolific",
                              L"USB\\VID_067B&PID_2303&REV_0300",
                              L"COM4",
                              CM_PROB_FAILED_START};
const DeviceRecord ftdiWithoutDriver{false,
                                     L"",
                                     L"FT232R USB UART",
                                     L"",
                                     L"USB\\VID_0403&PID_6001&REV_0600",
                                     L"",
                                     CM_PROB_FAILED_INSTALL};
const std::vector<std::pair<std::wstring, std::wstring>> ch340Only{{L"\\Device\\Serial2", L"COM3"}};

const std::string ch340Line = "COM3: wch.cn USB-SERIAL CH340 (COM3), driver Serial2\n";
const std::string pl2303Line =
    "COM4: Prolific USB-to-Serial Comm Port (COM4), not working: it cannot start (Code 10); "
    "install the chip maker's current driver; if that driver refuses the chip as a copy, use an "
    "adapter with a genuine chip\n";
const std::string ftdiLine =
    "FTDI FT232R USB UART: not working: its driver is not installed (Code 28); install the "
    "driver for its chip from FTDI\n";

TEST(WindowsPortList, PortsComeInTheOrderOfTheirNumbersWithDeviceManagersNames) {
    const DeviceRecord usbSerial{true,
                                 L"USB Serial Device (COM12)",
                                 L"USB Serial Device",
                                 L"Microsoft",
                                 L"USB\\VID_2341&PID_0043",
                                 L"com12",
                                 0};
    const auto ports = portListFrom({{L"\\Device\\USBSER000", L"COM12"},
                                     {L"\\Device\\Serial0", L"COM1"},
                                     {L"\\Device\\Serial2", L"COM3"},
                                     {L"\\Device\\Redirector", L"CNCA0"}},
                                    {usbSerial, ch340});
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0], (FoundPort{"COM1", "", "Serial0", "", "", ""}));
    EXPECT_EQ(ports[1],
              (FoundPort{"COM3", "", "Serial2", "wch.cn", "USB-SERIAL CH340 (COM3)", ""}));
    EXPECT_EQ(ports[2],
              (FoundPort{"COM12", "", "USBSER000", "Microsoft", "USB Serial Device (COM12)", ""}));
    EXPECT_EQ(ports[3].device, "CNCA0");  // a name that is no COMn comes last
}

// What --list prints for the adapters above, and what a run on a COM port that is not there
// is told about them.
TEST(WindowsPortList, AdaptersWhoseDriverFailedAreListedWithTheirProblemAndRemedy) {
    const std::vector<FoundPort> ports =
        portListFrom(ch340Only, {ch340, pl2303Copy, ftdiWithoutDriver});
    EXPECT_EQ(portListText(ports), ch340Line + pl2303Line + ftdiLine);

    const PortProblem missing{"COM1", PortCause::noSuchDevice, 0, "", "", ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(portDiagnosis(missing, ports, windowsHostTexts()),
              "korvalin: COM1: no such device (error 2); serial ports found: COM3 (wch.cn "
              "USB-SERIAL CH340 (COM3)); try --port COM3; Prolific USB-to-Serial Comm Port "
              "(COM4), not working: it cannot start (Code 10); install the chip maker's current "
              "driver; if that driver refuses the chip as a copy, use an adapter with a genuine "
              "chip; FTDI FT232R USB UART, not working: its driver is not installed (Code 28); "
              "install the driver for its chip from FTDI\n");
    // The port of the adapter that does not work, asked for by its name.
    const PortProblem com4{"COM4", PortCause::noSuchDevice, 0, "", "", ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(portDiagnosis(com4, portListFrom({}, {pl2303Copy}), windowsHostTexts()),
              "korvalin: COM4: no such device (error 2); no working serial port; Prolific "
              "USB-to-Serial Comm Port (COM4), not working: it cannot start (Code 10); install "
              "the chip maker's current driver; if that driver refuses the chip as a copy, use an "
              "adapter with a genuine chip\n");
}

// Each problem in Device Manager's terms with what usually mends it; only serial adapters are
// listed: the Ports class's (not its printer ports) and the USB serial chips without a driver.
TEST(WindowsPortList, EachProblemCodeSaysWhatToDoAndOnlySerialAdaptersAreListed) {
    const auto withProblem = [](DeviceRecord device, ULONG problem) {
        device.problem = problem;
        return device;
    };
    const struct {
        DeviceRecord device;
        std::string line;  // empty: not listed
    } cases[] = {
        {withProblem(ch340, CM_PROB_FAILED_POST_START),
         "COM3: wch.cn USB-SERIAL CH340 (COM3), not working: Windows stopped it, as it reported "
         "problems (Code 43); install the chip maker's current driver; if that driver refuses "
         "the chip as a copy, use an adapter with a genuine chip\n"},
        {withProblem(ch340, CM_PROB_DISABLED),
         "COM3: wch.cn USB-SERIAL CH340 (COM3), not working: it is disabled (Code 22); enable it "
         "in Device Manager\n"},
        {withProblem(ftdiWithoutDriver, CM_PROB_DRIVER_FAILED_LOAD),
         "FTDI FT232R USB UART: not working: Windows cannot load its driver (Code 39); install "
         "the chip maker's current driver; if that driver refuses the chip as a copy, use an "
         "adapter with a genuine chip\n"},
        {withProblem(pl2303Copy, CM_PROB_HALTED),
         "COM4: Prolific USB-to-Serial Comm Port (COM4), not working (Code 44); see the device "
         "in Device Manager\n"},
        {{false, L"", L"CP2102 USB to UART Bridge Controller", L"",
          L"usb\\vid_10c4&pid_ea60&rev_0100", L"", CM_PROB_FAILED_INSTALL},
         "Silicon Labs CP2102 USB to UART Bridge Controller: not working: its driver is not "
         "installed (Code 28); install the driver for its chip from Silicon Labs\n"},
        {{true, L"USB Serial Device", L"USB Serial Device", L"Microsoft", L"USB\\VID_2341", L"",
          CM_PROB_FAILED_START},
         "Microsoft USB Serial Device: not working: it cannot start (Code 10); install the chip "
         "maker's current driver; if that driver refuses the chip as a copy, use an adapter with "
         "a genuine chip\n"},
        {{true, L"ECP Printer Port (LPT1)", L"ECP Printer Port", L"(Standard port types)",
          L"ACPI\\PNP0401", L"LPT1", CM_PROB_FAILED_START},
         ""},
        {{false, L"", L"USB Camera", L"", L"USB\\VID_046D&PID_0825", L"", CM_PROB_FAILED_INSTALL},
         ""},
        {ftdiWithoutDriver, ftdiLine},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portListText(portListFrom({}, {c.device})), c.line);
    }
    // A port Windows lists is not also an adapter; one with a problem has no Device Manager
    // name beside it.
    EXPECT_EQ(portListText(portListFrom(ch340Only, {ch340})), ch340Line);
    EXPECT_EQ(portListText(portListFrom({{L"\\Device\\Serial3", L"COM4"}}, {pl2303Copy})),
              "COM4: driver Serial3\n" + pl2303Line);
}

// Adapters only, none of them working: listed, and the answer is a failure as with no port.
TEST(WindowsPortList, AListOfAdaptersThatDoNotWorkEndsWithStatusOne) {
    struct Collected final : TextOutput {
        std::optional<std::string> write(std::string_view text) override {
            written += text;
            return std::nullopt;
        }
        std::string written;
    };
    Collected out;
    Collected errors;
    EXPECT_EQ(answerPortList(portListFrom({}, {pl2303Copy, ftdiWithoutDriver}), windowsHostTexts(),
                             out, errors),
              1);
    EXPECT_EQ(out.written, pl2303Line + ftdiLine);
    EXPECT_EQ(errors.written, "korvalin: no working serial port\n");
    out.written.clear();
    errors.written.clear();
    EXPECT_EQ(answerPortList(portListFrom(ch340Only, {ch340, pl2303Copy}), windowsHostTexts(), out,
                             errors),
              0);
    EXPECT_EQ(out.written, ch340Line + pl2303Line);
    EXPECT_EQ(errors.written, "");
}

// The registry as the host gives it: a key of the test's own, written and read back.
TEST(WindowsPortList, RegistryStringsReadsTheStringValuesOfAKey) {
    const wchar_t* key = L"Software\\korvalin-test\\SERIALCOMM";
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring port = L"COM7";
    RegSetValueExW(created, L"\\Device\\Serial6", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(port.c_str()),
                   static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
    const DWORD number = 7;
    RegSetValueExW(created, L"not a string", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
    RegCloseKey(created);

    EXPECT_THAT(registryStrings(HKEY_CURRENT_USER, key),
                ElementsAre(Pair(L"\\Device\\Serial6", L"COM7")));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\korvalin-test");
    EXPECT_THAT(registryStrings(HKEY_CURRENT_USER, key), IsEmpty());
}

// The test prefix maps no COM port, so Wine must see none of this machine's serial ports.
TEST(WindowsPortList, TheTestHostShowsNoSerialPort) {
    EXPECT_THAT(findSerialPorts(), IsEmpty());
    wchar_t target[512];
    for (int number = 1; number <= 32; ++number) {
        const std::wstring name = L"COM" + std::to_wstring(number);
        EXPECT_EQ(QueryDosDeviceW(name.c_str(), target, 512), 0u) << number;
    }
}

}  // namespace
}  // namespace korvalin
