#include <windows.h>

#include <string>

#include "platform/log_location.h"
#include "platform/win_text.h"

namespace zolt {

namespace {

// An environment variable as wide text; empty when it is not set.
WideText Environment(const wchar_t* name) {
    wchar_t small[MAX_PATH + 1];
    DWORD length = ::GetEnvironmentVariableW(name, small, MAX_PATH + 1);
    if (length == 0) {
        return {};
    }
    if (length <= MAX_PATH) {
        return FromSystemWide(small, length);
    }
    std::wstring large(length, L'\0');  // `length` counts the terminating NUL here
    length = ::GetEnvironmentVariableW(name, large.data(), length);
    return length < large.size() ? FromSystemWide(large.data(), length) : WideText();
}

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// True when `path` lies inside `folder` (an absolute folder; letters compared without case, as
// the file system does; a trailing backslash of `folder` is optional).
bool Inside(const WideText& path, WideText folder) {
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) {
        folder.pop_back();
    }
    if (folder.size() < 2 || path.size() <= folder.size() + 1 ||
        (path[folder.size()] != u'\\' && path[folder.size()] != u'/')) {
        return false;
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const char16_t a = path[i] == u'/' ? u'\\' : path[i];
        const char16_t b = folder[i] == u'/' ? u'\\' : folder[i];
        if (Lower(a) != Lower(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool InSystemProgramFolder(const WideText& executablePath) {
    // A 32-bit program on 64-bit Windows sees "Program Files (x86)" as ProgramFiles and the other
    // one as ProgramW6432; programs are installed under either.
    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
        const WideText folder = Environment(name);
        if (!folder.empty() && Inside(executablePath, folder)) {
            return true;
        }
    }
    return false;
}

bool CanAppendTo(const WideText& filePath) {
    const std::wstring path = ToSystemWide(filePath);
    // The common case, a file that is there: one open for appending, as the log opens it.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return true;
    }
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;  // there but not writable, or its folder is not reachable
    }
    // A missing file: whether the folder takes a new one is only known by trying. The trial
    // file goes away when it is closed.
    file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);
    return true;
}

std::optional<WideText> UserLogDirectory() {
    const WideText base = Environment(L"LOCALAPPDATA");
    // An absolute path: a drive and its backslash, or a network share.
    const bool absolute = (base.size() >= 3 && base[1] == u':' && base[2] == u'\\') ||
                          (base.size() >= 3 && base[0] == u'\\' && base[1] == u'\\');
    if (!absolute) {
        return std::nullopt;
    }
    WideText dir = base;
    if (dir.back() != u'\\') {
        dir.push_back(u'\\');
    }
    dir += u"ZOLT Update";
    // Asked for on every line of an installed program: one question when the folder is there. A
    // folder that cannot be made is still the place: its lines are lost, and the doctor names it.
    const std::wstring system = ToSystemWide(dir);
    if (::GetFileAttributesW(system.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ::CreateDirectoryW(system.c_str(), nullptr);
    }
    return dir + u"\\";
}

}  // namespace zolt
