// The POSIX terminal on ncursesw: the calls it makes on curses, the terminal device and its
// output, and its opening.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
// term.h names every capability as a macro; these two would hide our own fields.
#undef columns
#undef lines

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page_437.h"
#include "platform/null_terminal.h"
#include "platform/posix/crash_restore.h"
#include "platform/posix/curses_keyboard.h"
#include "platform/posix/curses_terminal.h"
#include "platform/posix/job_control.h"
#include "platform/posix/posix_host_wait.h"
#include "platform/posix/resources.h"
#include "platform/posix/terminal_curses.h"
#include "platform/posix/terminal_output.h"
#include "platform/posix/terminal_type.h"
#include "platform/posix/terminfo_capability.h"

namespace korvalin {

namespace {

// How long the last words to a terminal may wait for it to read them: a terminal that has
// stopped reading still lets a signal end the program within half a second.
constexpr double lastWordsBound = 0.4;

// PC colour numbers in the terminal's (ANSI) order.
constexpr std::array<short, 8> ansiColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The output stream tputs writes to; one terminal is open at a time.
FILE* capabilityOutput = nullptr;
int putCapabilityByte(int byte) {
    return std::fputc(byte, capabilityOutput);
}

// Flushed at once: curses writes its own output straight to the descriptor, after this.
void sendCapability(const char* capability) {
    if (isCapability(capability)) {
        tputs(capability, 1, putCapabilityByte);
        std::fflush(capabilityOutput);
    }
}

// newterm installs its own handlers for interrupt, termination, stop and resize signals
// where none are set; the program decides about those itself.
class SignalDispositions {
  public:
    SignalDispositions() {
        for (std::size_t i = 0; i < signals.size(); ++i)
            sigaction(signals[i], nullptr, &saved_[i]);
    }
    ~SignalDispositions() {
        for (std::size_t i = 0; i < signals.size(); ++i)
            sigaction(signals[i], &saved_[i], nullptr);
    }

  private:
    static constexpr std::array<int, 6> signals = {SIGINT,  SIGQUIT,  SIGTERM,
                                                   SIGTSTP, SIGWINCH, SIGHUP};
    std::array<struct sigaction, 6> saved_{};
};

// curses, the terminal and its output as the terminal uses them. curses draws into the output;
// the terminal's own descriptor is the one whose modes the program sets, since curses only
// sees the output.
class SystemCursesCalls final : public CursesCalls {
  public:
    SystemCursesCalls(SCREEN* screen, WINDOW* keysPad, std::unique_ptr<TerminalOutput> output,
                      FILE* ownedStream, int terminal, const termios& foundModes,
                      PosixHostWait& wait)
        : screen_(screen),
          output_(std::move(output)),
          ownedStream_(ownedStream),
          terminal_(terminal),
          wait_(wait),
          foundModes_(foundModes),
          programModes_(programModesFrom(foundModes)),
          keyboard_(readsFrom(keysPad), KeyMap(cursesExtendedKeyCodes())) {
        raw();
        noecho();
        nonl();
        set_escdelay(25);
        // An update must not stop half way because keys are waiting.
        typeahead(-1);
        stayOnTheNormalScreen();
        setUpColours();
        const char* codeset = nl_langinfo(CODESET);
        unicode_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
        curs_set(0);
        wnoutrefresh(stdscr);
        doupdate();
        lastWordsOfACrash_ = crashEscape();
    }

    ~SystemCursesCalls() override {
        wait_.stopPassing(*output_);
        delscreen(screen_);
        if (ownedStream_ != nullptr)
            std::fclose(ownedStream_);
        capabilityOutput = nullptr;
    }

    TerminalSize startedSize() override { return {getmaxy(stdscr), getmaxx(stdscr)}; }
    Keyboard& keyboard() override { return keyboard_; }

    void putCell(int row, int column, const Cell& cell) override {
        const int pcForeground = cell.attribute & 0x0F;
        const int pcBackground = (cell.attribute >> 4) & 0x07;
        attr_t attributes = (cell.attribute & 0x80) ? A_BLINK : A_NORMAL;
        int foreground = ansiColour[pcForeground & 7];
        if (pcForeground & 8) {
            if (brightColours_) {
                foreground += 8;
            } else {
                attributes |= A_BOLD;
            }
        }
        const int pair = colours_ ? pairOf(foreground, ansiColour[pcBackground]) : 0;
        wchar_t text[2] = {glyph(cell.character), L'\0'};
        cchar_t shown;
        setcchar(&shown, text, attributes, static_cast<short>(pair), nullptr);
        // The bottom-right cell reports an error though it is written.
        mvwadd_wch(stdscr, row - 1, column - 1, &shown);
    }

    void placeCursor(CursorPosition cursor) override {
        wmove(stdscr, cursor.row - 1, cursor.column - 1);
    }
    void setCursorVisible(bool visible) override { curs_set(visible ? 1 : 0); }

    void update(bool whole) override {
        if (whole)
            clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        doupdate();
    }

