// The Windows seams: what the system reports about the executable, the thread's code page,
// appending to a file that others hold open, and where the log goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fixed_system.h"
#include "log/log.h"
#include "platform/log_location.h"
#include "platform/precise_time.h"
#include "platform/system_info.h"
#include "platform/win_text.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// LogPathBeside keeps the executable path up to and including its last backslash and appends
// log.bin. For example, C:\a\b\x.exe gives C:\a\b\log.bin.
TEST(WindowsSystemInfo, LogGoesBesideTheExecutable) {
    const WideText exe = HostSystemInfo().ExecutablePath();
    ASSERT_GE(exe.size(), 4u);
    EXPECT_EQ(exe.substr(exe.size() - 4), u".exe");
    const auto cut = exe.rfind(u'\\');
    ASSERT_NE(cut, WideText::npos);
    EXPECT_EQ(LogPathBeside(exe), exe.substr(0, cut + 1) + u"log.bin");
}

// On success, GetComputerNameW sets size to the characters copied, without the terminator. The
// name is compared unit by unit because wchar_t and char16_t are distinct types.
TEST(WindowsSystemInfo, ComputerNameMatchesTheSystem) {
    wchar_t expected[261] = {};
    DWORD size = 261;
    ASSERT_TRUE(::GetComputerNameW(expected, &size));
    const auto name = HostSystemInfo().ComputerName();
    ASSERT_TRUE(name.has_value());
    ASSERT_EQ(name->size(), size);
    for (DWORD i = 0; i < size; ++i) {
        EXPECT_EQ((*name)[i], static_cast<char16_t>(expected[i]));
    }
}

// Restores the thread's locale (and so its ANSI code page) at the end of a test.
class ScopedThreadLocale {
  public:
    // The current locale is saved before it is changed. ok_ records whether the change took, so a
    // test can assert it before relying on the code page. The destructor restores the saved locale
    // even when the change failed.
    explicit ScopedThreadLocale(LCID locale) : saved_(::GetThreadLocale()) {
        ok_ = ::SetThreadLocale(locale) != 0;
    }
    ~ScopedThreadLocale() { ::SetThreadLocale(saved_); }
    // Copying is deleted so the saved locale is restored exactly once.
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool ok() const { return ok_; }

  private:
    LCID saved_;
    bool ok_ = false;
};

TEST(NarrowToWide, UsesTheThreadsAnsiCodePage) {
    // "你好" in code page 936, then a zero byte and bytes that must not be read as text.
    const char gbk[] = {'\xC4', '\xE3', '\xBA', '\xC3', '\0', '\xC4', '\xE3'};
    {
        ScopedThreadLocale chinese(
            MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT));
        ASSERT_TRUE(chinese.ok());
        EXPECT_EQ(NarrowToWide(gbk, sizeof gbk), u"\u4f60\u597d");
        EXPECT_EQ(NarrowToWide(gbk, 2), u"\u4f60");  // never past the length
    }
    {
        ScopedThreadLocale english(
            MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
        ASSERT_TRUE(english.ok());
        const char latin[] = {'c', 'a', 'f', '\xE9'};  // code page 1252
        EXPECT_EQ(NarrowToWide(latin, sizeof latin), u"caf\u00e9");
    }
}

TEST(AppendToFile, AppendsWhileAnotherHandleHoldsTheFileOpen) {
    testing::TempDir dir;
    const WideText path = (dir.path() / "shared.bin").u16string();
    ASSERT_TRUE(AppendToFile(path, "one\r\n"));

    // Another writer keeps the file open for reading and writing, sharing both.
    const std::wstring native(path.begin(), path.end());
    // This handle holds write access. For AppendToFile's own open to succeed beside it, that open
    // has to share writing, or Windows refuses it.
    const HANDLE other =
        ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(AppendToFile(path, "two\r\n"));
    ::CloseHandle(other);

    // A holder that shares nothing keeps us out; the line is lost, nothing else happens.
    const HANDLE exclusive =
        ::CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A share mode of 0 refuses every other open while this handle stays open.
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(AppendToFile(path, "lost\r\n"));
    ::CloseHandle(exclusive);

    // Only the first two lines reached the file; the refused append added nothing.
    EXPECT_EQ(testing::ReadFile(dir.path() / "shared.bin"), "one\r\ntwo\r\n");
    // A path whose folders don't exist yields false.
    EXPECT_FALSE(AppendToFile(u"Z:\\no such directory\\x\\log.bin", "x"));
}

