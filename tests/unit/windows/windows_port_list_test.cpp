#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/serial_ports.h"

namespace korvalin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

TEST(WindowsPortList, PortsComeInTheOrderOfTheirNumbersWithDeviceManagersNames) {
    const auto ports = comPortsFrom(
        {{L"\\Device\\VCP0", L"COM12"},
         {L"\\Device\\Serial0", L"COM1"},
         {L"\\Device\\USBSER000", L"COM3"},
         {L"\\Device\\Redirector", L"CNCA0"}},
        {{L"COM12", L"USB Serial Port (COM12)"}, {L"COM3", L"USB Serial Device (COM3)"}});
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0], (FoundPort{"COM1", "", "Serial0", "", "", ""}));
    EXPECT_EQ(ports[1], (FoundPort{"COM3", "", "USBSER000", "", "USB Serial Device (COM3)", ""}));
    EXPECT_EQ(ports[2], (FoundPort{"COM12", "", "VCP0", "", "USB Serial Port (COM12)", ""}));
    EXPECT_EQ(ports[3].device, "CNCA0");  // a name that is no COMn comes last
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
