"""Names the run's programs resolve: a hosts file of the test's own bound over /etc/hosts
inside the run's mount namespace (isolate.py gives every run one), which Wine's name lookup
reads as the system's. Nothing outside the run sees it, and it goes with the run.

    with BoundHosts(work, {"updates.varnobee.test": "127.0.0.7"}):
        ...   # the launcher finds the name
"""

import os
import subprocess


class BoundHosts:
    def __init__(self, workdir, names, file_name="hosts"):
        self.path = os.path.join(workdir, file_name)
        with open(self.path, "w") as f:
            f.write("127.0.0.1 localhost\n")
            for name, address in names.items():
                f.write(f"{address} {name}\n")

    def __enter__(self):
        subprocess.run(["mount", "--bind", self.path, "/etc/hosts"], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "/etc/hosts"], check=False)
        return False
