#!/usr/bin/env python3
"""Each message block on screen: the launcher built with LAUNCHER_LANGUAGE 100 (English) and
200 (Spanish), and the main build (300, Traditional Chinese), read from outside. The title, the
status line while a file arrives and at the end, the Play caption, the error box of a missing
file and the start-up box of a missing installation all come from the block the build names,
whatever the language code the installer wrote."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "task"))
import game_registry  # noqa: E402
import launcher_texts  # noqa: E402
from task_world import (ERROR_CAPTION, IDC_STATUS, IDOK, VERSION_LIST_PATH, WAIT, Installation, check, equal,  # noqa: E402
                        http_script, run_scenarios, start_launcher, winprobe, world)

BIN = os.path.join(world.build_dir(), "bin")

# (program, Lenguaje value the installer wrote, the block's texts)
BLOCKS = [
    ("LauncherLanguage100.exe", "es-ES", {
        "title": "Varnobee Updater", "downloading": "Downloading", "end": "End", "play": "Play",
        "invalid_response": "Invalid response from the server.",
        "install_error": "Installation error. Please, try installing the game again."}),
    ("LauncherLanguage200.exe", "en-US", {
        "title": "Varnobee Updater", "downloading": "Descargando", "end": "Final", "play": "Jugar",
        "invalid_response": "Respuesta incorrecta del servidor.",
        "install_error": "Error en la instalaci\u00f3n. Por favor, instale de nuevo el juego."}),
    ("Launcher.exe", "en-US", {
        "title": launcher_texts.TITLE, "downloading": launcher_texts.DOWNLOADING, "end": launcher_texts.END,
        "play": launcher_texts.PLAY, "invalid_response": launcher_texts.INVALID_RESPONSE,
        "install_error": launcher_texts.INSTALL_ERROR}),
]


def install(program, language, name):
    folder = Installation(name)
    with open(os.path.join(BIN, program), "rb") as f:
        folder.write("Launcher.exe", f.read())
    game_registry.set_value("Lenguaje", language)
    return folder


def update_texts(program, language, texts):
    """A file held half-way shows the downloading line; then the end and Play."""
    folder = install(program, language, "update-" + program)
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(b"a.pak v1 4096\n"))
        server.route("/WIN/a.pak", http_script.Reply(b"a" * 4096, pauses=(2048,)))
        started = start_launcher(folder.path("Launcher.exe"), folder.dir)
        try:
            server.wait_paused("/WIN/a.pak", 2048, timeout=WAIT)
            window = winprobe.wait_control(texts["title"], IDC_STATUS, text=texts["downloading"] + "a.pak",
                                           msgbox=False, timeout=WAIT)
            check(window["visible"], "the status line is visible")
            server.resume("/WIN/a.pak")
            winprobe.wait_control(texts["title"], IDC_STATUS, text=texts["end"], msgbox=False, timeout=WAIT)
            play = winprobe.wait_control(texts["title"], IDOK, enabled=True, msgbox=False, timeout=WAIT)
            equal(play["text"], texts["play"], "Play caption")
            winprobe.close(texts["title"], msgbox=False)
            started.wait(WAIT)
        finally:
            started.stop()


def error_box_text(program, language, texts):
    folder = install(program, language, "error-" + program)
    with http_script.ScriptedServer() as server:
        server.route(VERSION_LIST_PATH, http_script.Reply(b"gone.pak v1 4096\n"))
        server.route("/WIN/gone.pak", http_script.Reply(b"", status="404 Not Found"))
        started = start_launcher(folder.path("Launcher.exe"), folder.dir)
        try:
            box = winprobe.message_box(caption=ERROR_CAPTION, pid=started.pid, timeout=WAIT)
            equal(box["text"], texts["invalid_response"], "error box text")
            check(winprobe.click(ERROR_CAPTION, box["buttons"][0]["id"], msgbox=True), "OK pressed")
            started.wait(WAIT)
        finally:
            started.stop()


def install_error_box(program, language, texts):
    folder = install(program, language, "no-install-" + program)
    game_registry.reg("delete", game_registry.GAME_KEY, "/v", "InstallPath", "/f")
    started = start_launcher(folder.path("Launcher.exe"), folder.dir)
    try:
        box = winprobe.message_box(pid=started.pid, timeout=WAIT)
        equal((box["caption"], box["text"]), (texts["title"], texts["install_error"]), "start-up box")
        check(winprobe.click(texts["title"], box["buttons"][0]["id"], msgbox=True), "OK pressed")
        equal(started.wait(WAIT), 0, "exit code after the box")
    finally:
        started.stop()


def scenarios():
    for program, language, texts in BLOCKS:
        for check_texts in (update_texts, error_box_text, install_error_box):
            yield (f"{program}: {check_texts.__name__}",
                   lambda c=check_texts, p=program, lang=language, t=texts: c(p, lang, t))


if __name__ == "__main__":
    run_scenarios(list(scenarios()))
