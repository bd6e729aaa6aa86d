// korvalin on the kernel's own serial drivers: one small Linux guest under QEMU serves every
// case. The guest's COM1 is QEMU's 16550A on the 8250 driver, ttyS1 to ttyS3 are ports the 8250
// driver registers with no UART behind them, and ttyUSB0 is QEMU's FT232 on ftdi_sio. What the
// emulated devices send goes to files here, and QEMU traces the guest's register writes and USB
// requests with the time each happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_answers.h"

namespace korvalin {
namespace {

using Clock = std::chrono::steady_clock;
const std::string folder = KORVALIN_GUEST_FOLDER;
constexpr const char* completionLine = "Current Time and Date downloaded";
// A space from redirected input, taken at once: the emulated devices reset no board.
const std::string download = "echo ' ' | korvalin --settle 0 --port ";

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A command's output (standard error too) and status, as the guest sent them back.
struct Reply {
    std::string output;
    int status = -1;
};

// One line of QEMU's trace: when it happened (the host's time of day, in seconds), the event
// and what it says.
struct TraceEvent {
    double at;
    std::string name;
    std::string text;
};

// The guest: QEMU started on the kernel and initramfs in `folder`, a shell in the guest that
// runs each command sent on the control port, and QEMU's monitor.
class Guest {
  public:
    // Boots with the accelerator given; false when the guest was not ready within the limit.
    bool boot(const std::string& accelerator, double limitSeconds) {
        for (const char* name : {"com1.out", "ftdi.out", "trace.log", "console.log"}) {
            std::remove((folder + "/" + name).c_str());
        }
        for (const char* name : {"control.in", "control.out", "monitor.in", "monitor.out"}) {
            const std::string path = folder + "/" + name;
            std::remove(path.c_str());
            mkfifo(path.c_str(), 0600);
        }
        // Under TCG the guest's time stamp counter is calibrated on a busy machine; the HPET
        // counts QEMU's own clock.
        const std::string kernelLine = std::string("console=hvc0 quiet panic=-1") +
                                       (accelerator == "tcg" ? " clocksource=hpet" : "");
        const std::vector<std::string> arguments = {
            "qemu-system-x86_64",
            "-nodefaults",
            "-no-user-config",
            "-display",
            "none",
            "-no-reboot",
            "-machine",
            "pc,accel=" + accelerator,
            "-cpu",
            accelerator == "kvm" ? "host" : "qemu64",
            "-m",
            "256",
            "-smp",
            "1",
            "-kernel",
            folder + "/kernel",
            "-initrd",
            folder + "/initramfs.cpio.gz",
            "-append",
            kernelLine,
            "-chardev",
            "file,id=com1,path=" + folder + "/com1.out",
            "-serial",
            "chardev:com1",
            "-device",
            "virtio-serial-pci",
            "-chardev",
            "file,id=console,path=" + folder + "/console.log",
            "-device",
            "virtconsole,chardev=console",
            "-chardev",
            "pipe,id=control,path=" + folder + "/control",
            "-device",
            "virtserialport,chardev=control,name=control",
            "-chardev",
            "pipe,id=monitor,path=" + folder + "/monitor",
            "-mon",
            "chardev=monitor,mode=readline",
            "-device",
            "qemu-xhci,id=xhci",
            "-chardev",
            "file,id=ftdi,path=" + folder + "/ftdi.out",
            "-device",
            "usb-serial,bus=xhci.0,chardev=ftdi,id=adapter",
            "-msg",
            "timestamp=on",
            "-D",
            folder + "/trace.log",
            "-trace",
            "usb_serial_*",
            "-trace",
            "usb_xhci_xfer_start",
            "-trace",
            "serial_write"};
        // Opened for reading and writing, a pipe never waits for QEMU to open its end.
        control_ = open((folder + "/control.out").c_str(), O_RDWR | O_CLOEXEC);
        controlIn_ = open((folder + "/control.in").c_str(), O_RDWR | O_CLOEXEC);
        monitor_ = open((folder + "/monitor.in").c_str(), O_RDWR | O_CLOEXEC);
        monitorOut_ = open((folder + "/monitor.out").c_str(), O_RDWR | O_CLOEXEC);
        qemu_ = fork();
        if (qemu_ == 0) {
            const int log =
                open((folder + "/qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            std::perror(argv[0]);
            _exit(127);
        }
        pending_.clear();
        endedBecause_.reset();
        const auto ready = readUntil("@@ready\n", limitSeconds);
        return ready.has_value();
    }

    // Why QEMU ended, or nothing while it runs.
    std::optional<std::string> ended() {
        int status = 0;
        if (qemu_ > 0 && waitpid(qemu_, &status, WNOHANG) == qemu_) {
            qemu_ = -1;
            endedBecause_ = "QEMU ended: " + fileText(folder + "/qemu.log");
        }
        return endedBecause_;
    }

    void stop() {
        if (qemu_ > 0) {
            kill(qemu_, SIGKILL);
            waitpid(qemu_, nullptr, 0);
            qemu_ = -1;
        }
        for (int* fd : {&control_, &controlIn_, &monitor_, &monitorOut_}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(controlIn_, line.data(), line.size()), static_cast<long>(line.size()));
    }

    // The reply to the command sent last; a failure when it does not come within the limit.
    Reply reply(double limitSeconds) {
        const auto text = readUntil("\n@@status ", limitSeconds);
        if (!text) {
            ADD_FAILURE() << "the guest did not answer within " << limitSeconds << " s";
            return {};
        }
        const auto status = readUntil("\n", 5);
        Reply reply{*text, status ? std::stoi(*status) : -1};
        if (!reply.output.empty() && reply.output.back() == '\n') {
            reply.output.pop_back();  // the line the guest adds after the output
        }
        return reply;
    }

    Reply run(const std::string& command, double limitSeconds = 60) {
        send(command);
        return reply(limitSeconds);
    }

    void monitor(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(monitor_, line.data(), line.size()), static_cast<long>(line.size()));
    }

  private:
    // What came on the control port before `end`, which is taken too.
    std::optional<std::string> readUntil(const std::string& end, double limitSeconds) {
        const auto start = Clock::now();
        for (;;) {
            if (const auto at = pending_.find(end); at != std::string::npos) {
                std::string text = pending_.substr(0, at);
                pending_.erase(0, at + end.size());
                return text;
            }
            const double left = limitSeconds - secondsSince(start);
            if (left <= 0 || ended()) {
                return std::nullopt;
            }
            pollfd watched{control_, POLLIN, 0};
            if (poll(&watched, 1, std::min(1000, static_cast<int>(left * 1000) + 1)) > 0) {
                char buffer[4096];
                const long count = read(control_, buffer, sizeof buffer);
                if (count > 0) {
                    pending_.append(buffer, static_cast<std::size_t>(count));
                }
            }
        }
    }

    pid_t qemu_ = -1;
    int control_ = -1;
    int controlIn_ = -1;
    int monitor_ = -1;
    int monitorOut_ = -1;
    std::string pending_;
    std::optional<std::string> endedBecause_;
};

std::vector<TraceEvent> traceSince(std::size_t offset) {
    std::vector<TraceEvent> events;
    std::istringstream lines(fileText(folder + "/trace.log").substr(offset));
    std::string line;
    while (std::getline(lines, line)) {
        // pid@seconds.microseconds:name text
        const auto at = line.find('@');
        const auto colon = line.find(':', at);
        const auto space = line.find(' ', colon);
        if (at == std::string::npos || colon == std::string::npos || space == std::string::npos) {
            continue;
        }
        events.push_back({std::stod(line.substr(at + 1, colon - at - 1)),
                          line.substr(colon + 1, space - colon - 1), line.substr(space + 1)});
    }
    return events;
}

// The bytes the guest wrote to COM1's transmit register, with when: register 0 while the
// divisor latch is closed (bit 7 of the line control register, register 3).
std::vector<std::pair<double, int>> com1BytesSent(const std::vector<TraceEvent>& events) {
    std::vector<std::pair<double, int>> bytes;
    bool divisorLatch = false;
    for (const TraceEvent& event : events) {
        unsigned address = 0;
        unsigned value = 0;
        if (event.name != "serial_write" ||
            std::sscanf(event.text.c_str(), "write addr 0x%x val 0x%x", &address, &value) != 2) {
            continue;
        }
        if (address == 3) {
            divisorLatch = (value & 0x80) != 0;
        } else if (address == 0 && !divisorLatch) {
            bytes.emplace_back(event.at, static_cast<int>(value));
        }
    }
    return bytes;
}

// What the FT232 was asked, in order: "line 9600 N 8 1", "DTR RTS up", "DTR RTS down", "byte"
// for each bulk transfer to it.
std::vector<std::string> adapterRequests(const std::vector<TraceEvent>& events) {
    std::vector<std::string> requests;
    std::string format;
    for (const TraceEvent& event : events) {
        unsigned request = 0;
        unsigned value = 0;
        char parity = 0;
        int dataBits = 0;
        int stopBits = 0;
        int baud = 0;
        if (event.name == "usb_xhci_xfer_start" &&
            event.text.find("epid 4,") != std::string::npos) {
            requests.push_back("byte");  // the bulk-out endpoint, 2 OUT
        } else if (event.name == "usb_serial_set_data" &&
                   std::sscanf(event.text.c_str(),
                               "dev %*d:%*d parity %c, data bits %d, stop bits %d", &parity,
                               &dataBits, &stopBits) == 3) {
            format = std::string(1, parity) + " " + std::to_string(dataBits) + " " +
                     std::to_string(stopBits);
        } else if (event.name == "usb_serial_set_baud" &&
                   std::sscanf(event.text.c_str(), "dev %*d:%*d baud rate %d", &baud) == 1) {
            requests.push_back("line " + std::to_string(baud) + " " + format);
        } else if (event.name == "usb_serial_handle_control" &&
                   std::sscanf(event.text.c_str(), "dev %*d:%*d got control 0x%x, value 0x%x",
                               &request, &value) == 2 &&
                   request == 0x4001) {
            // The modem control request: bits 8 and 9 say DTR and RTS are set, bits 0 and 1
            // to what.
            if ((value & 0x300) == 0x300) {
                requests.push_back((value & 3) == 3   ? "DTR RTS up"
                                   : (value & 3) == 0 ? "DTR RTS down"
                                                      : "DTR RTS mixed");
            }
        }
    }
    return requests;
}

// The guest, booted once for every case.
class RealKernel : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Where QEMU cannot run at all there is nothing to boot: the one case for skipping.
        // Anything after that which keeps the guest from booting is a failure.
        if (std::system("qemu-system-x86_64 -version >/dev/null 2>&1") != 0) {
            skipReason = "qemu-system-x86_64 does not run here";
            std::printf("real-kernel tests skipped: %s\n", skipReason.c_str());
            return;
        }
        const std::string build = std::string("sh ") + KORVALIN_MAKE_INITRAMFS + " " + folder +
                                  " " + KORVALIN_BINARY + " " + KORVALIN_DRIVER_PROBE + " " +
                                  KORVALIN_GUEST_INIT + " > " + folder + "/initramfs.log 2>&1";
        mkdir(folder.c_str(), 0755);
        if (std::system(build.c_str()) != 0) {
            bootFailure = "no guest could be made: " + fileText(folder + "/initramfs.log");
            return;
        }
        guest = new Guest;
        const auto start = Clock::now();
        const int kvm = open("/dev/kvm", O_RDWR | O_CLOEXEC);
        if (kvm >= 0) {
            close(kvm);
            // A working KVM has the guest ready in a second or two; some hosts' KVM opens but
            // never runs this kernel, and TCG is only a few seconds slower to boot.
            if (guest->boot("kvm", 10)) {
                std::printf("real-kernel: the guest booted under KVM in %.1f s\n",
                            secondsSince(start));
                return;
            }
            std::string why = guest->ended().value_or("not ready in 10 s");
            std::printf("real-kernel: KVM opens but did not boot the guest (%s); TCG instead\n",
                        why.substr(0, why.find('\n')).c_str());
            guest->stop();
        }
        const auto tcgStart = Clock::now();
        if (guest->boot("tcg", 240)) {
            std::printf("real-kernel: the guest booted under TCG in %.1f s\n",
                        secondsSince(tcgStart));
            return;
        }
        const auto ended = guest->ended();
        guest->stop();
        bootFailure = ended
                          ? *ended
                          : "the guest did not boot in 240 s: " + fileText(folder + "/console.log");
    }
    static void TearDownTestSuite() {
        if (guest) {
            guest->stop();
            delete guest;
            guest = nullptr;
        }
    }
    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << "real-kernel tests skipped: " << skipReason;
        }
        ASSERT_TRUE(bootFailure.empty()) << bootFailure;
    }

    // The adapter plugged in, once the guest has its device again.
    static void plugAdapter() {
        if (!adapterOut) {
            return;
        }
        guest->monitor("device_add usb-serial,bus=xhci.0,chardev=ftdi,id=adapter");
        adapterOut = false;
        // Bounded in the guest too, so that its shell takes the next case's command however
        // this one ends.
        const std::string awaitDevice =
            "i=0; while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 500 ]; do sleep 0.1; i=$((i + 1)); "
            "done; [ -e /dev/ttyUSB0 ]";
        EXPECT_EQ(guest->run(awaitDevice, 60).status, 0);
    }

    static inline Guest* guest = nullptr;
    static inline std::string skipReason;
    static inline std::string bootFailure;
    static inline bool adapterOut = false;
};

