#!/usr/bin/env python3
"""Prints the programs that bash scripts run, one "SCRIPT<TAB>PROGRAM" a
line, for tools/check-deps.sh.

The scripts are read the way bash reads them, far enough to tell the words it
runs as commands from all the rest: quotes, command and process
substitutions, here-documents, arithmetic, [[ ]], case patterns, for lists,
assignments and redirections. What another interpreter reads (a quoted
here-document, the program of `python3 -c`, `jq` or `awk`) is text, never
commands; what bash itself reads again is followed: `bash -c`/`sh -c`
code, `trap` and `eval` code, here-documents fed to a shell, and the
substitutions inside unquoted here-documents. A program that runs another
one (exec, env, xargs, `ip netns exec`, unshare, ... and the scripts' own
functions that run "$@") is looked through to the program it runs.

Left out: builtins and keywords of the shell (where the shell itself would
run them), the scripts' own functions, words that the script only knows at
run time ("$tool"), and paths other than those of the system's program
folders (the project's own scripts and programs). The answer depends on
nothing but the scripts' text and the builtin list given.

  script_commands.py [--builtins "WORD..."] SCRIPT...
"""
import argparse
import re
import sys
from dataclasses import dataclass, field

SYSTEM_FOLDERS = ("/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/")
SHELLS = ("bash", "sh", "dash")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=")
PROGRAM_NAME = re.compile(r"[A-Za-z][A-Za-z0-9._+-]*")
MAYBE_EMPTY_PREFIX = re.compile(r"\"\$\{[A-Za-z_][A-Za-z0-9_]*\[@\]\}\"")
# Longest first, so that "&&" is never read as two "&".
OPERATORS = ("<<<", "<<-", "&>>", ";;&", "<<", ">>", "<&", ">&", "<>", ">|", "&>", "&&", "||", ";;", ";&",
             "|&", ";", "&", "|", "(", ")", "<", ">")
REDIRECTIONS = {"<<<", "<<-", "&>>", "<<", ">>", "<&", ">&", "<>", ">|", "&>", "<", ">"}
SEPARATORS = {";", "&", "&&", "||", "|", "|&", "\n"}
CASE_ITEM_ENDS = {";;", ";&", ";;&"}
METACHARACTERS = " \t\n;&|()<>"
# Reserved words after which another command word may follow at once.
COMMAND_STARTS = {"if", "then", "else", "elif", "do", "while", "until", "{", "!", "time"}
COMPOUND_ENDS = {"fi", "done", "}", "esac"}


@dataclass
class Word:
    raw: str    # as written
    text: str   # quotes removed, expansions left as written
    literal: bool  # nothing in it is expanded


@dataclass
class Command:
    words: list
    order: int  # its place among the commands read


@dataclass
class Scan:
    """What the scripts hold: every simple command and every function."""
    commands: list = field(default_factory=list)
    functions: dict = field(default_factory=dict)  # name -> its commands


