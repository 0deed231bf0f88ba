"""The server configurations of docs/deployment.md, as the tests and the demo run them: the
guide's own blocks with its example host and folder replaced, so that what the guide shows
is what was tested."""

import os
import re

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "deployment.md")
EXAMPLE_HOST = "updates.example.com"
EXAMPLE_ROOT = "/srv/varnobee/www"


def guide_block(language):
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^```" + language + r"\n(.*?)^```", text, re.S | re.M)
    if not match:
        raise RuntimeError(f"no {language} block in {GUIDE}")
    return match.group(1)


def nginx_server_body(root, host="127.0.0.1"):
    """The inside of the guide's server block, without its listen lines (the test harness
    listens on loopback itself)."""
    block = guide_block("nginx")
    body = block[block.index("{") + 1:block.rindex("}")]
    lines = [line for line in body.splitlines() if not line.strip().startswith("listen ")]
    return "\n".join(lines).replace(EXAMPLE_HOST, host).replace(EXAMPLE_ROOT, root)


def lighttpd_config(root, host="127.0.0.1"):
    """The guide's lighttpd lines; the port stays 80, the bind address is the harness's."""
    return guide_block("lighttpd").replace(EXAMPLE_HOST, host).replace(EXAMPLE_ROOT, root)