TEST_F(RealKernel, DownloadsOnThe8250ToItsUartFromRedirectedInput) {
    const std::size_t sentBefore = fileSize(folder + "/com1.out");
    const std::size_t traceBefore = fileSize(folder + "/trace.log");
    const Reply run = guest->run(download + "/dev/ttyS0");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(completionLine), std::string::npos) << run.output;

    const std::string sent = fileText(folder + "/com1.out").substr(sentBefore);
    ASSERT_EQ(sent.size(), 6u) << run.output;
    // Seconds, minutes, hours, day, month, year as packed BCD, in the guest's clock's ranges.
    const int highest[] = {0x59, 0x59, 0x23, 0x31, 0x12, 0x99};
    for (int i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(sent[static_cast<std::size_t>(i)]);
        EXPECT_LE(byte, highest[i]) << "byte " << i;
        EXPECT_LE(byte & 0x0F, 9) << "byte " << i;
    }
    // The bytes as the UART took them, with when. Slowness only makes a gap longer, so each
    // is held to its lower bound alone.
    const auto bytes = com1BytesSent(traceSince(traceBefore));
    ASSERT_EQ(bytes.size(), 6u);
    std::printf("real-kernel: gaps between the bytes on the 8250:");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bytes[i].second, static_cast<unsigned char>(sent[i])) << "byte " << i;
        if (i > 0) {
            const double gap = bytes[i].first - bytes[i - 1].first;
            std::printf(" %.3f", gap);
            EXPECT_GE(gap, 0.40) << "before byte " << i;
        }
    }
    std::printf(" s\n");
}