class Reader:
    """Shell source as tokens: Word, an operator string, "\n", ("arith",) or None at the end."""

    def __init__(self, text, scan, owner=None):
        self.text = text
        self.pos = 0
        self.scan = scan
        self.owner = owner  # the function whose body the text is part of
        self.braces = []    # per open "{": the function it is the body of, or None
        self.heredocs = []  # (delimiter, quoted, strip_tabs, the command's words)

    def current_owner(self):
        return next((f for f in reversed(self.braces) if f), self.owner)

    def peek(self, n=1):
        return self.text[self.pos:self.pos + n]

    def at_end(self):
        return self.pos >= len(self.text)

    def skip_blanks(self):
        while not self.at_end():
            if self.peek() in " \t":
                self.pos += 1
            elif self.peek(2) == "\\\n":
                self.pos += 2
            else:
                return

    def token(self, arithmetic=False):
        self.skip_blanks()
        if self.at_end():
            return None
        if self.peek() == "#":
            while not self.at_end() and self.peek() != "\n":
                self.pos += 1
            return self.token(arithmetic)
        if self.peek() == "\n":
            self.pos += 1
            self.read_heredocs()
            return "\n"
        if arithmetic and self.peek(2) == "((":
            self.pos += 2
            self.skip_arithmetic()
            return ("arith",)
        if self.peek(2) in ("<(", ">("):
            self.pos += 2
            self.parse_nested()
            return Word(raw="<(...)", text="<(...)", literal=False)
        for operator in OPERATORS:
            if self.text.startswith(operator, self.pos):
                self.pos += len(operator)
                return operator
        word = self.word()
        # "2>file": the digits name the redirected descriptor.
        if word.raw.isdigit() and self.peek() in ("<", ">"):
            return self.token()
        return word

    def word(self):
        start, text, literal = self.pos, [], True
        while not self.at_end():
            c = self.peek()
            if c == "(" and ASSIGNMENT.fullmatch("".join(text)) and literal:
                # name=(...): an array's words, which may hold substitutions.
                self.pos += 1
                self.array_words()
                literal = False
                continue
            if c in METACHARACTERS:
                break
            if c == "\\":
                if self.peek(2) == "\\\n":
                    self.pos += 2
                    continue
                text.append(self.text[self.pos + 1:self.pos + 2])
                self.pos += 2
            elif c == "'":
                end = self.text.find("'", self.pos + 1)
                end = len(self.text) if end < 0 else end
                text.append(self.text[self.pos + 1:end])
                self.pos = end + 1
            elif self.peek(2) == "$'":
                self.pos += 2
                begin = self.pos
                while not self.at_end() and self.peek() != "'":
                    self.pos += 2 if self.peek() == "\\" else 1
                text.append(self.text[begin:self.pos])
                self.pos += 1
            elif c == '"':
                self.pos += 1
                part, plain = self.double_quoted()
                text.append(part)
                literal = literal and plain
            elif c in "$`":
                part, expanded = self.expansion_text()
                text.append(part)
                literal = literal and not expanded
            else:
                text.append(c)
                self.pos += 1
        raw = self.text[start:self.pos]
        return Word(raw=raw, text="".join(text), literal=literal)

    def array_words(self):
        while True:
            token = self.token()
            if token is None or token == ")":
                return

    def double_quoted(self):
        """After an opening '"': returns (the text, True when nothing in it is expanded)."""
        text, plain = [], True
        while not self.at_end() and self.peek() != '"':
            c = self.peek()
            if c == "\\" and self.peek(2)[1:] in ("$", "`", '"', "\\", "\n"):
                text.append("" if self.peek(2)[1:] == "\n" else self.peek(2)[1:])
                self.pos += 2
            elif c in "$`":
                part, expanded = self.expansion_text()
                text.append(part)
                plain = plain and not expanded
            else:
                text.append(c)
                self.pos += 1
        self.pos += 1
        return "".join(text), plain

    def expansion_text(self):
        """At '$' or '`': (the expansion as written, True when it expands something)."""
        begin = self.pos
        expanded = self.expansion()
        return self.text[begin:self.pos], expanded

    def expansion(self):
        """At '$' or '`': reads one expansion, following the commands in it.
        False for a '$' that expands nothing."""
        if self.peek() == "`":
            self.pos += 1
            code = []
            while not self.at_end() and self.peek() != "`":
                if self.peek() == "\\" and self.peek(2)[1:] in ("`", "\\", "$"):
                    self.pos += 1
                code.append(self.peek())
                self.pos += 1
            self.pos += 1
            parse_code("".join(code), self.scan, self.current_owner())
            return True
        if self.peek(3) == "$((":
            self.pos += 3
            self.skip_arithmetic()
            return True
        if self.peek(2) == "$(":
            self.pos += 2
            self.parse_nested()
            return True
        if self.peek(2) == "${":
            self.pos += 2
            self.skip_parameter()
            return True
        follower = self.peek(2)[1:]
        self.pos += 1
        if follower and (follower in "@*#?$!-" or follower.isdigit()):
            self.pos += 1
            return True
        name = NAME.match(self.text, self.pos)
        if name:
            self.pos = name.end()
            return True
        return False

    def skip_arithmetic(self):
        """After "((": up to the matching "))", following substitutions."""
        depth = 2
        while not self.at_end() and depth:
            c = self.peek()
            if c == "`" or self.peek(2) in ("$(", "${"):
                self.expansion()
            else:
                depth += {"(": 1, ")": -1}.get(c, 0)
                self.pos += 1

    def skip_parameter(self):
        """After "${": up to the matching "}"."""
        depth = 1
        while not self.at_end() and depth:
            c = self.peek()
            if c == "\\":
                self.pos += 2
            elif c == "'":
                end = self.text.find("'", self.pos + 1)
                self.pos = len(self.text) if end < 0 else end + 1
            elif c == '"':
                self.pos += 1
                self.double_quoted()
            elif c in "$`":
                self.expansion()
            else:
                depth += {"{": 1, "}": -1}.get(c, 0)
                self.pos += 1

    def parse_nested(self):
        """After "$(" or "<(": the commands up to the matching ")"."""
        Parser(self).parse(closer=True)

    def read_heredocs(self):
        pending, self.heredocs = self.heredocs, []
        for delimiter, quoted, strip_tabs, words in pending:
            lines = []
            while not self.at_end():
                end = self.text.find("\n", self.pos)
                end = len(self.text) if end < 0 else end
                line = self.text[self.pos:end]
                self.pos = end + 1
                if (line.lstrip("\t") if strip_tabs else line) == delimiter:
                    break
                lines.append(line.lstrip("\t") if strip_tabs else line)
            body = "\n".join(lines) + "\n"
            if reads_commands_from_input(words):
                parse_code(body, self.scan, self.current_owner())
            elif not quoted:
                # Only the substitutions of an unquoted body run; its quotes are text.
                inner = Reader(body, self.scan, self.current_owner())
                while not inner.at_end():
                    if inner.peek() == "\\":
                        inner.pos += 2
                    elif inner.peek() in "$`":
                        inner.expansion()
                    else:
                        inner.pos += 1


