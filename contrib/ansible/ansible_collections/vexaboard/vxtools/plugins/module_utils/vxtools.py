# -*- coding: utf-8 -*-
"""Runs vxtools on the managed host and turns its JSON output into results.

The parsing functions are pure (text in, Python values out) and raise
VxtoolsOutputError for anything that is not what vxtools promises, so that a
broken or old vxtools ends in a message a person can act on, never in a
traceback.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re

from ansible.module_utils.common.text.converters import to_native


# The options each module needs from vxtools. A vxtools whose `COMMAND --help`
# does not offer all of them is too old for the module: the options are what
# matters, whatever version number the program reports.
REQUIRED_OPTIONS = {
    'discovery': ('--json', '--timeout', '--interface', '--all-interfaces'),
    'identify': ('--json',),
    'flash': ('--json', '--jobs', '--verify', '--verify-timeout',
              '--expect-version', '--skip-if-version'),
}

# What each command must offer, in words for the failure message.
REQUIRED_FEATURES = {
    'discovery': 'JSON output and the discovery scope options',
    'identify': 'the identify command with JSON output',
    'flash': 'fleet flashing with JSON output',
}

# A task that gives a password also needs this option of identify and flash:
# the password goes to vxtools on its standard input, never on its command
# line, where every user of the managed host could read it in the process
# list. A vxtools without it is too old; there is no falling back to -p.
PASSWORD_OPTION = '--password-stdin'
PASSWORD_FEATURE = 'the password read from standard input (%s)' % PASSWORD_OPTION

# Exit statuses of vxtools.
STATUS_OK = 0
STATUS_WORK_FAILED = 1
STATUS_USAGE = 2
STATUS_INTERRUPTED = 130

# The members of one controller's entry in the fleet summary.
RESULT_FIELDS = ('ip_address', 'success', 'skipped', 'message',
                 'sw_version_before', 'sw_version_after', 'duration_s')
# The members a run that chose the firmware by each controller's model adds.
FIRMWARE_FIELDS = ('fw_tag', 'firmware', 'firmware_version')

# How much of a malformed output a failure message quotes.
QUOTE_LIMIT = 200


def vxtools_argument_spec():
    """The options every module of the collection has."""
    return dict(vxtools_path=dict(type='str', default='vxtools'))


def login_argument_spec():
    """The options of the modules that log in to controllers."""
    return dict(username=dict(type='str'), password=dict(type='str', no_log=True))


class VxtoolsOutputError(Exception):
    """vxtools printed something other than the JSON it promises."""


class ControllerNotIdentified(Exception):
    """vxtools could not identify a controller; the message is its reason."""


def _quote(text):
    text = text.strip()
    if len(text) > QUOTE_LIMIT:
        text = text[:QUOTE_LIMIT] + '...'
    return repr(text)


def parse_json_document(text, what):
    """Parses the single JSON document `what` (e.g. "discovery --json") printed."""
    if not text.strip():
        raise VxtoolsOutputError('vxtools %s printed nothing' % what)
    try:
        return json.loads(text)
    except (ValueError, RecursionError) as error:  # RecursionError: nested too deep
        raise VxtoolsOutputError('vxtools %s printed output that is not JSON (%s): %s'
                                 % (what, error, _quote(text)))


def _json_kind(value):
    """A JSON value's kind, in words: "an object", "a number", ..."""
    if isinstance(value, bool):
        return 'true or false'
    kinds = ((dict, 'an object'), (list, 'an array'), (str, 'a string'), ((int, float), 'a number'))
    return next((kind for types, kind in kinds if isinstance(value, types)), 'null')


def _check_record(record, what, position=None):
    where = '' if position is None else ' (entry %d)' % (position + 1)
    if not isinstance(record, dict):
        raise VxtoolsOutputError('vxtools %s printed %s where a controller record belongs%s'
                                 % (what, _json_kind(record), where))
    address = record.get('ip_address')
    if not isinstance(address, str) or not address:
        raise VxtoolsOutputError('vxtools %s printed a controller record without "ip_address"%s: %s'
                                 % (what, where, _quote(json.dumps(record))))
    return record


