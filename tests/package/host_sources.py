#!/usr/bin/env python3
"""Prints this machine's own Debian 12 package sources as one-line apt
entries ("deb URI SUITE COMPONENTS"), read from its apt configuration, so a
fresh root is made from the same registry as the machine itself.
Third-party sources (other suites) are left out."""
import glob
import sys

SUITE = "bookworm"  # Debian 12


def deb822_entries(text):
    for stanza in text.split("\n\n"):
        fields, key = {}, None
        for line in stanza.splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                yield uri, suite, fields.get("components", "main")


def one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        if words and words[0].startswith("["):  # options: [arch=... signed-by=...]
            while words and not words[0].endswith("]"):
                words = words[1:]
            words = words[1:]
        if len(words) >= 3:
            yield words[0], words[1], " ".join(words[2:])


def main():
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            entries += one_line_entries(open(path).read())
        except FileNotFoundError:
            pass
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        entries += deb822_entries(open(path).read())
    wanted = [e for e in entries if e[1] == SUITE or e[1].startswith(SUITE + "-")]
    if not wanted:
        sys.exit("no Debian 12 (%s) sources in this machine's apt configuration" % SUITE)
    for uri, suite, components in wanted:
        print("deb %s %s %s" % (uri, suite, components))


main()