    std::optional<TerminalSize> windowSize() override {
        winsize reported{};
        if (ioctl(terminal_, TIOCGWINSZ, &reported) != 0 || reported.ws_row == 0 ||
            reported.ws_col == 0)
            return std::nullopt;
        return TerminalSize{reported.ws_row, reported.ws_col};
    }

    bool resize(TerminalSize size) override {
        return cursesCanHave(size) && resizeterm(size.rows, size.columns) == OK;
    }

    bool inTheForeground() override { return korvalin::inTheForeground(terminal_); }
    void takeModes() override { tcsetattr(terminal_, TCSANOW, &programModes_); }

    // endwin gives back the modes found at start and leaves the cursor bottom left. What is
    // left is sent within a bound, so a terminal that has stopped reading cannot hold the end.
    void giveBack(CursorPosition cursor) override {
        endwin();
        sendCapability(tiparm(cursor_address, cursor.row - 1, cursor.column - 1));
        sendCapability(cursor_normal);
        output_->passWithin(lastWordsBound);
        tcsetattr(terminal_, TCSANOW, &foundModes_);
    }

    void armCrashRestore() override {
        korvalin::armCrashRestore(output_->writer(), foundModes_, lastWordsOfACrash_);
    }
    void disarmCrashRestore() override { korvalin::disarmCrashRestore(); }

    void passOutput(std::function<void()> caughtUp) override {
        output_->onCaughtUp(std::move(caughtUp));
        wait_.passOutput(*output_);
    }
    bool behind() override { return output_->behind(); }
    void passOn() override { output_->passOn(); }

  private:
    // What curses sets up for raw input without echo, which it cannot do on the line itself.
    static termios programModesFrom(termios modes) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
        modes.c_iflag &=
            ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR | ISTRIP);
        modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        return modes;
    }

    // Keys are read through a pad of their own: reading through the screen's window would send
    // its changes to the terminal, frames the program holds back included.
    static std::function<int()> readsFrom(WINDOW* pad) {
        intrflush(pad, FALSE);
        keypad(pad, TRUE);
        nodelay(pad, TRUE);
        meta(pad, TRUE);
        return [pad] { return wgetch(pad); };
    }

    // What a crash sends after the modes: attributes off, the cursor shown, the keypad in its
    // normal mode, and a fresh line for the shell.
    static std::string crashEscape() {
        std::string escape;
        for (const char* name : {"sgr0", "cnorm", "rmkx"}) {
            const char* sequence = tigetstr(name);
            if (isCapability(sequence))
                escape += withoutPadding(sequence);
        }
        return escape + "\r\n";
    }

    // A raw capability string, with the $<...> delays that tputs would have carried out left
    // out.
    static std::string withoutPadding(std::string_view sequence) {
        std::string plain;
        for (std::size_t at = 0; at < sequence.size(); ++at) {
            if (sequence.substr(at, 2) == "$<") {
                const std::size_t end = sequence.find('>', at);
                if (end != std::string_view::npos) {
                    at = end;
                    continue;
                }
            }
            plain += sequence[at];
        }
        return plain;
    }

    // curses switches to the alternate screen as it starts and back at endwin, which would
    // take away what the program drew. The switch back is sent here, once curses has sent
    // its start, and blanked in the terminal's description so that endwin sends nothing.
    // (Setting exit_ca_mode to null does not reach the copy curses itself reads.)
    void stayOnTheNormalScreen() {
        char* leave = tigetstr("rmcup");
        if (!isCapability(leave) || *leave == '\0')
            return;
        const std::string leaveSequence = leave;
        *leave = '\0';
        // Taking the terminal back after a stop sends the start again.
        if (char* enter = tigetstr("smcup"); isCapability(enter))
            *enter = '\0';
        wnoutrefresh(stdscr);
        doupdate();
        sendCapability(leaveSequence.c_str());
        sendCapability(clear_screen);
    }

    void setUpColours() {
        if (!has_colors())
            return;
        start_color();
        // Pair 0 stays the terminal's own colours, which the numbering below gives PC light
        // grey on black. Using them also keeps endwin from blanking the last row to reset
        // the colours for the shell.
        use_default_colors();
        brightColours_ = COLORS >= 16 && COLOR_PAIRS >= 128;
        const int foregrounds = brightColours_ ? 16 : 8;
        for (short background = 0; background < 8; ++background) {
            for (short foreground = 0; foreground < foregrounds; ++foreground) {
                const int pair = pairOf(foreground, background);
                if (pair != 0)
                    init_pair(static_cast<short>(pair), foreground, background);
            }
        }
        colours_ = true;
    }

    // Terminal colours (ANSI order) to a pair number; white on black is pair 0.
    int pairOf(int foreground, int background) const {
        return background * (brightColours_ ? 16 : 8) + (foreground ^ 7);
    }

    wchar_t glyph(std::uint8_t code) const {
        if (unicode_)
            return static_cast<wchar_t>(codePage437Glyph(code));
        return code >= 32 && code < 127 ? static_cast<wchar_t>(code) : L'?';
    }