def parse_discovery(text):
    """The controller records of `vxtools discovery --json`: a JSON array."""
    what = 'discovery --json'
    records = parse_json_document(text, what)
    if not isinstance(records, list):
        raise VxtoolsOutputError('vxtools %s printed %s instead of a list of controllers'
                                 % (what, _json_kind(records)))
    return [_check_record(record, what, position) for position, record in enumerate(records)]


def parse_identify(text):
    """The controller record of `vxtools identify --json`: one JSON object."""
    return _check_record(parse_json_document(text, 'identify --json'), 'identify --json')


def parse_json_lines(text, what):
    """The events of a JSON Lines output, each an object with an "event"."""
    events = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            event = json.loads(line)
        except (ValueError, RecursionError) as error:
            raise VxtoolsOutputError('vxtools %s printed a line that is not JSON (line %d, %s): %s'
                                     % (what, number, error, _quote(line)))
        if not isinstance(event, dict) or not isinstance(event.get('event'), str):
            raise VxtoolsOutputError('vxtools %s printed a line that is not an event (line %d): %s'
                                     % (what, number, _quote(line)))
        events.append(event)
    return events


def _check_result(entry, position):
    entry = _check_record(entry, 'flash --json', position)
    if not isinstance(entry.get('success'), bool):
        raise VxtoolsOutputError('vxtools flash --json printed a result without "success" for %s'
                                 % entry['ip_address'])
    result = dict((field, entry.get(field)) for field in RESULT_FIELDS)
    result.update((field, entry[field]) for field in FIRMWARE_FIELDS if field in entry)
    result['skipped'] = bool(result['skipped'])
    return result


def flash_results(events, addresses):
    """One result per controller from the events of `vxtools flash --json`.

    The last "summary" event holds them. A run with one controller that printed
    only the single flash's "result" event still yields its one result.
    Returns None when the output has neither (a failure without a result).
    """
    summaries = [event for event in events if event['event'] == 'summary']
    if summaries:
        entries = summaries[-1].get('results')
        if not isinstance(entries, list):
            raise VxtoolsOutputError('vxtools flash --json printed a summary without a list of "results"')
        return [_check_result(entry, position) for position, entry in enumerate(entries)]
    results = [event for event in events if event['event'] == 'result']
    if not results:
        return None
    if len(addresses) != 1 or len(results) != 1:
        raise VxtoolsOutputError('vxtools flash --json printed results for %d controllers but no summary'
                                 % len(results))
    result = dict(results[-1])
    result.setdefault('ip_address', addresses[0])
    result['skipped'] = False
    return [_check_result(result, 0)]


def failure_summary(results):
    """"2 of 5 controllers failed: 10.0.0.5: Timed out; ..." for the failed ones."""
    failed = [result for result in results if not result['success']]
    reasons = '; '.join('%s: %s' % (result['ip_address'], result['message'] or 'failed')
                        for result in failed)
    return '%d of %d controllers failed: %s' % (len(failed), len(results), reasons)


def last_messages(events, count=3):
    """The texts of the last "message" events, for a failure without a result."""
    texts = [event.get('text') for event in events if event['event'] == 'message']
    return [text for text in texts if isinstance(text, str)][-count:]


def missing_options(help_text, options):
    """The options of `options` that a `--help` text does not mention."""
    return [option for option in options
            if not re.search(r'(?<![\w-])' + re.escape(option) + r'(?![\w-])', help_text)]


