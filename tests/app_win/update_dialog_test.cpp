// The update window as a person meets it: created from its template, driven by procedures on
// worker threads, pressed and closed. Runs the real modal dialog on the test's thread.
#include "app/win/update_dialog.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/win/resource.h"
#include "log/log.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// Tests the update dialog by running its real modal loop on the test's own thread. The dialog is
// subclassed so that a private message, posted during initialization, runs a probe callback inside
// the live window. The probe reads controls or presses buttons, and it often installs a
// procedure-finished handler that ends the dialog. Procedures handed to the dialog are expected to
// run on other threads, and they report through Seen structs, atomics and manual-reset Events.
// Assertions run only after DoModal or Run has returned.
constexpr UINT ProbeMessage = WM_APP + 0x700;

// A manual-reset event, for handing control between the worker and the window's thread.
class Event {
  public:
    // The event is manual-reset (TRUE) and starts unsignalled (FALSE), so once Set it stays
    // signalled. Every later Wait, including a Wait(0) poll, then succeeds.
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { ::CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set() { ::SetEvent(handle_); }
    // Only WAIT_OBJECT_0 counts as success, so a timeout or a failed wait both return false.
    bool Wait(DWORD ms) { return ::WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }
    // Waits while still handling the messages sent to this thread (the window's calls).
    bool WaitPumping(DWORD ms) {
        // The elapsed time is an unsigned DWORD difference, so the limit still holds if the tick
        // count wraps during the wait.
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < ms) {
            // Each slice waits at most 10 ms for the event or for any new input. WAIT_OBJECT_0
            // means the event itself fired, and any other result falls through to the pump.
            if (::MsgWaitForMultipleObjects(1, &handle_, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0) {
                return true;
            }
            // Dispatches every queued message before waiting again, so messages for this thread
            // are not left waiting until the whole wait ends.
            MSG msg{};
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        // The wait can overshoot ms by up to one 10 ms slice plus the time spent dispatching.
        return false;
    }

  private:
    // Owned alone: copying is deleted so CloseHandle runs exactly once.
    HANDLE handle_;
};

// The dialog with a probe: `probe` runs on the window's thread once the window is up.
class ProbedDialog final : public CZOLTUpdateDlg {
  public:
    // probe may be empty; OnMessage then just marks the message handled.
    ProbedDialog(Procedure update, Procedure deviceInfo, std::function<void(ProbedDialog&)> probe)
        : CZOLTUpdateDlg(std::move(update), std::move(deviceInfo)), probe_(std::move(probe)) {}

    using CZOLTUpdateDlg::Handle;

  protected:
    // Posting instead of calling the probe here makes it run only after initialization has
    // finished and the modal loop is retrieving messages.
    bool OnInitDialog() override {
        const bool focus = CZOLTUpdateDlg::OnInitDialog();
        ::PostMessageW(Handle(), ProbeMessage, 0, 0);
        // The base class's answer is passed on unchanged, so default focus works as in the real
        // dialog; the first test expects focus on IDC_UPDATE.
        return focus;
    }
    // ProbeMessage stops here with result TRUE and is never passed to the base class. Every other
    // message goes to the base unchanged.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
        if (message == ProbeMessage) {
            if (probe_) {
                probe_(*this);
            }
            result = TRUE;
            return true;
        }
        return CZOLTUpdateDlg::OnMessage(message, wParam, lParam, result);
    }

  private:
    std::function<void(ProbedDialog&)> probe_;
};

class UpdateDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registers the common control classes before any dialog is built, so the template's
        // progress bar can be created. The assertion stops the test if registration fails.
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
        ASSERT_TRUE(::InitCommonControlsEx(&controls));
    }
    testing::ScopedTestLog log_;
};

// Copies at most 511 characters plus the terminator. A null or textless window gives an empty
// string because the buffer starts zeroed.
std::wstring TextOf(HWND window) {
    wchar_t buffer[512] = {};
    ::GetWindowTextW(window, buffer, 512);
    return buffer;
}

