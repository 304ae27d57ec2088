#!/usr/bin/python3
"""Tests of the package's maintainer scripts. Each runs in a mount namespace
of its own, where /run is empty or shows a running systemd, with stand-ins for
the commands that change the system; the test compares the commands that the
script ran with those it should have."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# Each stand-in notes its command line, then answers as the case says.
STUB = """#!/bin/sh
echo "$(basename "$0") $*" >>"$XB_LOG"
case "$(basename "$0") $1" in
  "getent passwd") [ -n "$XB_USER" ] ;;
  "dpkg-statoverride --list") [ -n "$XB_OVERRIDE" ] ;;
  "systemctl list-units")
    for u in $XB_ACTIVE; do echo "$u loaded active running Zarvo metrics exporter"; done ;;
  systemctl*|deb-systemd-invoke*) [ -z "$XB_SYSTEMD_FAILS" ] ;;
esac
"""
COMMANDS = ["adduser", "getent", "dpkg-statoverride", "systemctl", "deb-systemd-invoke"]

ADDUSER = ("adduser --system --group --home /nonexistent --no-create-home "
           "--gecos Zarvo metrics exporter --quiet xb-prometheus")
OVERRIDE = "dpkg-statoverride --update --add root xb-prometheus 0750 /etc/xb_prometheus"
RELOAD = "systemctl --system daemon-reload"
LIST = "systemctl list-units --plain --no-legend --state=active xb_prometheus@*.service"


class MaintainerScriptsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="xb-maintscripts-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        for name in COMMANDS:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(STUB)
            os.chmod(path, 0o755)

    def run_script(self, script, args, systemd=False, **env):
        """The commands that script ran, with the environment of the case."""
        log = os.path.join(self.tmp, "log")
        open(log, "w").close()
        run = "mount -t tmpfs tmpfs /run && "
        if systemd:
            run += "mkdir -p /run/systemd/system && "
        run += 'exec "$0" "$@"'
        case_env = {"PATH": f"{self.bin}:/usr/bin:/bin", "XB_LOG": log}
        case_env.update({k: v for k, v in env.items() if v is not None})
        p = subprocess.run(["unshare", "--mount", "sh", "-c", run,
                            os.path.join(HERE, script), *args],
                           env=case_env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(log) as f:
            return f.read().splitlines()

    def test_scripts(self):
        cases = [
            ("first install, no systemd", "postinst", ["configure"], False, {},
             ["getent passwd xb-prometheus", ADDUSER, "dpkg-statoverride --list /etc/xb_prometheus",
              OVERRIDE]),
            ("reinstall keeps the user and the permissions", "postinst", ["configure"], True,
             {"XB_USER": "1", "XB_OVERRIDE": "1"},
             ["getent passwd xb-prometheus", "dpkg-statoverride --list /etc/xb_prometheus",
              RELOAD]),
            ("an upgrade restarts the running instances", "postinst", ["configure", "1.0.0-1"], True,
             {"XB_USER": "1", "XB_OVERRIDE": "1",
              "XB_ACTIVE": "xb_prometheus@QM1.service xb_prometheus@QM\\x2dB.service"},
             ["getent passwd xb-prometheus", "dpkg-statoverride --list /etc/xb_prometheus",
              RELOAD, LIST, "deb-systemd-invoke restart xb_prometheus@QM1.service",
              "deb-systemd-invoke restart xb_prometheus@QM\\x2dB.service"]),
            ("an upgrade without systemd", "postinst", ["configure", "1.0.0-1"], False,
             {"XB_USER": "1", "XB_OVERRIDE": "1", "XB_ACTIVE": "xb_prometheus@QM1.service"},
             ["getent passwd xb-prometheus", "dpkg-statoverride --list /etc/xb_prometheus"]),
            ("an installation into another root leaves systemd alone", "postinst",
             ["configure", "1.0.0-1"], True,
             {"XB_USER": "1", "XB_OVERRIDE": "1", "DPKG_ROOT": "/srv/root"},
             ["getent passwd xb-prometheus", "dpkg-statoverride --list /etc/xb_prometheus"]),
            ("systemd failing does not fail the installation", "postinst", ["configure", "1.0.0-1"],
             True, {"XB_USER": "1", "XB_OVERRIDE": "1", "XB_ACTIVE": "xb_prometheus@QM1.service",
                    "XB_SYSTEMD_FAILS": "1"},
             ["getent passwd xb-prometheus", "dpkg-statoverride --list /etc/xb_prometheus",
              RELOAD, LIST, "deb-systemd-invoke restart xb_prometheus@QM1.service"]),
            ("removal stops the instances", "prerm", ["remove"], True, {},
             ["deb-systemd-invoke stop xb_prometheus@*.service"]),
            ("an upgrade does not stop them", "prerm", ["upgrade", "1.0.1-1"], True, {}, []),
            ("removal reloads systemd", "postrm", ["remove"], True, {}, [RELOAD]),
            ("a purge drops the permissions", "postrm", ["purge"], False, {"XB_OVERRIDE": "1"},
             ["dpkg-statoverride --list /etc/xb_prometheus",
              "dpkg-statoverride --remove /etc/xb_prometheus"]),
            ("a purge without them", "postrm", ["purge"], False, {},
             ["dpkg-statoverride --list /etc/xb_prometheus"]),
        ]
        for name, script, args, systemd, env, want in cases:
            with self.subTest(name):
                self.assertEqual(self.run_script(script, args, systemd, **env), want)


if __name__ == "__main__":
    unittest.main()