TEST_F(RealKernel, ListsThePortsThatHaveAUartAndNotTheOthers) {
    const Reply list = guest->run("korvalin --list");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("/dev/ttyS0"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("/dev/ttyUSB0"), std::string::npos) << list.output;
    for (const char* empty : {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}) {
        EXPECT_EQ(list.output.find(empty), std::string::npos) << list.output;
    }
}

TEST_F(RealKernel, APortWithNoUartIsDiagnosedAndNothingSent) {
    const std::size_t traceBefore = fileSize(folder + "/trace.log");
    const Reply run = guest->run(download + "/dev/ttyS1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no UART answers at this port"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Downloaded"), std::string::npos) << run.output;
    EXPECT_TRUE(com1BytesSent(traceSince(traceBefore)).empty());
}

TEST_F(RealKernel, DownloadsThroughAnFtdiAdapterWithTheLineSetAndDtrRtsAroundTheBytes) {
    plugAdapter();
    const std::size_t sentBefore = fileSize(folder + "/ftdi.out");
    const std::size_t traceBefore = fileSize(folder + "/trace.log");
    const Reply run = guest->run(download + "/dev/ttyUSB0");
    std::printf("real-kernel: the FT232 download: status %d\n%s\n", run.status, run.output.c_str());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(completionLine), std::string::npos) << run.output;
    EXPECT_EQ(fileSize(folder + "/ftdi.out") - sentBefore, 6u);

    // From the line being set to DTR and RTS dropped, as the adapter was asked; the driver may
    // ask again for what is already so.
    std::vector<std::string> requests = adapterRequests(traceSince(traceBefore));
    const auto line = std::find(requests.begin(), requests.end(), "line 9600 N 8 1");
    ASSERT_NE(line, requests.end()) << testing::PrintToString(requests);
    requests.erase(requests.begin(), line);
    requests.erase(std::unique(requests.begin(), requests.end(),
                               [](const std::string& a, const std::string& b) {
                                   return a == b && a != "byte";
                               }),
                   requests.end());
    const std::vector<std::string> expected = {
        "line 9600 N 8 1", "DTR RTS up", "byte", "byte", "byte", "byte", "byte", "byte",
        "DTR RTS down"};
    EXPECT_EQ(requests, expected);
}