class Vxtools:
    """vxtools on the managed host, run through the module (never a shell)."""

    def __init__(self, module):
        self.module = module
        self.path = self._locate(module.params['vxtools_path'])

    def _locate(self, name):
        if os.sep in name:
            if os.path.isfile(name) and os.access(name, os.X_OK):
                return name
            self.module.fail_json(msg='vxtools not found: %s is not an executable file' % name)
        path = self.module.get_bin_path(name)
        if path is None:
            self.module.fail_json(msg='vxtools not found: no program named %s on the PATH of the managed host; '
                                      'install VXTools or set vxtools_path' % name)
        return path

    def run(self, args, data=None):
        """Runs vxtools with `args`, each one argument as given: no shell, no
        expansion of "~" or "$" in addresses or names. `data`, when given, is
        its standard input (a line end is added). The C locale keeps numbers
        in its JSON written with a decimal point."""
        return self.module.run_command([self.path] + list(args), data=data, expand_user_and_vars=False,
                                       errors='replace', environ_update={'LC_ALL': 'C.UTF-8'})

    def version(self):
        rc, out, dummy = self.run(['--version'])
        return out.strip() if rc == STATUS_OK and out.strip() else 'unknown'

    def require(self, command, password=False, extra=None):
        """Fails the module unless `vxtools COMMAND --help` offers what it
        needs; with `password`, also the password read from standard input;
        `extra` maps more options the task uses to the feature each belongs
        to, in words."""
        wanted = {PASSWORD_OPTION: PASSWORD_FEATURE} if password else {}
        wanted.update(extra or {})
        options = REQUIRED_OPTIONS[command] + tuple(wanted)
        rc, out, err = self.run([command, '--help'])
        missing = list(options) if rc != STATUS_OK else missing_options(out, options)
        if missing:
            features = [REQUIRED_FEATURES[command]] if set(missing) - set(wanted) else []
            for option in missing:
                if option in wanted and wanted[option] not in features:
                    features.append(wanted[option])
            self.module.fail_json(
                msg='vxtools %s at %s is too old for this module: "vxtools %s --help" does not offer %s. '
                    'Install a VXTools with %s.'
                    % (self.version(), self.path, command, ', '.join(missing), ' and '.join(features)),
                rc=rc, stderr=err)

    def fail(self, what, rc, err, **extra):
        """Fails the module with vxtools' own one-line reason."""
        reason = to_native(err).strip() or 'no reason given'
        kinds = {STATUS_USAGE: 'refused the request', STATUS_INTERRUPTED: 'was interrupted'}
        self.module.fail_json(msg='vxtools %s %s (status %d): %s' % (what, kinds.get(rc, 'failed'), rc, reason),
                              rc=rc, stderr=err, **extra)


def password_problem(password):
    """Why vxtools could not take `password` on its standard input, or None.

    It reads the first line only, so a password with a line break would reach
    the controller cut short; an empty one it refuses. The reason never quotes
    the password."""
    if password is None:
        return None
    if not password:
        return 'password is empty; leave it out to use the factory login'
    if '\n' in password or '\r' in password:
        return 'password holds a line break; vxtools reads one line of it'
    return None


def login(params):
    """(arguments, standard input) for the login of `params`: -u and
    --password-stdin only when given, otherwise vxtools uses the controllers'
    factory login. The password itself is never an argument."""
    args = []
    if params.get('username') is not None:
        args += ['-u', params['username']]
    if params.get('password') is None:
        return args, None
    return args + [PASSWORD_OPTION], params['password']


def check_login(module):
    """Fails the module for a password vxtools cannot take."""
    problem = password_problem(module.params.get('password'))
    if problem:
        module.fail_json(msg=problem)


def parse_or_fail(module, details, parse, *args):
    """parse(*args), or the module fails with what is wrong with vxtools'
    output (and `details`, a dict of more failure members).

    The failure is reported outside the except block, so that Ansible shows
    the message and no traceback, even at -vvv."""
    try:
        return parse(*args)
    except VxtoolsOutputError as error:
        problem = str(error)
    module.fail_json(msg=problem, **details)


def check_address(module, address):
    """An address is handed to vxtools as the value of -i: never as an option."""
    if not address or address.startswith('-'):
        module.fail_json(msg='%r is not a controller address or host name' % address)
    return address


def identify(vxtools, address, params):
    """The record of `vxtools identify --json` for one controller.

    Raises ControllerNotIdentified with vxtools' reason when the controller
    could not be identified, VxtoolsOutputError when vxtools printed no valid
    record; fails the module for any other status (a refused request)."""
    args, password = login(params)
    rc, out, err = vxtools.run(['identify', '-i', address, '--json'] + args, data=password)
    if rc == STATUS_WORK_FAILED:
        # "Not identified: Timed out" -> "Timed out": the caller says which controller
        reason = re.sub(r'^not identified:\s*', '', to_native(err).strip(), flags=re.IGNORECASE)
        raise ControllerNotIdentified(reason or 'no reason given')
    if rc != STATUS_OK:
        vxtools.fail('identify %s' % address, rc, err)
    return parse_identify(out)
