// The ports a machine has, found on a small sysfs and /dev built for the test, and what the
// user is told about them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/port_messages.h"
#include "platform/linux/host_texts.h"
#include "platform/linux/serial_ports.h"
#include "temporary_directory.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// A machine with an FTDI adapter, a board with its own USB chip, ttyS0 with a UART, ttyS1 to
// ttyS31 without, the virtual terminals, and a by-id link to the adapter.
class FakeMachine : public testing::Test {
  protected:
    // Runs anew for each TEST_F, on a fixture object of its own, so a test may overwrite
    // attributes or add ports without touching what the next test sees.
    void SetUp() override {
        // The proc directory is only named here, not created. Tests that need consoles or
        // processes write it themselves; the others run with that root missing, and ttyS0 then
        // counts as an ordinary port.
        roots_ = {root_ / "sys", root_ / "dev", root_ / "proc"};

        const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1";
        const fs::path ftdi = usb / "1-2";
        // These words sit on the USB device's directory, while the tty's own device lies one or
        // two levels below. The expected ports carry them, so the lookup has to climb from the tty
        // to reach them.
        attribute(ftdi / "idVendor", "0403");
        attribute(ftdi / "manufacturer", "FTDI");
        attribute(ftdi / "product", "FT232R USB UART");
        attribute(ftdi / "serial", "A50285BI");
        // ftdi_sio: the tty hangs below the usb-serial port, below the interface.
        tty("ttyUSB0", ftdi / "1-2:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
        const fs::path uno = usb / "1-3";
        attribute(uno / "idVendor", "2341");
        attribute(uno / "manufacturer", "Arduino (www.arduino.cc)");
        attribute(uno / "product", "Uno");
        attribute(uno / "serial", "8573531303135171E0A1");
        // cdc_acm: the tty hangs on the interface itself.
        tty("ttyACM0", uno / "1-3:1.0", "usb/drivers/cdc_acm");
        // All 32 ports get a class entry, a driver and a /dev node; the type attribute alone sets
        // them apart. ttyS0 has 4 and is expected in the list, ttyS1 to ttyS31 have 0 and are
        // expected to be left out.
        for (int n = 0; n < 32; ++n) {
            const std::string name = "ttyS" + std::to_string(n);
            const fs::path port =
                root_ / "sys/devices/platform/serial8250" / ("serial8250:0." + std::to_string(n));
            // The port's own driver link ends in "port", but the tests expect the driver to read
            // serial8250. That is the name on the link of the directory above, made next, so both
            // links are needed.
            tty(name, port, "serial-base/drivers/port");
            // The 32 ports share this parent, so the same link is asked for on every pass; link()
            // makes it on the first and leaves it alone afterwards.
            link(root_ / "sys/bus/platform/drivers/serial8250",
                 root_ / "sys/devices/platform/serial8250/driver");
            attribute(root_ / "sys/class/tty" / name / "type", n == 0 ? "4" : "0");
        }
        // These have a class entry and a node but no device link, which tty() would have made. No
        // expected list contains them.
        for (const char* virtualTerminal : {"tty0", "tty1", "console", "ptmx"}) {
            fs::create_directories(root_ / "sys/class/tty" / virtualTerminal);
            attribute(root_ / "dev" / virtualTerminal, "");
        }
        // create_symlink makes no parent directories, so this has to come first.
        fs::create_directories(root_ / "dev/serial/by-id");
        // A relative target is resolved from the directory that holds the link: two levels up from
        // dev/serial/by-id is dev, which gives dev/ttyUSB0. The Uno gets no such link, so its
        // by-id field is expected to be empty.
        fs::create_symlink("../../ttyUSB0",
                           root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }

    // Creates the directories on the way and replaces an existing file, which lets a test change a
    // value that SetUp wrote. The newline is added as sysfs does; the expected values lack it, so
    // the reader must strip it. The temporary stream closes at the end of its statement, so the
    // content is there for the next read.
    static void attribute(const fs::path& file, const std::string& value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value << "\n";
    }
    // Makes the target as a directory, so it suits directories only, and then the symlink.
    static void link(const fs::path& target, const fs::path& at) {
        fs::create_directories(target);
        fs::create_directories(at.parent_path());
        // Looks at the link itself, not at what it points to. A link already there stays even if
        // the new target differs, so to rebind a device its old driver link must be removed first.
        if (!fs::is_symlink(at)) {
            fs::create_symlink(target, at);
        }
    }
    // A tty class entry whose device is `device`, bound to `driver` (under sys/bus), and its
    // node in /dev.
    void tty(const std::string& name, const fs::path& device, const std::string& driver) {
        fs::create_directories(device);
        link(root_ / "sys/bus" / driver, device / "driver");
        fs::create_directories(root_ / "sys/class/tty" / name);
        // Made directly and not through link(), so a second call with the same name throws instead
        // of quietly keeping the first device.
        fs::create_symlink(device, root_ / "sys/class/tty" / name / "device");
        // The node is an ordinary file, not a character device: a port must be found without
        // opening it as a terminal.
        attribute(root_ / "dev" / name, "");
    }
    // Gives a string, not a path, to compare with the fields of FoundPort and to join into
    // expected texts.
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // Must stay ahead of root_, which is initialised from it: members are initialised in the order
    // of their declaration.
    const support::TemporaryDirectory folder_;
    const fs::path& root_ = folder_.path();
    SystemRoots roots_;
};

TEST_F(FakeMachine, FindsTheAdaptersAndTheUartsThatArePresent) {
    const std::vector<FoundPort> found = findSerialPorts(roots_);
    // The order is part of the check: ttyACM0 comes first although SetUp makes ttyUSB0 before it,
    // and the built-in port comes last. The values are device, by-id name, driver, manufacturer,
    // product and serial number; an empty one means the machine gave none.
    const std::vector<FoundPort> expected = {
        {dev("ttyACM0"), "", "cdc_acm", "Arduino (www.arduino.cc)", "Uno", "8573531303135171E0A1"},
        {dev("ttyUSB0"), dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
         "ftdi_sio", "FTDI", "FT232R USB UART", "A50285BI"},
        {dev("ttyS0"), "", "serial8250", "", "", ""},
    };
    EXPECT_EQ(found, expected);
    // A part that is empty vanishes together with its separator, so ttyS0 is left with its driver
    // alone.
    EXPECT_EQ(portListText(found),
              dev("ttyACM0") +
                  ": Arduino (www.arduino.cc) Uno, serial 8573531303135171E0A1, driver cdc_acm\n" +
                  dev("ttyUSB0") + ": FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio, " +
                  dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + "\n" +
                  dev("ttyS0") + ": driver serial8250\n");
}

// An adapter names itself as it likes: its words reach the list with no control character.
TEST_F(FakeMachine, ListsWhatAnAdapterSaysWithItsControlCharactersEscaped) {
    // Replaces the product that SetUp wrote. The hex escape ends at the bracket, which is no hex
    // digit, so the string holds the single byte 0x1b followed by [2J.
    attribute(root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product", "FT232R\x1b[2J");
    const std::vector<FoundPort> found = findSerialPorts(roots_);
    // ASSERT, not EXPECT: the lines below index into the list and must not run if it is shorter.
    ASSERT_EQ(found.size(), 3u);
    // The found port keeps the raw byte. Escaping happens only when text is made: the list below
    // shows the byte as a backslash and the octal digits 033.
    EXPECT_EQ(found[1].product, "FT232R\x1b[2J");
    EXPECT_EQ(portListText(std::span(found).subspan(1, 1)),
              dev("ttyUSB0") + ": FTDI FT232R\\033[2J, serial A50285BI, driver ftdi_sio, " +
                  dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + "\n");
}

TEST_F(FakeMachine, OrdersPortsByNumberAndFindsNoneWithoutSysfs) {
    // Turns two of the empty ports into present ones. Compared as text, ttyS10 would come before
    // ttyS2; the expected order has 2 before 10.
    attribute(root_ / "sys/class/tty/ttyS10/type", "4");
    attribute(root_ / "sys/class/tty/ttyS2/type", "4");
    // A number too large to count comes last among its kind.
    const std::string huge = "ttyUSB99999999999999999999";
    // Hangs on a second interface of the same adapter. The number does not fit a signed 64-bit
    // integer, so this also checks that reading it neither fails nor wraps round to a small value.
    // It still comes before ttyS0, since numbers are compared only within a kind.
    tty(huge, root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1" / huge,
        "usb-serial/drivers/ftdi_sio");
    // Only the file names are compared, which keeps the temporary directory's path out of the
    // expected values.
    std::vector<std::string> names;
    for (const FoundPort& port : findSerialPorts(roots_)) {
        names.push_back(fs::path(port.device).filename().string());
    }
    // The inner parentheses keep the braced list one macro argument; the preprocessor would
    // otherwise split it at its commas.
    EXPECT_EQ(names,
              (std::vector<std::string>{"ttyACM0", "ttyUSB0", huge, "ttyS0", "ttyS2", "ttyS10"}));
    // Roots that do not exist give an empty list, not an exception.
    EXPECT_TRUE(findSerialPorts({root_ / "nothing", root_ / "nothing", root_ / "nothing"}).empty());
}

// /proc/consoles names the system's consoles: listed as such, never offered.
TEST_F(FakeMachine, TheSystemConsoleIsListedAsNotUsableAndNeverOffered) {
    // Two consoles are named, but tty0 is no serial port and is not in the list to begin with, so
    // only ttyS0 can be marked.
    attribute(
        root_ / "proc/consoles",
        "tty0                 -WU (E  p  )    4:7\nttyS0                -W- (EC p a)    4:64");
    const std::vector<FoundPort> found = findSerialPorts(roots_);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[2].systemConsole);
    EXPECT_FALSE(found[0].systemConsole || found[1].systemConsole);
    EXPECT_EQ(portListText(std::span(found).subspan(2)),
              dev("ttyS0") + ": driver serial8250 (system console: not usable)\n");
    // The values are the port as the user named it, the cause, the PID of the program that holds
    // it, that program's name, and the group the device belongs to. 0 and empty strings mean not
    // known or not relevant.
    const PortProblem missing{"/dev/ttyUSB7", PortCause::noSuchDevice, 0, "", ""};
    // ttyS0 is missing from the ports named here although it is in the list passed in. Without the
    // console mark it would appear as "(serial8250)", as in the test of adapters without a driver.
    EXPECT_EQ(portDiagnosis(missing, found, linuxHostTexts()),
              "korvalin: /dev/ttyUSB7: no such device; serial ports found: " + dev("ttyACM0") +
                  " (Arduino (www.arduino.cc) Uno), " + dev("ttyUSB0") +
                  " (FTDI FT232R USB UART); try --port " + dev("ttyACM0") + "\n");
    // The console alone is no port to offer.
    EXPECT_EQ(portDiagnosis(missing, std::span(found).subspan(2), linuxHostTexts()),
              "korvalin: /dev/ttyUSB7: no such device; no serial ports found: check the cable, "
              "that the adapter's driver is loaded, and what dmesg says\n");
}

// Two CH340s without a serial number share one by-id name, which points at one of them only:
// by-path tells them apart by the USB socket.
TEST_F(FakeMachine, ListsTheByPathNamesAndSaysWhichToGive) {
    const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    // The socket number runs through all the names: socket 4 gives USB device 1-4, ttyUSB4 and the
    // by-path name ending in 0:4:1.0-port0. Neither device gets a serial attribute.
    for (const std::string socket : {"4", "5"}) {
        const fs::path ch340 = usb / ("1-" + socket);
        attribute(ch340 / "idVendor", "1a86");
        attribute(ch340 / "product", "USB Serial");
        tty("ttyUSB" + socket, ch340 / ("1-" + socket + ":1.0/ttyUSB" + socket),
            "usb-serial/drivers/ch341-uart");
        fs::create_directories(root_ / "dev/serial/by-path");
        fs::create_symlink(
            "../../ttyUSB" + socket,
            root_ / ("dev/serial/by-path/pci-0000:00:14.0-usb-0:" + socket + ":1.0-port0"));
    }
    // The one shared name can point at one device only, here ttyUSB5, so ttyUSB4 is found without
    // a by-id name.
    fs::create_symlink("../../ttyUSB5", root_ / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    // The FTDI adapter has a by-path name too, but its by-id name is its own. It shows that both
    // names are listed without the advice on which to give.
    fs::create_symlink("../../ttyUSB0",
                       root_ / "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    const std::vector<FoundPort> found = findSerialPorts(roots_);
    ASSERT_EQ(found.size(), 5u);
    const std::string byPath = dev("serial/by-path/pci-0000:00:14.0-usb-0:");
    // Skips ttyACM0 in front and ttyS0 at the end. Both CH340s get the advice, also ttyUSB5, which
    // does have the by-id name: that name could lead to the other one after replugging.
    EXPECT_EQ(portListText(std::span(found).subspan(1, 3)),
              dev("ttyUSB0") + ": FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio, " +
                  dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + ", " + byPath +
                  "2:1.0-port0\n" + dev("ttyUSB4") + ": USB Serial, driver ch341-uart, " + byPath +
                  "4:1.0-port0; give --port " + byPath +
                  "4:1.0-port0 (adapters alike share one by-id name)\n" + dev("ttyUSB5") +
                  ": USB Serial, driver ch341-uart, " +
                  dev("serial/by-id/usb-1a86_USB_Serial-if00-port0") + ", " + byPath +
                  "5:1.0-port0; give --port " + byPath +
                  "5:1.0-port0 (adapters alike share one by-id name)\n");
    // One of them alone has no by-id name to give.
    FoundPort alone = found[2];
    // The reason depends on the ports passed in, not on the machine: the same ttyUSB4, listed
    // without its twin, is said to have no by-id name instead of sharing one.
    EXPECT_EQ(portListText(std::span(&alone, 1)),
              dev("ttyUSB4") + ": USB Serial, driver ch341-uart, " + byPath +
                  "4:1.0-port0; give --port " + byPath + "4:1.0-port0 (it has no by-id name)\n");
}

// A CH340 that no driver took, with brltty running: the list and the diagnosis of a missing
// port name it and say what to do; the FT232 that ftdi_sio took is a port like any other.
TEST_F(FakeMachine, NamesTheAdaptersThatNoDriverTook) {
    const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    // Writes the interface's class and enters it under sys/bus/usb/devices. SetUp makes no such
    // directory, so only in this test can an adapter be found that has no tty.
    const auto usbInterface = [&](const fs::path& interface, const std::string& kind) {
        attribute(interface / "bInterfaceClass", kind);
        link(interface, root_ / "sys/bus/usb/devices" / interface.filename());
    };
    usbInterface(usb / "1-2/1-2:1.0", "ff");
    // SetUp put this adapter's driver link on the ttyUSB0 directory below the interface. The
    // interface needs one of its own, or it would look like one that no driver took.
    link(root_ / "sys/bus/usb/drivers/ftdi_sio", usb / "1-2/1-2:1.0/driver");
    usbInterface(usb / "1-3/1-3:1.0", "02");
    attribute(usb / "1-3/1-3:1.0/bInterfaceSubClass", "02");
    link(root_ / "sys/bus/usb/drivers/cdc_acm", usb / "1-3/1-3:1.0/driver");
    // Has no tty entry, no /dev node and no driver link: all that is known of it comes from its
    // USB attributes.
    const fs::path ch340 = usb / "1-4";
    attribute(ch340 / "idVendor", "1a86");
    attribute(ch340 / "idProduct", "7523");
    attribute(ch340 / "product", "USB Serial");
    usbInterface(ch340 / "1-4:1.0", "ff");
    // A hub of the same vendor's, and a keyboard: no serial interface.
    const fs::path hub = usb / "1-6";
    // Neither the hub nor the keyboard has a driver link, just like the CH340, and the hub shares
    // its vendor. Both must still stay out of the list, so a missing driver or a known vendor is
    // not enough by itself.
    attribute(hub / "idVendor", "1a86");
    usbInterface(hub / "1-6:1.0", "09");
    attribute(usb / "1-7/idVendor", "046d");
    usbInterface(usb / "1-7/1-7:1.0", "03");
    // An entry that is a device and not an interface: it has no bInterfaceClass to read and must
    // be passed over.
    link(root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1", root_ / "sys/bus/usb/devices/usb1");

    // The part of the diagnosis that both cases share; it stops just where the advice begins. The
    // adapter is named by product, vendor and product id, and the interface's directory name, as
    // it has no device path to give.
    const std::string missing =
        "korvalin: /dev/ttyUSB1: no such device; serial ports found: " + dev("ttyACM0") +
        " (Arduino (www.arduino.cc) Uno), " + dev("ttyUSB0") + " (FTDI FT232R USB UART), " +
        dev("ttyS0") + " (serial8250); try --port " + dev("ttyACM0") +
        "; a USB serial adapter that no driver took: USB Serial (1a86:7523) at USB 1-4:1.0; ";
    const PortProblem problem{"/dev/ttyUSB1", PortCause::noSuchDevice, 0, "", ""};
    struct Case {
        const char* what;
        std::string processes;  // their names, in /proc/PID/comm
        std::string advice;
    };
    const Case cases[] = {
        {"no brltty", "bash", "see what dmesg says"},
        {"brltty running", "brltty",
         "brltty runs and has probably claimed it as a braille display: remove brltty, or "
         "disable it and its udev rules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty proc, so no process of the case before can influence the
        // advice.
        fs::remove_all(root_ / "proc");
        attribute(root_ / "proc/1/comm", "systemd");
        attribute(root_ / "proc/812/comm", c.processes);
        const std::vector<FoundPort> found = findSerialPorts(roots_);
        // Three ttys and the CH340, which comes after all of them; hence the subspan from 3 below.
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(
            portListText(std::span(found).subspan(3)),
            "USB 1-4:1.0: USB Serial (1a86:7523): no serial driver took it; " + c.advice + "\n");
        EXPECT_EQ(portDiagnosis(problem, found, linuxHostTexts()), missing + c.advice + "\n");
    }
    // Claimed by a program through usbfs, it is no port either.
    link(root_ / "sys/bus/usb/drivers/usbfs", ch340 / "1-4:1.0/driver");
    // A driver link alone does not make the interface count as taken: with usbfs as the driver the
    // adapter stays in the list as the fourth entry.
    EXPECT_EQ(findSerialPorts(roots_).size(), 4u);
    // Bound to its driver at last, it is a port like the rest.
    fs::remove(ch340 / "1-4:1.0/driver");
    // The old link has to be gone by now, because link() would keep it and the interface would
    // stay with usbfs. The count drops to 3 and does not stay at 4, since the adapter's entry
    // disappears and this tree has no tty for it.
    link(root_ / "sys/bus/usb/drivers/ch341", ch340 / "1-4:1.0/driver");
    EXPECT_EQ(findSerialPorts(roots_).size(), 3u);
}

// Each cause as the user reads it after the end.
TEST(PortDiagnosis, SaysWhatIsWrongAndWhatToDo) {
    // The built-in port's name under a /dev of the test's own: the text is all that matters.
    const std::string builtIn = "/fake-dev/ttyS0";
    // Written by hand, as portDiagnosis works on the values it is given; no fake machine is needed
    // here.
    const std::vector<FoundPort> found = {
        {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "ftdi_sio", "FTDI", "FT232R USB UART", "A50285BI"},
        {builtIn, "", "serial8250", "", "", ""},
    };
    // What goes in and the exact text that must come out, final newline included.
    struct Case {
        PortProblem problem;
        std::vector<FoundPort> found;
        std::string line;
    };
    // The PID and name in the problem itself stay empty, so the programs in the text can only come
    // from the openers.
    const auto opened = [](std::vector<PortOpener> openers) {
        PortProblem problem{"/dev/ttyACM0", PortCause::inUse, 0, "", ""};
        problem.openers = std::move(openers);
        return problem;
    };
    // For the two causes that concern a lock file: the text names the file, not only the port.
    const auto lockNote = [](PortCause cause) {
        PortProblem problem{"/dev/ttyACM0", cause, 0, "", ""};
        problem.lockFile = "/run/lock/LCK..ttyACM0";
        return problem;
    };
    // Only a missing device and a port without UART bring up the other ports, and the first one
    // that did not fail is suggested: with ttyUSB0 failing under its by-id name, ttyS0 is left. A
    // group is offered to join when it is dialout, but not when it is root. In the cases of a port
    // in use, a PID of 0 drops the whole bracket and an empty name drops only the name.
    const Case cases[] = {
        {{"/dev/ttyUSB1", PortCause::noSuchDevice, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB1: no such device; serial ports found: /dev/ttyUSB0 (FTDI "
         "FT232R USB UART), " +
             builtIn + " (serial8250); try --port /dev/ttyUSB0\n"},
        {{"/dev/ttyUSB0", PortCause::noSuchDevice, 0, "", ""},
         {},
         "korvalin: /dev/ttyUSB0: no such device; no serial ports found: check the cable, that "
         "the adapter's driver is loaded, and what dmesg says\n"},
        // The port that failed is not offered again, named by its device or by its stable
        // name.
        {{builtIn, PortCause::noUart, 0, "", ""},
         found,
         "korvalin: " + builtIn +
             ": no UART answers at this port; serial ports found: /dev/ttyUSB0 "
             "(FTDI FT232R USB UART); try --port /dev/ttyUSB0\n"},
        {{found[0].byId, PortCause::noUart, 0, "", ""},
         found,
         "korvalin: " + found[0].byId + ": no UART answers at this port; serial ports found: " +
             builtIn + " (serial8250); try --port " + builtIn + "\n"},
        {{"/dev/ttyUSB0", PortCause::permissionDenied, 0, "", "dialout"},
         found,
         "korvalin: /dev/ttyUSB0: permission denied; the device belongs to group dialout: add "
         "yourself to it (sudo usermod -aG dialout $USER) and log in again\n"},
        {{"/dev/ttyUSB0", PortCause::permissionDenied, 0, "", "root"},
         found,
         "korvalin: /dev/ttyUSB0: permission denied; this user may not open the device\n"},
        {{"/dev/ttyUSB0", PortCause::inUse, 4242, "minicom", ""},
         found,
         "korvalin: /dev/ttyUSB0: in use by another program (PID 4242, minicom)\n"},
        {{"/dev/ttyUSB0", PortCause::inUse, 4242, "", ""},
         found,
         "korvalin: /dev/ttyUSB0: in use by another program (PID 4242)\n"},
        {{"/dev/ttyUSB0", PortCause::inUse, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB0: in use by another program\n"},
        {opened({{612, "ModemManager"}}), found,
         "korvalin: /dev/ttyACM0: in use by another program (PID 612, ModemManager); "
         "ModemManager probes a new port for a few seconds, then lets it go: run korvalin again "
         "then, or keep ModemManager off the device with a udev rule that sets "
         "ID_MM_DEVICE_IGNORE=1\n"},
        {opened({{700, "minicom"}, {701, ""}}), found,
         "korvalin: /dev/ttyACM0: in use by other programs (PID 700, minicom; PID 701)\n"},
        {lockNote(PortCause::lockNotMade), found,
         "korvalin: /dev/ttyACM0: no lock file made: /run/lock/LCK..ttyACM0 could not be "
         "written, so programs that look for it did not see the port in use\n"},
        {lockNote(PortCause::staleLockKept), found,
         "korvalin: /dev/ttyACM0: no lock file made: the stale /run/lock/LCK..ttyACM0 could not "
         "be removed, so programs that look for it did not see the port in use\n"},
        {{"/dev/null", PortCause::notSerialPort, 0, "", ""},
         found,
         "korvalin: /dev/null: not a serial port\n"},
        {{builtIn, PortCause::systemConsole, 0, "", ""},
         found,
         "korvalin: " + builtIn + ": this is the system console\n"},
        {{"/dev/pts/3", PortCause::ownTerminal, 0, "", ""},
         found,
         "korvalin: /dev/pts/3: this is the terminal korvalin runs in\n"},
        {{"/dev/ttyUSB0", PortCause::lineStopped, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB0: the line stopped taking bytes (device timeout)\n"},
        {{"/dev/ttyUSB0", PortCause::adapterGone, 0, "", ""},
         found,
         "korvalin: /dev/ttyUSB0: the adapter went away\n"},
        // What comes from outside cannot act on the terminal: a name, a program's name, what
        // an adapter says of itself.
        {{"/tmp/x\x1b[2J\nkorvalin: y", PortCause::inUse, 4242, "mini\x1b]0;com", ""},
         found,
         "korvalin: /tmp/x\\033[2J\\nkorvalin: y: in use by another program (PID 4242, "
         "mini\\033]0;com)\n"},
        {{"/dev/ttyUSB1", PortCause::noSuchDevice, 0, "", ""},
         {{"/dev/ttyUSB0", "", "ftdi_sio", "FTDI\r", "FT232R\x1b[2J", ""}},
         "korvalin: /dev/ttyUSB1: no such device; serial ports found: /dev/ttyUSB0 (FTDI\\r "
         "FT232R\\033[2J); try --port /dev/ttyUSB0\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portDiagnosis(c.problem, c.found, linuxHostTexts()), c.line);
        // Ties offersOtherPorts to the text, so the two cannot drift apart. The plural matters:
        // "no serial ports found" counts as an offer, while "not a serial port" for /dev/null does
        // not match.
        EXPECT_EQ(offersOtherPorts(c.problem.cause),
                  c.line.find("serial ports") != std::string::npos)
            << c.line;
    }
}

}  // namespace
}  // namespace korvalin