// The adapter pulled out while korvalin runs, once the adapter has passed on so many bytes.
struct PullCase {
    const char* what;
    std::size_t pulledAfterBytes;
    // Whether every byte had left the driver's queue: the completion line is allowed only then.
    bool allBytesLeft;
};

TEST_F(RealKernel, AnAdapterPulledOutEndsTheRunByItself) {
    const PullCase cases[] = {
        {"during the download, after the second byte", 2, false},
        // The sixth byte reached the adapter, so it had left the driver's queue: korvalin may
        // say the time was downloaded, though the pull may still reach the port before its
        // wait for the queue to empty does, and then it says the adapter went away.
        {"in the pause after the sixth byte", 6, true},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.what);
        plugAdapter();
        const std::string sentFile = folder + "/ftdi.out";
        const std::size_t sentBefore = fileSize(sentFile);
        guest->send(download + "/dev/ttyUSB0");
        // A download takes 2.8 s; a slow guest may take longer, but never this long.
        const auto start = Clock::now();
        while (fileSize(sentFile) < sentBefore + c.pulledAfterBytes && secondsSince(start) < 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(fileSize(sentFile), sentBefore + c.pulledAfterBytes);
        guest->monitor("device_del adapter");
        adapterOut = true;
        const auto pulled = Clock::now();
        // Only a hang fails this limit.
        const Reply run = guest->reply(20);
        const double took = secondsSince(pulled);
        const bool completed = run.output.find(completionLine) != std::string::npos;
        std::printf(
            "real-kernel: pulled %s: %zu bytes passed on; korvalin ended %.2f s after "
            "the pull, status %d, %s\n",
            c.what, fileSize(sentFile) - sentBefore, took, run.status,
            completed ? "with the completion line" : "without the completion line");
        if (!c.allBytesLeft) {
            EXPECT_FALSE(completed) << run.output;
        }
        if (completed) {
            EXPECT_EQ(run.status, 0) << run.output;
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("the adapter went away"), std::string::npos) << run.output;
        }
    }
}

