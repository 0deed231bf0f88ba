"""The game's registry values in the Wine prefix of the running world, written and removed
with Wine's own reg.exe, as an installer or a player would leave them."""

import os
import subprocess
import time

import world

GAME_KEY = r"HKCU\Software\Quelmo\Varnobee"
MACHINE_GAME_KEY = r"HKLM\Software\Quelmo\Varnobee"


def reg(*args):
    return subprocess.run([world.WINE64, "reg", *args], env=world.wine_environment(os.environ["WINEPREFIX"]),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                          timeout=120)


def set_value(name, value, kind="REG_SZ", key=GAME_KEY):
    """reg.exe now and then fails while a fresh prefix is still busy on a loaded machine, so
    the value is written until a query shows it (a few tries at most)."""
    for _ in range(5):
        reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")
        if reg("query", key, "/v", name).returncode == 0:
            return
        time.sleep(1)
    raise RuntimeError(f"cannot write {key}\\{name}")


def set_install_path(path, kind="REG_SZ"):
    set_value("InstallPath", path, kind)


def import_file(text, folder):
    """Imports a .reg text (REGEDIT4, so hex(1) data are the value's bytes exactly)."""
    path = os.path.join(folder, "value.reg")
    with open(path, "w", encoding="latin-1", newline="\r\n") as f:
        f.write(text)
    reg("import", world.to_windows_path(path))


def clear():
    """Neither the user's nor the machine's key exists afterwards."""
    for key in (GAME_KEY, MACHINE_GAME_KEY):
        reg("delete", key, "/f")