// Sleeping 15 ms must measure between 10 ms and 2 s on the performance counter. The local time's
// fields must fall within calendar ranges.
TEST(WindowsPreciseTime, CounterRunsAndLocalTimeIsPlausible) {
    PreciseTime& time = SystemPreciseTime();
    EXPECT_GT(time.CounterFrequency(), 0);
    const int64_t before = time.CounterValue();
    ::Sleep(15);
    const int64_t after = time.CounterValue();
    const double seconds =
        static_cast<double>(after - before) / static_cast<double>(time.CounterFrequency());
    EXPECT_GT(seconds, 0.010);
    EXPECT_LT(seconds, 2.0);

    const LocalTime now = time.LocalNow();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.millisecond, 999);
}

TEST(WindowsLog, WritesBesideTheExecutableWithBackslashPath) {
    // The real path rule, not the test directory override.
    const WideText file = ProcessLog().FilePath();
    // ProcessLog is compared against the host's real executable path, with no test double.
    EXPECT_EQ(file, LogPathBeside(HostSystemInfo().ExecutablePath()));
    EXPECT_NE(file.find(u"\\log.bin"), WideText::npos);
}

// Sets environment variables for one scope, as the system's own calls read them.
class ScopedEnvironment {
  public:
    // The buffer holds 32768 wide characters. A returned length of 0 (unset or empty), or one that
    // does not fit, is saved as nullopt, and the destructor then deletes that variable. Setting a
    // null value deletes the variable too.
    ScopedEnvironment(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
        for (const auto& [name, value] : values) {
            wchar_t old[32768];
            const DWORD length = ::GetEnvironmentVariableW(name, old, 32768);
            saved_.push_back({name, length > 0 && length < 32768
                                        ? std::optional<std::wstring>(std::wstring(old, length))
                                        : std::nullopt});
            ::SetEnvironmentVariableW(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

  private:
    // Pairs each variable's name with its value from before the scope, or nullopt for one to
    // delete.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Converts a filesystem path to WideText through its native wide string.
WideText Wide(const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    return FromSystemWide(text.c_str(), text.size());
}

// ProgramFiles points at the x86 folder and ProgramW6432 at the 64-bit one, so both folders are
// known. The x86 value ends in a backslash. The cases show that a folder prefix counts only up to
// a separator ("Program FilesX"), that the folder itself is not inside it, that forward slashes
// and other case match, and that the drive letter matters.
TEST(WindowsLogLocation, ProgramFilesFolders) {
    ScopedEnvironment env{{L"ProgramFiles", L"C:\\Program Files (x86)"},
                          {L"ProgramFiles(x86)", L"C:\\Program Files (x86)\\"},
                          {L"ProgramW6432", L"C:\\Program Files"}};
    const std::pair<const char16_t*, bool> cases[] = {
        {u"C:\\Program Files\\ZOLT Update\\ZOLTUpdate.exe", true},
        {u"C:\\Program Files (x86)\\ZOLT\\ZOLTUpdate.exe", true},
        {u"c:\\PROGRAM FILES\\zolt-update-cli.exe", true},  // the file system ignores case
        {u"C:/Program Files/ZOLT Update/ZOLTUpdate.exe", true},
        {u"C:\\Program FilesX\\ZOLTUpdate.exe", false},
        {u"C:\\Program Files", false},
        {u"C:\\Users\\u\\Downloads\\zolt\\ZOLTUpdate.exe", false},
        {u"D:\\Program Files\\ZOLTUpdate.exe", false},
        {u"ZOLTUpdate.exe", false},
    };
    for (const auto& [path, system] : cases) {
        EXPECT_EQ(InSystemProgramFolder(path), system) << ToUtf8(path);
    }
    // This nested scope is destroyed first, restoring env's values; env then restores the
    // originals. With all three variables unset, no path counts as a system folder.
    ScopedEnvironment unset{
        {L"ProgramFiles", nullptr}, {L"ProgramFiles(x86)", nullptr}, {L"ProgramW6432", nullptr}};
    EXPECT_FALSE(InSystemProgramFolder(u"C:\\Program Files\\ZOLT Update\\ZOLTUpdate.exe"));
}

TEST(WindowsLogLocation, CanAppendTo) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "existing.bin") << "x";
    std::ofstream(dir.path() / "held.bin") << "x";
    // Held by another handle that shares nothing (read-only attributes do not stop Wine's root).
    HANDLE held = ::CreateFileW((dir.path() / "held.bin").wstring().c_str(), GENERIC_READ, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_TRUE(CanAppendTo(Wide(dir.path() / "existing.bin")));
    // A missing file in a writable folder can be appended to, and the check leaves no file behind.
    EXPECT_TRUE(CanAppendTo(Wide(dir.path() / "new.bin")));         // missing, its folder writable
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.bin"));  // the trial left nothing
    EXPECT_FALSE(CanAppendTo(Wide(dir.path() / "missing" / "log.bin")));
    // A parent that is a file, like a missing parent, makes the path unusable.
    EXPECT_FALSE(CanAppendTo(Wide(dir.path() / "existing.bin" / "log.bin")));
    EXPECT_FALSE(CanAppendTo(Wide(dir.path() / "held.bin")));
    ::CloseHandle(held);
    // Once the exclusive holder closes, the same file is appendable again.
    EXPECT_TRUE(CanAppendTo(Wide(dir.path() / "held.bin")));
}

TEST(WindowsLogLocation, ProgramFilesOrAnUnwritableFolderSendTheLogToLocalAppData) {
    testing::TempDir dir;
    const std::wstring local = (dir.path() / "Local").wstring();
    std::filesystem::create_directory(dir.path() / "Local");
    ScopedEnvironment env{{L"ProgramFiles", L"C:\\Program Files"},
                          {L"ProgramFiles(x86)", nullptr},
                          {L"ProgramW6432", nullptr},
                          {L"LOCALAPPDATA", local.c_str()}};
    // The log's own place under LOCALAPPDATA, the fallback when the executable's folder is ruled
    // out.
    const WideText own = Wide(dir.path() / "Local" / "ZOLT Update" / "log.bin");
    struct Case {
        const char* name;
        WideText exe;
        WideText expected;
    };
    const Case cases[] = {
        {"unzipped into a folder of the user's", Wide(dir.path() / "ZOLTUpdate.exe"),
         Wide(dir.path() / "log.bin")},
        {"in Program Files", u"C:\\Program Files\\ZOLT Update\\ZOLTUpdate.exe", own},
        {"in a folder that cannot be written", Wide(dir.path() / "no-such" / "ZOLTUpdate.exe"),
         own},
    };
    // ProcessLog is process-wide, so the system info set here persists until it is put back at the
    // end of the test.
    auto& log = ProcessLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doubles::FixedSystem system(u"PC1", c.exe);
        // SetSystemInfo makes the log choose its path again from the given executable.
        log.SetSystemInfo(system);
        EXPECT_EQ(ToUtf8(log.FilePath()), ToUtf8(c.expected));
    }
    {
        doubles::FixedSystem installed(u"PC1", u"C:\\Program Files\\ZOLT Update\\ZOLTUpdate.exe");
        log.SetSystemInfo(installed);
        // The test creates only Local, not the ZOLT Update folder inside it. So for the line to be
        // found there, the log's write must create that folder.
        WriteLog(u"kept in the user's own folder");
        EXPECT_NE(testing::ReadFile(dir.path() / "Local" / "ZOLT Update" / "log.bin")
                      .find("]kept in the user's own folder\r\n"),
                  std::string::npos);
    }
    {
        ScopedEnvironment unset{{L"LOCALAPPDATA", nullptr}};
        doubles::FixedSystem installed(u"PC1", u"C:\\Program Files\\ZOLT Update\\ZOLTUpdate.exe");
        log.SetSystemInfo(installed);
        // Without LOCALAPPDATA there is no fallback: the path is empty, and the write that follows
        // only has to return.
        EXPECT_EQ(log.FilePath(), u"");
        WriteLog(u"lost without a fuss");
    }
    // Puts the host's own system info back so later tests see the real log path rule.
    log.SetSystemInfo(HostSystemInfo());
}

}  // namespace
}  // namespace zolt
