// A test's hand on the console under Wine, whose console neither follows the size of the
// pseudo-terminal it draws to nor shows there what left its screen buffer. Starts a program in
// this console; whenever FOLDER\size appears, sets the console's screen buffer and window to
// the COLUMNS ROWS it holds (and removes it), as a user resizing the window would; once the
// program has ended, writes what the screen buffer holds to FOLDER\screen.txt, a line per row
// of text, and FOLDER\colours.txt, a line per row of attributes (two hex digits a cell). Ends
// with the program's status.
//
// Usage: korvalin_console_resizer.exe FOLDER PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD lookEveryMs = 20;

std::wstring quoted(const wchar_t* argument) {
    return L"\"" + std::wstring(argument) + L"\"";
}

void resizeTo(HANDLE screen, SHORT columns, SHORT rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    // The window must fit the buffer at every step.
    if (columns < info.dwSize.X || rows < info.dwSize.Y) {
        SetConsoleWindowInfo(screen, TRUE, &window);
        SetConsoleScreenBufferSize(screen, COORD{columns, rows});
    } else {
        SetConsoleScreenBufferSize(screen, COORD{columns, rows});
        SetConsoleWindowInfo(screen, TRUE, &window);
    }
}

void writeScreen(HANDLE screen, const std::wstring& folder) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    FILE* text = _wfopen((folder + L"\\screen.txt").c_str(), L"wb");
    FILE* colours = _wfopen((folder + L"\\colours.txt").c_str(), L"wb");
    if (text == nullptr || colours == nullptr) {
        return;
    }
    const auto width = static_cast<DWORD>(info.dwSize.X);
    for (SHORT row = 0; row < info.dwSize.Y; ++row) {
        std::vector<wchar_t> characters(width);
        std::vector<WORD> attributes(width);
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, characters.data(), width, COORD{0, row}, &read);
        ReadConsoleOutputAttribute(screen, attributes.data(), width, COORD{0, row}, &read);
        char line[1024];
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, characters.data(), static_cast<int>(width), line,
                                sizeof(line) - 1, nullptr, nullptr);
        std::fwrite(line, 1, static_cast<std::size_t>(length), text);
        std::fputc('\n', text);
        for (const WORD attribute : attributes) {
            std::fprintf(colours, "%02X", attribute & 0xFF);
        }
        std::fputc('\n', colours);
    }
    std::fclose(text);
    std::fclose(colours);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: korvalin_console_resizer FOLDER PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const std::wstring folder = argv[1];
    const std::wstring sizeFile = folder + L"\\size";
    std::wstring commandLine = quoted(argv[2]);
    for (int i = 3; i < argc; ++i) {
        commandLine += L" " + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 125;
    }
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    while (WaitForSingleObject(started.hProcess, lookEveryMs) == WAIT_TIMEOUT) {
        FILE* file = _wfopen(sizeFile.c_str(), L"r");
        if (file == nullptr) {
            continue;
        }
        int columns = 0;
        int rows = 0;
        const bool read = std::fscanf(file, "%d %d", &columns, &rows) == 2;
        std::fclose(file);
        DeleteFileW(sizeFile.c_str());
        if (read) {
            resizeTo(screen, static_cast<SHORT>(columns), static_cast<SHORT>(rows));
        }
    }
    writeScreen(screen, folder);
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
