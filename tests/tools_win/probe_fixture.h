// Resource ids of the window-inspection fixture, shared by its .rc file and its code.
#pragma once

#define IDD_FIXTURE 200
#define IDC_FIXTURE_STATUS 1001
#define IDC_FIXTURE_LOCKED 1002
#define IDC_FIXTURE_BAR 1003
