// A small web-view shell on GTK 3 and WebKitGTK: windows, compiled-in assets served under a
// content security policy, a command bridge with capabilities, pushed events and a tray icon.
// It knows nothing of the program it hosts.
#pragma once

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/config.h"