def reads_commands_from_input(words):
    """True for a shell started without code or script: it reads its standard input."""
    for index, word in enumerate(words):
        if word.literal and word.text.rsplit("/", 1)[-1] in SHELLS:
            operands = [w for w in words[index + 1:] if not w.text.startswith(("-", "+"))]
            flags = "".join(w.text for w in words[index + 1:] if re.fullmatch(r"-[a-z]+", w.text))
            return "c" not in flags and not operands
    return False


class Parser:
    """Reads commands from a Reader, noting each simple command's words."""

    def __init__(self, reader):
        self.r = reader

    def parse(self, closer=False):
        r = self.r
        mode = "command"
        cases = 0          # open case statements whose patterns may follow
        subshells = 0
        words = None       # the simple command being read
        pending_function = None
        braces = r.braces

        def finish():
            nonlocal words
            if words:
                owner = r.current_owner()
                command = Command(words=words, order=len(r.scan.commands))
                r.scan.commands.append(command)
                if owner:
                    r.scan.functions.setdefault(owner, []).append(command)
            words = None

        while True:
            token = r.token(arithmetic=mode in ("command", "for_list"))
            if token is None:
                finish()
                return
            if mode == "pattern":
                if token == ")":
                    mode = "command"
                elif isinstance(token, Word) and token.text == "esac":
                    cases -= 1
                    mode = "after"
                continue
            if mode == "test":  # inside [[ ]]
                if isinstance(token, Word) and token.text == "]]":
                    mode = "after"
                continue
            if mode == "case_subject":
                if isinstance(token, Word) and token.text == "in":
                    cases += 1
                    mode = "pattern"
                continue
            if mode == "for_list":
                if token in (";", "\n"):
                    mode = "command"
                elif token == ("arith",):
                    mode = "after"
                continue
            if token == ("arith",):
                mode = "after"
                continue
            if isinstance(token, str) and token in REDIRECTIONS:
                target = r.token()
                if token in ("<<", "<<-") and isinstance(target, Word):
                    if words is None:
                        words = []
                    quoted = target.raw != target.text or "\\" in target.raw
                    r.heredocs.append((target.text, quoted, token == "<<-", words))
                continue
            if isinstance(token, str) and (token in SEPARATORS or token in CASE_ITEM_ENDS):
                finish()
                mode = "pattern" if token in CASE_ITEM_ENDS and cases else "command"
                continue
            if token == "(":
                if mode == "args" and len(words) == 1:
                    # name() ...: a function definition, its body next.
                    pending_function = words[0].text
                    r.scan.functions.setdefault(pending_function, [])
                    words = None
                    r.token()  # ")"
                    mode = "command"
                else:
                    subshells += 1
                    mode = "command"
                continue
            if token == ")":
                finish()
                if subshells:
                    subshells -= 1
                    mode = "after"
                    continue
                if closer:
                    return
                continue
            # A word.
            if mode == "args":
                words.append(token)
                continue
            if mode == "function_name":
                pending_function = token.text
                r.scan.functions.setdefault(pending_function, [])
                mode = "command"
                continue
            if mode == "after":
                if token.text == "}" and braces:
                    braces.pop()
                elif token.text == "esac" and cases:
                    cases -= 1
                continue
            # mode == "command"
            if token.literal and token.text in COMMAND_STARTS:
                if token.text == "{":
                    braces.append(pending_function)
                    pending_function = None
                continue
            if token.literal and token.text in COMPOUND_ENDS:
                if token.text == "}" and braces:
                    braces.pop()
                elif token.text == "esac" and cases:
                    cases -= 1
                mode = "after"
                continue
            if token.literal and token.text == "case":
                mode = "case_subject"
                continue
            if token.literal and token.text in ("for", "select"):
                mode = "for_list"
                continue
            if token.literal and token.text == "function":
                mode = "function_name"
                continue
            if token.literal and token.text == "[[":
                mode = "test"
                continue
            if ASSIGNMENT.match(token.raw):
                continue
            if words is None:
                words = []
            words.append(token)
            mode = "args"


