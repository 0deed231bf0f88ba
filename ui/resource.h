// Resource and control ids shared by the .rc file, the dialog and the update task.
#pragma once

#define IDD_UPDATER 103
#define IDI_APPLICATION_ICON 107
#define IDC_BROWSER_FRAME 129
#define IDC_STATUS 1001
#define IDC_PROGRESS 1003

#ifndef IDOK
#define IDOK 1
#endif

#define TIMER_UPDATE 100
