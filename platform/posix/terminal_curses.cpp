// The host terminal through ncursesw.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>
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
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outside_text.h"
#include "platform/code_page_437.h"
#include "platform/null_terminal.h"
#include "platform/posix/crash_restore.h"
#include "platform/posix/host_wait.h"
#include "platform/posix/job_control.h"
#include "platform/posix/key_map.h"
#include "platform/posix/resources.h"
#include "platform/posix/terminal_curses.h"
#include "platform/posix/terminal_output.h"

namespace korvalin {

namespace {

// The keys curses has decoded, read until it has no more so that none waits unseen inside
// curses while the caller sleeps on the descriptor. A terminal that can no longer be read
// (EIO: it hung up) ends the program as its hang-up would, rather than waking every wait.
// They are read through a pad of their own: reading through the screen's window would send
// its changes to the terminal, frames the program holds back included.
class CursesKeyboard : public Keyboard {
  public:
    CursesKeyboard(WINDOW* pad, KeyMap map) : window_(pad), map_(std::move(map)) {
        intrflush(pad, FALSE);
        keypad(pad, TRUE);
        nodelay(pad, TRUE);
        meta(pad, TRUE);
    }

    bool keyWaiting() override {
        readAvailable();
        return !keys_.empty();
    }

    KeyStroke takeKey() override {
        const KeyStroke key = keys_.front();
        keys_.pop_front();
        return key;
    }

  private:
    void readAvailable() {
        bool afterEscape = false;
        for (;;) {
            errno = 0;
            const int code = wgetch(window_);
            if (code == ERR)
                break;
            if (afterEscape) {
                afterEscape = false;
                if (const auto alt = map_.altWith(code)) {
                    keys_.push_back(*alt);
                    continue;
                }
                keys_.push_back(map_.fromCode(escape));
            }
            if (code == escape) {
                afterEscape = true;
            } else {
                keys_.push_back(map_.fromCode(code));
            }
        }
        if (afterEscape)
            keys_.push_back(map_.fromCode(escape));
        if (errno == EIO && keys_.empty())
            throw TerminationRequested{TerminationReason::hangUp};
    }

