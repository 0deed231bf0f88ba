#!/usr/bin/env python3
"""Boots the Wine prefix template of a build tree ahead of the tests that clone it."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402

print("wine prefix template:", world.ensure_template_prefix())
