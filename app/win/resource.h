// Resource and control identifiers of the update window; shared by the resource script and the
// code.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_BANNER 129

#define IDC_PROGRESS 1000
#define IDC_UPDATE 1001
#define IDC_STATUS 1002
#define IDC_INFO 1003
#define IDC_DEVICE_INFO 1004

// The question asked when the window is closed during "Update", and F1's window.
#define IDD_CLOSE_QUESTION 103
#define IDD_HELP 104
#define IDC_QUESTION_TEXT 1101
#define IDC_QUESTION_DETAILS 1102
#define IDC_STOP_SAFELY 1103
#define IDC_KEEP_UPDATING 1104
#define IDC_CLOSE_NOW 1105
#define IDC_HELP_TEXT 1111