// What each driver answers, as the probe in the guest sees it: call, then 0 or the error's
// name, then what it reported.
std::map<std::string, std::string> probe(Guest& guest, const std::string& device) {
    const Reply run = guest.run("driver-probe " + device);
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> answers;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            answers[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    std::printf("real-kernel: %s answers:", device.c_str());
    for (const auto& [call, answer] : answers) {
        std::printf(" %s=%s", call.c_str(), answer.c_str());
    }
    std::printf("\n");
    return answers;
}

// A probe's answer as the port's unit tests fake it: 0 for success, else minus the error.
int fakedResult(const std::string& answer) {
    static const std::map<std::string, int> errors = {
        {"EIO", -EIO},     {"ENOTTY", -ENOTTY}, {"EINVAL", -EINVAL}, {"ENODEV", -ENODEV},
        {"ENXIO", -ENXIO}, {"EPERM", -EPERM},   {"EBUSY", -EBUSY},   {"ENOIOCTLCMD", -515}};
    const std::string result = answer.substr(0, answer.find(' '));
    if (const auto error = errors.find(result); error != errors.end()) {
        return error->second;
    }
    EXPECT_TRUE(!result.empty() && result.find_first_not_of("0123456789") == std::string::npos)
        << answer;
    return 0;
}

TEST_F(RealKernel, EachDriverAnswersAsThePortsUnitTestsFakeIt) {
    plugAdapter();
    const std::pair<const char*, const DriverRow&> drivers[] = {
        {"/dev/ttyS0", uart8250Row},
        {"/dev/ttyS1", uart8250WithoutUartRow},
        {"/dev/ttyUSB0", ftdiSioNeverEmptyRow},
    };
    // The probe's calls by the names the fake gives them.
    const std::pair<const char*, const char*> calls[] = {
        {"TIOCEXCL", "TIOCEXCL"},   {"tcgetattr", "tcgetattr"},
        {"tcsetattr", "tcsetattr"}, {"TIOCMBIS", "modem"},
        {"TIOCMBIC", "modem"},      {"write", "write"},
        {"TIOCOUTQ", "TIOCOUTQ"},   {"TIOCSERGETLSR", "TIOCSERGETLSR"},
        {"tcflush", "tcflush"}};
    for (const auto& [device, row] : drivers) {
        SCOPED_TRACE(device);
        const auto answers = probe(*guest, device);
        for (const auto& [call, faked] : calls) {
            const auto answer = answers.find(call);
            ASSERT_NE(answer, answers.end()) << call;
            const auto listed = row.always.find(faked);
            const int expected = listed != row.always.end()             ? listed->second
                                 : std::string(call) == "TIOCSERGETLSR" ? -ENOTTY
                                                                        : 0;
            EXPECT_EQ(fakedResult(answer->second), expected) << call << " " << answer->second;
        }
        // After tcdrain, the transmitter's status.
        const std::string status = answers.at("TIOCSERGETLSR");
        if (fakedResult(status) == 0) {
            EXPECT_EQ(status == "0 not-empty", row.transmitterNeverEmpty) << status;
        }
    }
}

}  // namespace
}  // namespace korvalin
