# -*- coding: utf-8 -*-
"""A stand-in for vxtools that prints what a scenario file tells it to.

    python3 fake_vxtools.py SCENARIO.json ARGS...

The scenario (JSON) holds "help": "current" (the options the modules need),
"before-password-stdin" (the same without --password-stdin),
"before-tftp-options" (the same without --tftp-blksize and --tftp-windowsize),
"before-rollout" (the same without --canary and --max-failures),
"before-firmware-per-model" (the same without the firmware of each model and
the firmware commands) or "legacy" (the command line before JSON output), "version", and "replies": a list of
{"when": [ARG, ...], "stdout", "stderr", "rc"}; the first reply whose "when"
arguments all appear among ARGS is given. Every call is appended to
calls.jsonl beside the scenario, so tests can see the exact arguments, and
with --password-stdin the line it read to inputs.jsonl.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import sys

LEGACY_TOP_HELP = """Command-line utility for discovering and flashing Vexaboards.
Usage: vxtools [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit

Subcommands:
  discovery                   Discover Vexaboards in networks.
  flash                       Flash firmware on the Vexaboard.
"""

LEGACY_HELP = {
    'discovery': """Discover Vexaboards in networks.
Usage: vxtools discovery [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
""",
    'flash': """Flash firmware on the Vexaboard.
Usage: vxtools flash [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  -f,--firmware TEXT REQUIRED Firmware file to flash on the device
  -i,--ip_address TEXT REQUIRED
                              IP address of device to flash
  -u,--username TEXT=admin    Username to access device page
  -p,--password TEXT=pulso    Password to access device page
""",
}

CURRENT_HELP = {
    'discovery': """Discover Vexaboards in networks.
Usage: vxtools discovery [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  --json                      One JSON array of the controllers found
  --csv                       CSV with a header line
  --timeout FLOAT:FLOAT in [0.1 - 60]=2
                              Seconds to wait for answers
  --interface TEXT ...        Search the networks of this interface
  --all-interfaces            Search every interface with an IPv4 address
""",
    'identify': """Identify one Vexaboard over its web interface.
Usage: vxtools identify [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  -i,--ip_address TEXT REQUIRED
                              Address of the device
  -u,--username TEXT=admin    Username to access device page
  -p,--password TEXT=pulso    Password to access device page
  --password-stdin            Read the password from standard input
  --json                      One JSON object
""",
    'flash': """Flash firmware on the Vexaboard.
Usage: vxtools flash [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  -f,--firmware TEXT REQUIRED Firmware file to flash on the device
  -i,--ip_address TEXT ...    Address of a device to flash
  --targets TEXT              File with one address a line
  -u,--username TEXT=admin    Username to access device page
  -p,--password TEXT=pulso    Password to access device page
  --password-stdin            Read the password from standard input
  --jobs INT:INT in [1 - 64]=4
                              Devices flashed at the same time
  --verify                    Wait for each device to come back
  --verify-timeout FLOAT=120  Seconds to wait for a device to come back
  --expect-version TEXT       Fail a device that comes back on another version
  --skip-if-version TEXT      Skip a device already on this version
  --json                      JSON Lines
  --tftp-blksize UINT:INT in [8 - 65464]  TFTP block size to ask for
  --tftp-windowsize INT:INT in [1 - 64]   TFTP blocks in flight
  --canary N                  Flash the first N devices before any other
  --max-failures N            Start no further device once N have failed
  --firmware-for TEXT ...     TAG=FILE: controllers of that firmware tag get FILE
  --firmware-dir TEXT         A folder written by firmware fetch
  --latest                    The newest firmware of each tag from the firmware server
  --firmware-server TEXT      The firmware server to ask instead of the maker's
  --firmware-server-ca TEXT   PEM file of the certificate authorities to trust
  --force                     Flash controllers already on the version of their file too
  --dry-run                   Say what each controller would get; flash nothing
""",
    'firmware fetch': """Download the newest firmware of each model into a folder.
Usage: vxtools firmware fetch [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  --tag TEXT ...              Firmware tag to fetch (repeatable)
  -i,--ip_address TEXT ...    Controller whose model's firmware to fetch
  --into TEXT REQUIRED        Folder to download into (created if missing)
  --json                      Print one JSON object instead of the text lines
  --firmware-server TEXT      The firmware server to ask instead of the maker's
  --firmware-server-ca TEXT   PEM file of the certificate authorities to trust
  -u,--username TEXT=admin    Username to access device page
  -p,--password TEXT=pulso    Password to access device page
  --password-stdin            Read the password from standard input
""",
    'firmware latest': """Ask the firmware server for the newest firmware.
Usage: vxtools firmware latest [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  -i,--ip_address TEXT        Controller whose model's firmware to look up
  --tag TEXT                  Firmware tag
  --json                      Print one JSON object instead of the text line
  --firmware-server TEXT      The firmware server to ask instead of the maker's
  --firmware-server-ca TEXT   PEM file of the certificate authorities to trust
  -u,--username TEXT=admin    Username to access device page
  -p,--password TEXT=pulso    Password to access device page
  --password-stdin            Read the password from standard input
""",
}


def answer(scenario, args):
    """(stdout, stderr, status) for one call."""
    for reply in scenario.get('replies', []):
        if all(arg in args for arg in reply['when']):
            return reply.get('stdout', ''), reply.get('stderr', ''), reply.get('rc', 0)
    if args == ['--version']:
        return scenario.get('version', '1.4.0') + '\n', '', 0
    if len(args) in (2, 3) and args[-1] == '--help':
        kind = scenario.get('help', 'current')
        helps = LEGACY_HELP if kind == 'legacy' else dict(CURRENT_HELP)
        if kind == 'before-firmware-per-model':
            del helps['firmware fetch'], helps['firmware latest']
        # Like the real command line, an unknown command's help is the program's.
        text = helps.get(' '.join(args[:-1]), LEGACY_TOP_HELP)
        left_out = {'before-password-stdin': ('--password-stdin',),
                    'before-tftp-options': ('--tftp-blksize', '--tftp-windowsize'),
                    'before-rollout': ('--canary', '--max-failures'),
                    'before-firmware-per-model': ('--firmware-', '--latest', '--force', '--dry-run')}.get(kind, ())
        text = ''.join(line for line in text.splitlines(True) if not any(option in line for option in left_out))
        return text, '', 0
    return '', 'fake vxtools: no reply for %s\n' % ' '.join(args), 2


def main():
    scenario_path, args = sys.argv[1], sys.argv[2:]
    with open(scenario_path) as scenario_file:
        scenario = json.load(scenario_file)
    with open(os.path.join(os.path.dirname(scenario_path), 'calls.jsonl'), 'a') as log:
        log.write(json.dumps(args) + '\n')
    if '--password-stdin' in args:
        # As vxtools does: the first line; without the option, never read.
        with open(os.path.join(os.path.dirname(scenario_path), 'inputs.jsonl'), 'a') as log:
            log.write(json.dumps(sys.stdin.readline()) + '\n')
    stdout, stderr, status = answer(scenario, args)
    sys.stdout.write(stdout)
    sys.stderr.write(stderr)
    sys.exit(status)


if __name__ == '__main__':
    main()