    // Whether the memory a resize to `size` takes is there: one that runs out of it half way
    // leaves curses' windows at sizes of their own, which no later call puts right. Twice the
    // cells of curses' three screens are asked for and given back at once.
    static bool cursesCanHave(TerminalSize size) {
        static void* volatile room = nullptr;
        const std::size_t cells =
            static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.columns + 1);
        room = std::malloc(6 * cells * sizeof(cchar_t));
        const bool had = room != nullptr;
        std::free(room);
        room = nullptr;
        return had;
    }

    SCREEN* screen_;
    std::unique_ptr<TerminalOutput> output_;
    FILE* ownedStream_;
    int terminal_;
    PosixHostWait& wait_;
    termios foundModes_;
    termios programModes_;
    CursesKeyboard keyboard_;
    std::string lastWordsOfACrash_;
    bool colours_ = false;
    bool brightColours_ = false;
    bool unicode_ = false;
};

// An environment variable set for a while, then put back as it was.
class EnvironmentSetting {
  public:
    EnvironmentSetting(const char* name, int value) : name_(name) {
        if (const char* found = std::getenv(name))
            found_ = found;
        setenv(name, std::to_string(value).c_str(), 1);
    }
    ~EnvironmentSetting() {
        if (found_)
            setenv(name_, found_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

  private:
    const char* name_;
    std::optional<std::string> found_;
};

// Closes the stream opened for the terminal unless the terminal takes it.
class ClosesOnFailure {
  public:
    explicit ClosesOnFailure(FILE* stream) : stream_(stream) {}
    ~ClosesOnFailure() {
        if (stream_ != nullptr)
            std::fclose(stream_);
    }
    ClosesOnFailure(const ClosesOnFailure&) = delete;
    ClosesOnFailure& operator=(const ClosesOnFailure&) = delete;
    void keep() const { stream_ = nullptr; }

  private:
    mutable FILE* stream_;
};

int positiveNumber(const char* text) {
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 9999 ? static_cast<int>(value) : 0;
}

// The terminal's own report, else LINES and COLUMNS, else the description's; each of rows
// and columns on its own, as curses finds them.
TerminalSize sizeAtStart(int descriptor) {
    winsize reported{};
    if (ioctl(descriptor, TIOCGWINSZ, &reported) != 0)
        reported = winsize{};
    const auto pick = [](int fromTerminal, const char* variable, const char* capability) {
        if (fromTerminal > 0)
            return fromTerminal;
        if (const int fromEnvironment = positiveNumber(std::getenv(variable)))
            return fromEnvironment;
        return std::max(tigetnum(capability), 0);
    };
    return withinLargest(
        {pick(reported.ws_row, "LINES", "lines"), pick(reported.ws_col, "COLUMNS", "cols")});
}

}  // namespace

OpenedTerminal openPosixTerminal(bool outputRedirected, TerminalSize smallest, PosixHostWait& wait,
                                 const DescriptorMeans& means) {
    // With standard output a terminal the screen is there, controlling terminal or not;
    // keys then come from standard input when that is a terminal too.
    FILE* input = stdin;
    FILE* output = stdout;
    FILE* owned = nullptr;
    if (outputRedirected) {
        owned = std::fopen("/dev/tty", "r+e");
        if (owned == nullptr) {
            refuseIfOutOfResources(errno);
            return {std::make_unique<NullTerminal>(), -1, {}};
        }
        input = output = owned;
    }
    const ClosesOnFailure closeIt{owned};
    const int terminal = fileno(output);
    // Started in the background, the program waits, stopped, to be brought to the foreground.
    wait.watchTerminal(terminal);
    wait.stopWhileInTheBackground();
    const ChosenType type = chooseTerminalType(systemTerminfoCalls(), std::getenv("TERM"),
                                               std::getenv("COLORTERM"), terminal);
    const TerminalSize size = sizeAtStart(terminal);
    del_curterm(cur_term);
    refuseIfSmaller("the terminal", size, smallest);
    const std::string notStarted =
        "korvalin: the terminal " + shownType(type.name) + " could not be started";
    termios foundModes{};
    if (tcgetattr(terminal, &foundModes) != 0)
        throw TerminalRefused{notStarted};
    std::unique_ptr<TerminalOutput> screenOutput = TerminalOutput::open(terminal, means);
    if (!screenOutput)
        throw TerminalRefused{notStarted};
    std::setlocale(LC_CTYPE, "");
    SCREEN* screen = nullptr;
    {
        const SignalDispositions keep;
        // curses cannot ask the terminal for the size: it takes it from the environment.
        const EnvironmentSetting lines{"LINES", size.rows};
        const EnvironmentSetting columns{"COLUMNS", size.columns};
        screen = newterm(type.name.c_str(), screenOutput->stream(), input);
    }
    if (screen == nullptr) {
        refuseForWantOfResources();
        throw TerminalRefused{notStarted};
    }
    set_term(screen);
    WINDOW* keysPad = newpad(1, 1);
    if (keysPad == nullptr) {
        refuseIfOutOfResources(ENOMEM);
    }
    capabilityOutput = screenOutput->stream();
    closeIt.keep();
    return {std::make_unique<CursesTerminal>(std::make_unique<SystemCursesCalls>(
                screen, keysPad, std::move(screenOutput), owned, terminal, foundModes, wait)),
            fileno(input), type.note};
}

}  // namespace korvalin
