// The player's proxy as Windows holds it for the current user, read through WinHTTP's proxy
// functions, which decide and never connect: the launcher makes its own connections
// (win/proxy_connection.h). What the settings mean is decided in net/proxy_settings.h.
//
// Threads: any; WinHTTP's proxy functions may be called from several at once.
#pragma once

#include "net/proxy_routes.h"
#include "net/proxy_settings.h"

#include <string>

// The current user's setting (WinHttpGetIEProxyConfigForCurrentUser): empty settings, no
// proxy, when it cannot be read.
cProxySettings ReadPlayerProxySettings();

// The configuration script's verdict for `address` (an "http://" or "https://" address): the
// script detected on the network (WPAD) when `settings` asks for detection, else, or when none
// is found, the script at the settings' address (WinHttpGetProxyForUrl). `ran` is false when
// neither could be found, fetched or run.
cScriptAnswer RunProxyScript(const cProxySettings& settings, const std::string& address);

// The routes of this run, decided from the player's settings, which are read at the first
// decision. Never destroyed: a worker may still ask while the process ends.
cProxyRoutes& PlayerProxyRoutes();