def parse_code(text, scan, owner=None):
    reader = Reader(text, scan, owner)
    Parser(reader).parse()


# Programs that run the program named by one of their arguments: the options
# of each that take a value, single letters (as "-x VALUE" or "-xVALUE") and
# long names (as "--name VALUE" or "--name=VALUE").
@dataclass
class Runner:
    short_values: str = ""
    long_values: tuple = ()
    operands: int = 0        # words between the options and the program
    assignments: bool = False  # NAME=VALUE words before the program


RUNNERS = {
    "exec": Runner(short_values="a"),
    "command": Runner(),
    "env": Runner(short_values="uCS", long_values=("--unset", "--chdir", "--split-string"), assignments=True),
    "nice": Runner(short_values="n", long_values=("--adjustment",)),
    "nohup": Runner(),
    "setsid": Runner(),
    "sudo": Runner(short_values="ugpUhCDRrTt", long_values=("--user", "--group", "--prompt", "--host")),
    "timeout": Runner(short_values="sk", long_values=("--signal", "--kill-after"), operands=1),
    "time": Runner(short_values="fo", long_values=("--format", "--output")),
    "xargs": Runner(short_values="adEILnPs",
                    long_values=("--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                                 "--max-lines")),
    "unshare": Runner(short_values="SGRw",
                      long_values=("--propagation", "--setgroups", "--map-user", "--map-group", "--root", "--wd",
                                   "--map-users", "--map-groups")),
    "dbus-run-session": Runner(long_values=("--config-file", "--dbus-daemon")),
}
# The runner that is the shell's own: what it runs may be a builtin. (exec
# replaces the shell by a program, which may not be a builtin.)
SHELL_RUNNERS = {"command"}
HYPERFINE_VALUES = ("-w", "--warmup", "-m", "--min-runs", "-M", "--max-runs", "-r", "--runs", "-p", "--prepare",
                    "-c", "--cleanup", "-s", "--style", "-S", "--shell", "-n", "--command-name", "-u",
                    "--time-unit", "--export-json", "--export-csv", "--export-markdown", "--export-asciidoc",
                    "--export-orgmode", "--output", "--sort", "--setup", "-D", "--parameter-step-size")


def skip_options(words, i, runner):
    """The index of the first word after RUNNER's options and operands, starting at i."""
    while i < len(words):
        text = words[i].text
        if text == "--":
            i += 1
            break
        if text.startswith("--"):
            i += 2 if "=" not in text and text in runner.long_values else 1
        elif text.startswith("-") and len(text) > 1:
            cluster = text[1:]
            takes = next((k for k, c in enumerate(cluster) if c in runner.short_values), None)
            i += 2 if takes is not None and takes == len(cluster) - 1 else 1
        elif text == "-" or (runner.assignments and ASSIGNMENT.match(words[i].raw)):
            i += 1
        else:
            break
    return i + runner.operands


@dataclass
class Run:
    name: str
    external: bool  # started by another program, not by the shell (no builtins, no functions)


class Resolver:
    """Follows each command through the runners to the programs it starts."""

    def __init__(self, scans):
        # Functions that run their arguments: name -> (the arguments they take
        # first, whether they run the rest through an external runner).
        self.runner_functions = {}
        changed = True
        while changed:
            changed = False
            for scan in scans:
                for name, body in scan.functions.items():
                    if name not in self.runner_functions and self.runs_arguments(name, body):
                        changed = True

    def runs_arguments(self, name, body):
        shifts = 0
        for command in sorted(body, key=lambda c: c.order):
            runs_arguments = []
            self.resolve(command.words, [], runs_arguments)
            if runs_arguments:
                self.runner_functions[name] = (shifts, runs_arguments[0])
                return True
            words = command.words
            if words[0].text == "shift":
                shifts += int(words[1].text) if len(words) > 1 and words[1].text.isdigit() else 1
        return False

    def resolve(self, words, runs, runs_arguments, external=False):
        """Appends to RUNS what WORDS start; to RUNS_ARGUMENTS whether "$@" is started (its externality)."""
        i = 0
        while i < len(words):
            word = words[i]
            if not word.literal:
                if word.raw in ('"$@"', "$@", '"${@}"'):
                    runs_arguments.append(external)
                    return
                if MAYBE_EMPTY_PREFIX.fullmatch(word.raw):
                    # "${sudo[@]}" CMD: a runner when the array holds one, else nothing.
                    i, external = i + 1, True
                    continue
                return
            name = word.text
            if "/" in name:
                if not name.startswith(SYSTEM_FOLDERS):
                    return
                name = name.rsplit("/", 1)[1]
                external = True
            runs.append(Run(name, external))
            rest = i + 1
            if name in RUNNERS and not (name == "command" and rest < len(words)
                                        and words[rest].text.startswith(("-v", "-V"))):
                i = skip_options(words, rest, RUNNERS[name])
                external = external or name not in SHELL_RUNNERS
            elif name == "ip" and [w.text for w in words[rest:rest + 2]] == ["netns", "exec"]:
                i, external = rest + 3, True
            elif name == "ip" and [w.text for w in words[rest:rest + 3]] == ["-all", "netns", "exec"]:
                i, external = rest + 3, True
            elif name == "find":
                for k in range(rest, len(words)):
                    if words[k].text in ("-exec", "-execdir", "-ok", "-okdir"):
                        self.resolve(words[k + 1:], runs, runs_arguments, external=True)
                return
            elif name in SHELLS:
                self.shell_code(words[rest:], runs)
                return
            elif name == "hyperfine":
                k = rest
                while k < len(words):
                    if words[k].text in HYPERFINE_VALUES:
                        k += 2
                    elif words[k].text.startswith("-"):
                        k += 1
                    else:
                        self.code(words[k].text, runs)
                        k += 1
                return
            elif name == "trap" and not external:
                operands = [w for w in words[rest:] if w.text not in ("-l", "-p", "--")]
                if operands and operands[0].text != "-":
                    self.code(operands[0].text, runs)
                return
            elif name == "eval" and not external:
                self.code(" ".join(w.text for w in words[rest:]), runs)
                return
            elif name in self.runner_functions and not external:
                taken, through_external = self.runner_functions[name]
                i, external = rest + taken, through_external
            else:
                return

    def shell_code(self, words, runs):
        """The code of `bash [OPTIONS] -c CODE ...`."""
        code_given, k = False, 0
        while k < len(words):
            text = words[k].text
            if text in ("--rcfile", "--init-file"):
                k += 2
            elif text == "--":
                k += 1
                break
            elif len(text) > 1 and text[0] in "-+" and text[1] != "-":
                code_given = code_given or "c" in text
                k += 1 + text.count("o") + text.count("O")
            elif text.startswith("--"):
                k += 1
            else:
                break
        if code_given and k < len(words):
            self.code(words[k].text, runs)

    def code(self, text, runs):
        inner = Scan()
        parse_code(text, inner)
        for command in inner.commands:
            self.resolve(command.words, runs, [])


def programs(scripts, builtins):
    """(script, program) for each program a script starts."""
    scans = {}
    for script in scripts:
        with open(script, encoding="utf-8", errors="replace") as f:
            scans[script] = Scan()
            parse_code(f.read(), scans[script])
    resolver = Resolver(scans.values())
    # A script may call the functions of those it sources: any script's count.
    functions = {name for scan in scans.values() for name in scan.functions}
    found = set()
    for script, scan in scans.items():
        for command in scan.commands:
            runs = []
            resolver.resolve(command.words, runs, [])
            for run in runs:
                if run.name in functions or (not run.external and run.name in builtins):
                    continue
                if PROGRAM_NAME.fullmatch(run.name):
                    found.add((script, run.name))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--builtins", default="", help="the shell's builtins and keywords, blank-separated")
    parser.add_argument("scripts", nargs="+")
    args = parser.parse_args()
    for script, program in programs(args.scripts, set(args.builtins.split())):
        print(f"{script}\t{program}")


if __name__ == "__main__":
    sys.exit(main())
