"""What the requests for a published tree stand for: make-version-list serves every file whose
tag is a digest, and every block map, under SHA256/ at its digest as well (update/digest_paths.h),
and a launcher of this source fetches them there. Tests that read a server's log in listed
names read each digest path as the name it serves."""

import os


def digest_names(root):
    """{"/SHA256/<digits>": "/WIN/<listed name>" or "/BLOCKMAP/<listed name>"} for the tree
    `root` (an OUT_DIR); empty for a tree without digest paths."""
    names = {}
    win = os.path.join(root, "WIN")
    with open(os.path.join(win, "version_list.txt"), encoding="latin-1") as f:
        for line in f.read().splitlines():
            fields = line.split(" ")
            if len(fields) == 3:
                names[f"/SHA256/{fields[1]}"] = f"/WIN/{fields[0]}"
    paths = os.path.join(win, "version_list.txt.paths")
    if not os.path.exists(paths):
        return {}
    with open(paths, encoding="latin-1") as f:
        for line in f.read().splitlines()[1:]:
            _, name, digest = line.split(" ")
            names[f"/SHA256/{digest[:32]}"] = f"/BLOCKMAP/{name}"
    return names


def named(targets, root):
    """The request targets as listed names; the file of digest paths, which a launcher fetches
    beside the list at each start (in either order), is left out."""
    names = digest_names(root)
    return [names.get(t, t) for t in targets if not t.endswith("/version_list.txt.paths")]


def lines_naming(lines, root, text):
    """The access-log lines (the request line in the first quotes) whose request target, read
    as a listed name, holds `text`."""
    names = digest_names(root)
    found = []
    for line in lines:
        target = line.split('"')[1].split(" ")[1]
        if target.startswith("http://"):
            target = "/" + target.split("/", 3)[3]
        if text in names.get(target, target):
            found.append(line)
    return found