    static constexpr int escape = 27;
    WINDOW* window_;
    KeyMap map_;
    std::deque<KeyStroke> keys_;
};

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

// tigetstr's answer for a capability the terminal has.
bool isCapability(const char* sequence) {
    return sequence != nullptr && sequence != reinterpret_cast<const char*>(-1);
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

// The terminal is the program's only while it holds it: from the start, and again after a stop
// once it is back in the foreground, until it is given back. A frame for a terminal that has
// not taken the last one is held back, and only the newest goes once it has: the program never
// waits for the terminal, and a terminal that was behind gets one frame to catch up, not the
// backlog.
class CursesTerminal : public Terminal {
  public:
    // curses draws into `output`; `terminal` is the terminal itself, whose modes the program
    // sets, since curses only sees the output.
    CursesTerminal(SCREEN* screen, WINDOW* keysPad, std::unique_ptr<TerminalOutput> output,
                   FILE* ownedStream, int terminal, const termios& foundModes, PosixHostWait& wait)
        : screen_(screen),
          output_(std::move(output)),
          ownedStream_(ownedStream),
          terminal_(terminal),
          wait_(wait),
          foundModes_(foundModes),
          programModes_(programModesFrom(foundModes)),
          size_{getmaxy(stdscr), getmaxx(stdscr)},
          window_(size_),
          shown_(size_.rows, size_.columns),
          keyboard_(keysPad, KeyMap(lookUpExtendedKeys())) {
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
        const std::string lastWordsOfACrash = crashEscape();
        output_->onCaughtUp([this] { sendWhatWasHeldBack(); });
        wait_.passOutput(*output_);
        // Taken last, so that nothing that could fail is left to run once the terminal is in
        // the program's modes.
        takeTheTerminalsModes();
        armCrashRestore(output_->writer(), foundModes_, lastWordsOfACrash);
        output_->passOn();
    }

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

    void takeTheTerminalsModes() {
        tcsetattr(terminal_, TCSANOW, &programModes_);
        held_ = true;
    }

    // Sends what is left within a bound, so a terminal that has stopped reading cannot hold
    // the end, then gives the terminal its own modes back. A terminal another process group
    // has in its foreground is not the program's to change.
    void giveTheTerminalBack(CursorPosition cursor) {
        if (!held_)
            return;
        held_ = false;
        if (!inTheForeground(terminal_))
            return;
        endwin();
        showAfterEndwin(cursor);
        output_->passWithin(lastWordsBound);
        tcsetattr(terminal_, TCSANOW, &foundModes_);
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

    ~CursesTerminal() override {
        disarmCrashRestore();
        if (!restored_)
            giveTheTerminalBack({window_.rows, 1});
        wait_.stopPassing(*output_);
        delscreen(screen_);
        if (ownedStream_ != nullptr)
            std::fclose(ownedStream_);
        capabilityOutput = nullptr;
    }

    TerminalSize size() const override { return size_; }

    void present(const DisplayMemory& screen, CursorPosition cursor, bool cursorVisible) override {
        // Every cell is kept, so a window grown again shows what it could not show before.
        const int rows = std::min(screen.rows(), size_.rows);
        const int columns = std::min(screen.columns(), size_.columns);
        bool changed = false;
        for (int row = 1; row <= rows; ++row) {
            for (int column = 1; column <= columns; ++column) {
                const Cell& cell = screen.at(row, column);
                if (cell == shown_.at(row, column))
                    continue;
                shown_.at(row, column) = cell;
                changed = true;
                if (row <= window_.rows && column <= window_.columns)
                    draw(row, column, cell);
            }
        }
        showCursor(cursor, cursorVisible, changed);
    }

    void redrawAll() override {
        cursorPlaced_.reset();  // a resize or the shell may have moved it
        if (!inTheForeground(terminal_))
            return;
        // After a stop the shell may have set modes of its own.
        takeTheTerminalsModes();
        followTheWindow();
        for (int row = 1; row <= std::min(size_.rows, window_.rows); ++row) {
            for (int column = 1; column <= std::min(size_.columns, window_.columns); ++column) {
                draw(row, column, shown_.at(row, column));
            }
        }
        redrawOwed_ = true;
        if (!output_->behind()) {
            sendWhatWasHeldBack();
            output_->passOn();
        }
    }

    void suspend(CursorPosition cursor) override { giveTheTerminalBack(cursor); }

    Keyboard& keyboard() override { return keyboard_; }

    void restore(CursorPosition cursor) override {
        if (restored_)
            return;
        restored_ = true;
        disarmCrashRestore();
        if (held_ && inTheForeground(terminal_))
            sendWhatWasHeldBack();  // the newest frame, even if the terminal was behind
        giveTheTerminalBack(cursor);
    }

  private:
    static std::vector<ExtendedKeyCode> lookUpExtendedKeys() {
        std::vector<ExtendedKeyCode> codes;
        for (const ExtendedKeyName& key : extendedKeyNames()) {
            char* sequence = tigetstr(key.name);
            if (!isCapability(sequence))
                continue;
            const int code = key_defined(sequence);
            if (code > 0)
                codes.push_back({code, key.scan});
        }
        return codes;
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

    void draw(int row, int column, const Cell& cell) {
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

    wchar_t glyph(std::uint8_t code) const {
        if (unicode_)
            return static_cast<wchar_t>(codePage437Glyph(code));
        return code >= 32 && code < 127 ? static_cast<wchar_t>(code) : L'?';
    }

    // endwin gives back the modes found at start and leaves the cursor bottom left.
    void showAfterEndwin(CursorPosition cursor) {
        const CursorPosition shown = clamped(cursor);
        sendCapability(tiparm(cursor_address, shown.row - 1, shown.column - 1));
        sendCapability(cursor_normal);
    }

    // The screen keeps the size it had at start; a window made smaller shows the cells that
    // fit, so nothing wraps, and one made larger again shows them all. A size curses cannot
    // have the memory for leaves the frame drawn at the old one.
    void followTheWindow() {
        winsize reported{};
        if (ioctl(terminal_, TIOCGWINSZ, &reported) != 0 || reported.ws_row == 0 ||
            reported.ws_col == 0)
            return;
        const TerminalSize now = withinLargest({reported.ws_row, reported.ws_col});
        if (now.rows == window_.rows && now.columns == window_.columns)
            return;
        if (!cursesCanHave(now) || resizeterm(now.rows, now.columns) != OK)
            return;
        window_ = now;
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

    CursorPosition clamped(CursorPosition cursor) const {
        return {std::clamp(cursor.row, 1, window_.rows),
                std::clamp(cursor.column, 1, window_.columns)};
    }

    // A frame the terminal has already been given is not sent again: on a large window an
    // update costs curses milliseconds even when nothing changed, and the pauses show often.
    void showCursor(CursorPosition cursor, bool visible, bool cellsChanged) {
        const CursorPosition shown = clamped(cursor);
        if (!cellsChanged && visible == cursorWanted_ && cursorPlaced_ &&
            cursorPlaced_->row == shown.row && cursorPlaced_->column == shown.column)
            return;
        cursorPlaced_ = shown;
        wmove(stdscr, shown.row - 1, shown.column - 1);
        cursorWanted_ = visible;
        frameOwed_ = true;
        if (!output_->behind()) {
            sendWhatWasHeldBack();
            output_->passOn();
        }
    }

    // The newest frame, whole after a redraw, if one is owed and the terminal is the
    // program's; the output passes it on.
    void sendWhatWasHeldBack() {
        if (!held_ || (!frameOwed_ && !redrawOwed_) || !inTheForeground(terminal_))
            return;
        if (cursorWanted_ != cursorShown_) {
            curs_set(cursorWanted_ ? 1 : 0);
            cursorShown_ = cursorWanted_;
        }
        if (redrawOwed_)
            clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        doupdate();
        frameOwed_ = false;
        redrawOwed_ = false;
    }

    SCREEN* screen_;
    std::unique_ptr<TerminalOutput> output_;
    FILE* ownedStream_;
    int terminal_;
    PosixHostWait& wait_;
    termios foundModes_;
    termios programModes_;
    TerminalSize size_;
    TerminalSize window_;  // the window's size now
    DisplayMemory shown_;
    CursesKeyboard keyboard_;
    bool colours_ = false;
    bool brightColours_ = false;
    bool unicode_ = false;
    bool cursorShown_ = false;
    bool cursorWanted_ = false;
    std::optional<CursorPosition> cursorPlaced_;  // where the last frame put it
    bool held_ = false;
    bool frameOwed_ = false;
    bool redrawOwed_ = false;
    bool restored_ = false;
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

// Whether the terminfo database holds an entry of this name, usable or not: tells a type
// that is missing from one that is there but too plain for a screen (dumb).
bool terminfoEntryExists(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::vector<std::string> folders;
    if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
        folders.emplace_back(own);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.terminfo");
    const std::vector<std::string> standard = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo"};
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
        std::string rest = list;
        for (std::size_t colon; (colon = rest.find(':')) != std::string::npos;) {
            folders.push_back(rest.substr(0, colon));
            rest.erase(0, colon + 1);
        }
        folders.push_back(rest);
    }
    folders.insert(folders.end(), standard.begin(), standard.end());
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        for (const std::string& first : {std::string(1, name[0]), std::string(hex)}) {
            if (access((folder + "/" + first + "/" + name).c_str(), R_OK) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

std::string standardTypeFor(const std::string& name, const std::string& colorTerm) {
    // Common emulators that follow xterm under names of their own, with their variants
    // (alacritty-direct, foot-extra); screen's and tmux's variant types follow it too.
    static constexpr std::string_view followXterm[] = {"alacritty", "foot",  "wezterm", "ghostty",
                                                       "contour",   "kitty", "rio"};
    const bool named = std::any_of(std::begin(followXterm), std::end(followXterm), [&](auto type) {
        return name == type || name.starts_with(std::string(type) + "-");
    });
    // A terminal that says it has 24-bit colour is an xterm-like one, whatever its name.
    const bool trueColour = !name.empty() && (colorTerm == "truecolor" || colorTerm == "24bit");
    if (named || trueColour || name.starts_with("xterm") || name.starts_with("screen-") ||
        name.starts_with("tmux-"))
        return "xterm-256color";
    return "vt100";
}

namespace {

struct ChosenType {
    std::string name;
    std::string note;  // for standard error after the end; empty when TERM was used
};

// For a curses call that failed without saying why: a descriptor or memory that could not be
// had is named as the cause.
void refuseForWantOfResources() {
    const int failure = errno;
    refuseIfOutOfDescriptors();
    if (failure == ENOMEM)
        refuseIfOutOfResources(failure);
}

// TERM as the messages show it: whatever it holds, it cannot act on the terminal.
std::string shownType(const std::string& name) {
    // Appended, not prefixed: GCC 12 at -O3 warns (-Wrestrict) on "..." + std::string&&.
    std::string shown = "\"";
    shown += escapedControls(name);
    shown += '"';
    return shown;
}

std::string refusedType(const std::string& name) {
    return "korvalin: the terminal " + shownType(name) +
           " cannot place the cursor or clear the screen; the screen needs one that can";
}

// Loads the terminal's description (cur_term) for the size check and the capability check,
// falling back on a standard type when TERM names none this system has.
ChosenType chooseTerminalType(int descriptor) {
    const char* term = std::getenv("TERM");
    const std::string named = term != nullptr ? term : "";
    ChosenType chosen{named, {}};
    int status = 0;
    if (named.empty() || setupterm(named.c_str(), descriptor, &status) != OK) {
        // A description that could not be read for want of a descriptor is no missing one.
        if (!named.empty())
            refuseForWantOfResources();
        if (!named.empty() && status == 1)
            throw TerminalRefused{refusedType(named)};  // a printing terminal
        if (!named.empty() && status == 0 && terminfoEntryExists(named))
            throw TerminalRefused{refusedType(named)};  // a generic type such as dumb
        const char* colorTerm = std::getenv("COLORTERM");
        chosen.name = standardTypeFor(named, colorTerm != nullptr ? colorTerm : "");
        const std::string drawnFor =
            "; the screen was drawn for " + chosen.name +
            (chosen.name == "vt100" ? " (no colours, the cursor left visible)" : "");
        chosen.note = named.empty() ? "korvalin: TERM is not set" + drawnFor
                                    : "korvalin: this system has no description of the terminal " +
                                          shownType(named) + drawnFor +
                                          "; Debian's ncurses-term package may hold the exact one";
        if (setupterm(chosen.name.c_str(), descriptor, &status) != OK) {
            refuseForWantOfResources();
            throw TerminalRefused{"korvalin: this system has no description of the terminal " +
                                  shownType(named) + " nor of " + chosen.name};
        }
    }
    if (!isCapability(tigetstr("cup")) || !isCapability(tigetstr("clear"))) {
        del_curterm(cur_term);
        throw TerminalRefused{refusedType(chosen.name)};
    }
    return chosen;
}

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
    const ChosenType type = chooseTerminalType(terminal);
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
    return {std::make_unique<CursesTerminal>(screen, keysPad, std::move(screenOutput), owned,
                                             terminal, foundModes, wait),
            fileno(input), type.note};
}

}  // namespace korvalin