// The 64-character buffer is enough for the class names compared here.
std::wstring ClassOf(HWND window) {
    wchar_t buffer[64] = {};
    ::GetClassNameW(window, buffer, 64);
    return buffer;
}

// BM_CLICK is sent, not posted, so the button's press handling has run by the time Click returns.
// A missing control makes the send a no-op.
void Click(HWND dialog, int id) {
    ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// The address space reserved for the calling thread's stack: the allocation that holds a local
// variable, walked region by region.
std::size_t StackReservationOfThisThread() {
    // VirtualQuery on a local's address finds the region that holds this thread's stack;
    // AllocationBase is the start of the whole reservation. Returns 0 if that first query fails.
    MEMORY_BASIC_INFORMATION info{};
    volatile int local = 0;
    if (::VirtualQuery(const_cast<int*>(&local), &info, sizeof info) == 0) {
        return 0;
    }
    // The walk starts at the allocation base, not at the local. It adds each consecutive region
    // (reserved, guard or committed) until a region belongs to another allocation or the query
    // fails.
    const auto* base = static_cast<const char*>(info.AllocationBase);
    std::size_t size = 0;
    while (::VirtualQuery(base + size, &info, sizeof info) != 0 &&
           info.AllocationBase == static_cast<const void*>(base)) {
        size += info.RegionSize;
    }
    return size;
}

TEST_F(UpdateDialogTest, StartsFromItsTemplateWithTitleIconFocusAndOneLogLine) {
    // LogCapture records log lines from here on; the last check expects exactly one.
    LogCapture capture;
    // Filled by the probe on this same thread and read after DoModal returns, so no
    // synchronization is needed.
    struct Seen {
        WindowState state;
        HWND focus = nullptr;
        HWND update = nullptr;
        LONG style = 0;
        LONG exStyle = 0;
        RECT client{};
        RECT expectedClient{};
        HICON dragIcon = nullptr;
        HICON bigIcon = nullptr;
        HICON ownIcon = nullptr;
        std::vector<std::wstring> failures;
    } seen;

    struct Expected {
        int id;
        const wchar_t* cls;
        // right and bottom hold width and height here; the probe turns them into edges after
        // mapping.
        RECT dialogUnits;  // left, top, width, height
        bool visible;
    };
    // The controls with identifiers; the rest are checked by their place in the template.
    const Expected controls[] = {
        {IDOK, L"Button", {133, 5, 13, 6}, false},
        {IDCANCEL, L"Button", {156, 0, 13, 14}, false},
        {IDC_PROGRESS, PROGRESS_CLASSW, {0, 157, 297, 8}, true},
        {IDC_UPDATE, L"Button", {9, 94, 70, 43}, true},
        {IDC_STATUS, L"Static", {7, 143, 288, 11}, true},
        {IDC_INFO, L"Edit", {178, 17, 105, 115}, true},
        {IDC_DEVICE_INFO, L"Button", {94, 94, 70, 43}, true},
    };

    // Both procedures are empty, so nothing runs on a worker; the probe only inspects the window
    // and then ends it.
    ProbedDialog dialog({}, {}, [&](ProbedDialog& d) {
        HWND h = d.Handle();
        seen.state = ReadWindowState(h);
        seen.focus = ::GetFocus();
        seen.update = d.GetDlgItem(IDC_UPDATE);
        seen.style = ::GetWindowLongW(h, GWL_STYLE);
        seen.exStyle = ::GetWindowLongW(h, GWL_EXSTYLE);
        ::GetClientRect(h, &seen.client);
        // The expected client area, 297 by 165 dialog units, converted to pixels with the dialog's
        // own font metrics.
        seen.expectedClient = RECT{0, 0, 297, 165};
        ::MapDialogRect(h, &seen.expectedClient);
        seen.dragIcon = reinterpret_cast<HICON>(::SendMessageW(h, WM_QUERYDRAGICON, 0, 0));
        seen.bigIcon = reinterpret_cast<HICON>(::SendMessageW(h, WM_GETICON, ICON_BIG, 0));
        seen.ownIcon = d.Icon();
        // Failures are gathered as text inside the window and reported as test failures only after
        // the dialog has ended.
        for (const auto& c : controls) {
            HWND control = d.GetDlgItem(c.id);
            // The system maps position and size separately, as MapDialogRect maps each field.
            RECT want = c.dialogUnits;
            ::MapDialogRect(h, &want);
            // Edges are rebuilt from the separately mapped position and size. For example, a
            // mapped left of 14 and width of 105 give a right edge of 119.
            want.right += want.left;
            want.bottom += want.top;
            RECT got{};
            ::GetWindowRect(control, &got);
            ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&got), 2);
            const std::wstring what = L"control " + std::to_wstring(c.id);
            if (control == nullptr) {
                seen.failures.push_back(what + L" missing");
                continue;
            }
            // The comparison ignores case, since window class names are not case-sensitive.
            if (_wcsicmp(ClassOf(control).c_str(), c.cls) != 0) {
                seen.failures.push_back(what + L" class " + ClassOf(control));
            }
            if (!::EqualRect(&got, &want)) {
                seen.failures.push_back(what + L" misplaced");
            }
            // IsWindowVisible returns a BOOL, so it is normalised before comparing. IDOK and
            // IDCANCEL are expected to be hidden.
            if ((::IsWindowVisible(control) != FALSE) != c.visible) {
                seen.failures.push_back(what + L" visibility");
            }
        }
        d.EndDialog(IDCANCEL);
    });
    ASSERT_EQ(dialog.DoModal(), IDCANCEL);

    EXPECT_EQ(seen.state.title, L"ZOLT Update V1.0.6");
    EXPECT_EQ(seen.state.status, L"");
    EXPECT_EQ(seen.state.info, L"");
    EXPECT_EQ(seen.state.progress, 0);
    EXPECT_TRUE(seen.state.updateEnabled);
    EXPECT_TRUE(seen.state.deviceInfoEnabled);
    EXPECT_EQ(seen.focus, seen.update);  // the first visible tab stop

    EXPECT_TRUE(seen.style & WS_CAPTION);
    EXPECT_TRUE(seen.style & WS_SYSMENU);
    EXPECT_FALSE(seen.style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(seen.exStyle & WS_EX_APPWINDOW);
    EXPECT_TRUE(::EqualRect(&seen.client, &seen.expectedClient));

    ASSERT_NE(seen.ownIcon, nullptr);
    EXPECT_EQ(seen.dragIcon, seen.ownIcon);
    EXPECT_EQ(seen.bigIcon, seen.ownIcon);
    for (const auto& f : seen.failures) {
        ADD_FAILURE() << std::string(f.begin(), f.end());
    }
    // Exactly one line: starting the window logs once, and nothing else during the probe adds a
    // line.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"ZOLT Update 1.0.6 start"});
}

