#!/usr/bin/python3
"""Makes the manual page of xb_prometheus from its usage text.

    make_manpage.py BINARY TEMPLATE VERSION OUTPUT

Runs BINARY -h, turns its listing of flags into the OPTIONS section and its
list of environment variables into the ENVIRONMENT section of TEMPLATE, and
writes the page to OUTPUT. The date is that of SOURCE_DATE_EPOCH when it is
set (for reproducible packages), else today.
"""

import datetime
import os
import re
import subprocess
import sys

FLAG = re.compile(r"^  -(\S+)(?: (\w+))?$")
USAGE = re.compile(r"^    \t(.*)$")


def roff(text):
    """Text as roff prints it: backslashes and dashes escaped, and no line
    that starts like a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def parse_usage(text):
    """([(flag, kind, usage)], [environment variable]) of a usage text."""
    flags, env = [], []
    lines = text.splitlines()
    i = next((n for n, line in enumerate(lines) if line.startswith("Usage of ")), None)
    if i is None:
        raise ValueError("no usage listing in the output of -h")
    i += 1
    while i < len(lines):
        m = FLAG.match(lines[i])
        if m:
            u = USAGE.match(lines[i + 1]) if i + 1 < len(lines) else None
            if not u:
                raise ValueError(f"flag -{m.group(1)} has no usage line")
            flags.append((m.group(1), m.group(2), u.group(1).strip()))
            i += 2
        elif lines[i].startswith("Valid environment variables"):
            env = " ".join(lines[i + 1:]).split()
            break
        else:
            i += 1
    if not flags or not env:
        raise ValueError("the usage text lists no flags or no environment variables")
    return flags, env


def options_section(flags):
    out = []
    for name, kind, usage in flags:
        if name.startswith("removed."):
            continue  # kept only to refuse the settings that moved elsewhere
        out.append(".TP")
        out.append(f".BI \\-{roff(name)} \" {kind}\"" if kind else f".B \\-{roff(name)}")
        out.append(roff(usage))
    return "\n".join(out)


def environment_section(env):
    return "\n".join(f".B {roff(name)}\n.br" for name in env).removesuffix("\n.br")


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    binary, template, version, output = argv[1:]
    run = subprocess.run([binary, "-h"], stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, LC_ALL="C"))
    if run.returncode != 0:
        sys.exit(f"{binary} -h ended with status {run.returncode}: {run.stderr[-500:]}")
    flags, env = parse_usage(run.stderr + run.stdout)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    day = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).date()
           if epoch else datetime.date.today())
    with open(template, encoding="utf-8") as f:
        page = f.read()
    for key, value in (("@DATE@", day.isoformat()), ("@VERSION@", version),
                       ("@OPTIONS@", options_section(flags)),
                       ("@ENVIRONMENT@", environment_section(env))):
        page = page.replace(key, value)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main(sys.argv)
