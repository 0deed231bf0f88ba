"""The player's proxy in the Wine prefix of the running world, stored the way Internet
Options stores it for the current user: the binary value DefaultConnectionSettings under
HKCU\\...\\Internet Settings\\Connections, the only place WinHTTP reads it from (the
ProxyServer and ProxyEnable values alone are ignored).

The value, little-endian: its version (0x46), a change counter, the flags (1 direct, 2 a
proxy server, 4 a configuration script, 8 automatic detection), then the server list, the
bypass list and the script's address, each an ANSI text after its length, then 32 zero bytes.
"""

import struct

import game_registry

CONNECTIONS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"

FLAG_DIRECT = 1
FLAG_PROXY = 2
FLAG_SCRIPT = 4
FLAG_DETECT = 8


def connection_settings(servers="", bypass="", script="", detect=False, counter=1):
    """The value's bytes for the given settings; a part left empty is switched off."""
    flags = FLAG_DIRECT
    if servers:
        flags |= FLAG_PROXY
    if script:
        flags |= FLAG_SCRIPT
    if detect:
        flags |= FLAG_DETECT
    blob = struct.pack("<III", 0x46, counter, flags)
    for text in (servers, bypass, script):
        data = text.encode("latin-1")
        blob += struct.pack("<I", len(data)) + data
    return blob + bytes(32)


def set_player_proxy(servers="", bypass="", script="", detect=False):
    """Stores the settings for the prefix's user, as Internet Options would."""
    game_registry.set_value("DefaultConnectionSettings",
                            connection_settings(servers, bypass, script, detect).hex(),
                            kind="REG_BINARY", key=CONNECTIONS_KEY)