TEST_F(UpdateDialogTest, WindowOperationsFromAWorkerTakeEffectBeforeTheyReturn) {
    struct Seen {
        std::wstring status, info;
        // The -1 sentinels, and the booleans starting opposite to their expected values, make a
        // procedure that never ran fail every check.
        int32_t progressAfter100 = -1, progressAfter0 = -1, progressRead = -1;
        bool updateAfterDisable = true, deviceInfoAfterDisable = true;
        bool updateAfterEnable = false, deviceInfoAfterEnable = false;
        DWORD thread = 0;
    } seen;
    HWND dialogWindow = nullptr;
    Event done;

    // Each control is read straight after the matching window call. A stale value would mean the
    // call returned before its effect landed.
    auto procedure = [&](UpdateWindow& window) -> uint32_t {
        seen.thread = ::GetCurrentThreadId();
        HWND status = ::GetDlgItem(dialogWindow, IDC_STATUS);
        HWND info = ::GetDlgItem(dialogWindow, IDC_INFO);
        HWND progress = ::GetDlgItem(dialogWindow, IDC_PROGRESS);
        window.EnableActions(false);
        seen.updateAfterDisable = ::IsWindowEnabled(::GetDlgItem(dialogWindow, IDC_UPDATE));
        seen.deviceInfoAfterDisable =
            ::IsWindowEnabled(::GetDlgItem(dialogWindow, IDC_DEVICE_INFO));
        window.SetStatusText(u"Get device info...");
        seen.status = TextOf(status);
        // The non-ASCII characters check that text reaches the edit control without loss in
        // conversion.
        window.SetInfoText(u"line one\r\nline two \u786e\u5b9a");
        seen.info = TextOf(info);
        window.SetProgress(100);
        // PBM_GETPOS reads the control itself, independently of the dialog's own GetProgress.
        seen.progressAfter100 = static_cast<int32_t>(::SendMessageW(progress, PBM_GETPOS, 0, 0));
        seen.progressRead = window.GetProgress();
        window.SetProgress(0);
        seen.progressAfter0 = static_cast<int32_t>(::SendMessageW(progress, PBM_GETPOS, 0, 0));
        window.EnableActions(true);
        seen.updateAfterEnable = ::IsWindowEnabled(::GetDlgItem(dialogWindow, IDC_UPDATE));
        seen.deviceInfoAfterEnable = ::IsWindowEnabled(::GetDlgItem(dialogWindow, IDC_DEVICE_INFO));
        return 0;
    };

    ProbedDialog dialog(procedure, {}, [&](ProbedDialog& d) {
        dialogWindow = d.Handle();
        // The handler is installed before the click, so it is in place whenever the procedure
        // finishes. Done is Set before EndDialog.
        d.SetProcedureFinishedHandler([&] {
            done.Set();
            d.EndDialog(IDOK);
        });
        Click(d.Handle(), IDC_UPDATE);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Because the event is manual-reset, a zero-time poll confirms the handler ran before DoModal
    // returned.
    ASSERT_TRUE(done.Wait(0));

    // A different thread id shows the procedure did not run on the dialog's thread.
    EXPECT_NE(seen.thread, ::GetCurrentThreadId());
    EXPECT_FALSE(seen.updateAfterDisable);
    EXPECT_FALSE(seen.deviceInfoAfterDisable);
    EXPECT_EQ(seen.status, L"Get device info...");
    EXPECT_EQ(seen.info, L"line one\r\nline two \u786e\u5b9a");
    EXPECT_EQ(seen.progressAfter100, 100);
    EXPECT_EQ(seen.progressRead, 100);
    EXPECT_EQ(seen.progressAfter0, 0);
    EXPECT_TRUE(seen.updateAfterEnable);
    EXPECT_TRUE(seen.deviceInfoAfterEnable);
}

TEST_F(UpdateDialogTest, ProceduresRunOnThreadsWithTheProgramsLargeStack) {
    // Atomic because it is written on the worker and read here after DoModal.
    std::atomic<std::size_t> reserved{0};
    ProbedDialog dialog(
        [&](UpdateWindow&) -> uint32_t {
            reserved = StackReservationOfThisThread();
            return 0;
        },
        {},
        [&](ProbedDialog& d) {
            d.SetProcedureFinishedHandler([&d] { d.EndDialog(IDOK); });
            Click(d.Handle(), IDC_UPDATE);
        });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // The linker's default for every thread, rounded up to the system's allocation granularity.
    EXPECT_GE(reserved.load(), 50'000'000u);
    // The upper bound leaves room for rounding. For example, 50,000,000 rounded up to 64 KiB
    // granularity is 763 × 65,536 = 50,003,968.
    EXPECT_LT(reserved.load(), 50'000'000u + 2'000'000u);
}

TEST_F(UpdateDialogTest, APressGreysBothButtonsAtOnceAndStartsTheMatchingProcedure) {
    Event release;
    std::atomic<int> updates{0};
    std::atomic<int> infos{0};
    struct Seen {
        bool updateEnabled = true, deviceInfoEnabled = true;
        bool secondPressStartedNothing = false;
    } seen;

    // Builds a procedure that counts its starts, waits up to 5 s for release, re-enables the
    // buttons and returns. The timeout lets the test end even if release never comes.
    auto blocked = [&](std::atomic<int>& counter) {
        return [&](UpdateWindow& window) -> uint32_t {
            ++counter;
            release.Wait(5'000);
            window.EnableActions(true);
            return 0;
        };
    };
    ProbedDialog dialog(blocked(updates), blocked(infos), [&](ProbedDialog& d) {
        // The click is synchronous, so the state read below is what the press left behind before
        // any worker could change it.
        Click(d.Handle(), IDC_DEVICE_INFO);
        // The handler has returned; the procedure has not enabled anything yet.
        const WindowState state = ReadWindowState(d.Handle());
        seen.updateEnabled = state.updateEnabled;
        seen.deviceInfoEnabled = state.deviceInfoEnabled;
        // A press that reaches a greyed button anyway (a click sent to it) starts nothing.
        Click(d.Handle(), IDC_UPDATE);
        Click(d.Handle(), IDC_DEVICE_INFO);
        // Only shows that the extra clicks returned; the counters checked afterwards prove nothing
        // extra started.
        seen.secondPressStartedNothing = true;
        // The handler is installed before release is Set, so the blocked procedure cannot finish
        // without it.
        d.SetProcedureFinishedHandler([&d] { d.EndDialog(IDOK); });
        release.Set();
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);

    EXPECT_FALSE(seen.updateEnabled);
    EXPECT_FALSE(seen.deviceInfoEnabled);
    EXPECT_TRUE(seen.secondPressStartedNothing);
    // Exactly one Device Info run and no Update run, despite the two extra clicks.
    EXPECT_EQ(infos.load(), 1);
    EXPECT_EQ(updates.load(), 0);
}

TEST_F(UpdateDialogTest, ClosingWhileAWorkerRunsEndsAtOnceAndLaterCallsDoNothing) {
    Event started;
    Event closed;
    Event finished;
    // The -1 sentinel distinguishes a GetProgress that never ran from the expected 0.
    std::atomic<int32_t> progressAfterClose{-1};
    std::atomic<int> callsBeforeClose{0};

    auto busy = [&](UpdateWindow& window) -> uint32_t {
        window.EnableActions(false);
        started.Set();
        // Keeps calling into the window while it closes, so some call is always on its way.
        while (!closed.Wait(0)) {
            // Progress cycles through 0 to 99, so each loop sends fresh values while the window
            // closes.
            window.SetProgress(callsBeforeClose++ % 100);
            window.SetStatusText(u"working");
        }
        // These calls come after the dialog object is destroyed. The test needs them to return,
        // and expects GetProgress to report 0.
        window.SetStatusText(u"too late");
        window.SetInfoText(u"too late");
        window.SetProgress(50);
        progressAfterClose = window.GetProgress();
        window.EnableActions(true);
        finished.Set();
        return 0;
    };

    DWORD closedAfterMs = 0;
    {
        // During "Device Info": a close during "Update" asks first.
        ProbedDialog dialog({}, busy, [&](ProbedDialog& d) {
            Click(d.Handle(), IDC_DEVICE_INFO);
            // A pumping wait keeps this thread, which owns the window, handling messages while the
            // worker starts and begins calling into the window.
            ASSERT_TRUE(started.WaitPumping(5'000));
            ::PostMessageW(d.Handle(), WM_CLOSE, 0, 0);  // the close box
        });
        // Timing the modal run shows the close is not held back by the busy worker; it must finish
        // in under 3 s.
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        closedAfterMs = ::GetTickCount() - start;
    }  // the dialog object is gone too, as after the program's start-up returns
    // Signalled only after the dialog is destroyed, so the worker's late calls meet a window that
    // is gone.
    closed.Set();
    // If any late call blocked, finished never fires and this 5 s wait fails.
    ASSERT_TRUE(finished.Wait(5'000)) << "a worker call blocked after the window closed";

    EXPECT_GT(callsBeforeClose.load(), 0);
    EXPECT_LT(closedAfterMs, 3'000u);
    EXPECT_EQ(progressAfterClose.load(), 0);
}

// A close during "Update" asks; the run ends while the question is up: the question goes and the
// window ends, as asked. The title bears the rehearsal's mark, the status line's tooltip the
// run's reason.
TEST_F(UpdateDialogTest, RunEndingUnderTheCloseQuestionEndsTheWindowAndTheTipHoldsTheReason) {
    Event release;
    // Stays false if ending the run under the question never calls stopUpdate; the test expects
    // exactly that.
    std::atomic<bool> stopAsked{false};
    // Waits up to 10 s for release, which the watcher gives once the question is seen or after
    // about 10 s.
    auto update = [&](UpdateWindow& window) -> uint32_t {
        window.EnableActions(false);
        release.Wait(10'000);
        window.SetStatusText(u"Update failed.");
        window.EnableActions(true);
        return 0;
    };
    std::wstring title;
    ProbedDialog dialog(update, {}, [&](ProbedDialog& d) {
        title = TextOf(d.Handle());
        Click(d.Handle(), IDC_UPDATE);
        ::PostMessageW(d.Handle(), WM_CLOSE, 0, 0);  // the close box: the question comes up
    });
    // Support is set before DoModal, so the probe's title already carries the suffix and the
    // status tip can take its reason from lastReason.
    WindowSupport support;
    support.stopUpdate = [&] { stopAsked = true; };
    support.lastReason = [] { return std::string("the update server 127.0.0.1:1 refused"); };
    support.titleSuffix = u" (simulated)";
    dialog.SetSupport(support);
    // From outside, as a person sees it: the question is up; then the run ends.
    std::atomic<bool> questionSeen{false};
    // The test thread is inside DoModal and then inside the question's own loop, so a separate
    // thread looks for the question's window by its title. It tries up to 400 times at 25 ms each,
    // then always sets release.
    std::thread watcher([&] {
        for (int i = 0; i < 400 && !questionSeen; ++i) {
            ::Sleep(25);
            questionSeen = ::FindWindowW(nullptr, L"Stop the update?") != nullptr;
        }
        release.Set();
    });
    // The 9 s limit is below both 10 s timeouts, so passing shows the window ended because the run
    // ended after release, not by timing out.
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The watcher always ends within about 10 s, so join cannot hang.
    watcher.join();
    EXPECT_TRUE(questionSeen.load());
    EXPECT_FALSE(stopAsked.load());
    EXPECT_LT(::GetTickCount() - start, 9'000u);
    EXPECT_EQ(title, L"ZOLT Update V1.0.6 (simulated)");
    EXPECT_NE(dialog.StatusTip().find(L"refused"), std::wstring::npos);
}

TEST_F(UpdateDialogTest, ApplicationRegistersControlsRunsTheWindowAndEnds) {
    LogCapture capture;
    std::wstring title;
    // The procedure returns at once; the window is then closed as Escape closes it.
    CZOLTUpdateApp closing([&](UpdateWindow&) -> uint32_t { return 0; }, {},
                           [&](CZOLTUpdateDlg& dialog) {
                               // The dialog presses Update by itself, so the empty procedure runs
                               // and then triggers the finished handler.
                               dialog.SetAutoPress(CZOLTUpdateDlg::Button::Update);
                               dialog.SetProcedureFinishedHandler([&dialog, &title] {
                                   // The title is read while the window is still up, before the
                                   // cancel is posted.
                                   title = ReadWindowState(dialog.Handle()).title;
                                   ::PostMessageW(dialog.Handle(), WM_COMMAND, IDCANCEL,
                                                  0);  // Escape
                               });
                           });
    // Run returns 0 once the window has ended through the posted cancel.
    EXPECT_EQ(closing.Run(), 0);
    EXPECT_EQ(title, L"ZOLT Update V1.0.6");
    // The whole application run, including the automatic press, logs only the start line.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"ZOLT Update 1.0.6 start"});
}

}  // namespace
}  // namespace zolt
