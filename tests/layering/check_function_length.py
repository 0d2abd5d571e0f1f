#!/usr/bin/python3
"""No function in the project's .cpp, .h and .c files is longer than
LIMIT lines, so that each reads as a few named steps.  Tests (any tests/
folder) and build folders are left out.

How it counts: a function's length is the number of lines strictly between
the line of its body's opening brace and the line of its closing brace
(blank and comment lines included), so `int f() { return 1; }` is 0 lines
and a body whose braces stand on lines 10 and 30 is 19.  Comments, string
and character literals (raw strings too) and preprocessor lines are blanked
first, so a brace inside them is not a brace.  A brace at file, namespace
or class level opens a function body when what comes before it (back to
the last `;`, `{` or `}` at that level) holds a parameter list and is not
an initialisation (`x = {...}`, `T x{...}`); braces of a constructor's
member initialisers (`: a_{x}`) belong to the header.  Every brace inside a
body, a lambda's or a local class's too, counts toward the enclosing
function.  A lambda held in a variable at namespace or class level counts as
a function of that name.  A file whose braces do not balance is reported,
since then its functions cannot be told apart.

    check_function_length.py SOURCE_DIR
"""
import os
import re
import sys

LIMIT = 60
EXTENSIONS = (".cpp", ".h", ".c")
CHAR_PREFIXES = {"L", "u", "U", "u8"}
RAW_OPENING = re.compile(r'"([^ ()\\\t\n]{0,16})\(')


def is_build_folder(path, name):
    return name.startswith("build") or os.path.isfile(os.path.join(path, "CMakeCache.txt"))


def sources(root):
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = sorted(
            name for name in subfolders
            if not name.startswith(".") and name != "tests"
            and not is_build_folder(os.path.join(folder, name), name))
        for name in sorted(names):
            if name.endswith(EXTENSIONS):
                yield os.path.join(folder, name)


def blank(text):
    """The text with comments, literals and preprocessor lines replaced by
    spaces (a literal by "" or ''), newlines kept so that line numbers
    stay."""
    out = []
    i = 0
    n = len(text)
    line_start = True

    def skip_to(end):
        out.append(re.sub(r"[^\n]", " ", text[i:end]))
        return end

    while i < n:
        c = text[i]
        if line_start and c == "#":
            end = i
            while end < n and text[end] != "\n":
                if text.startswith("/*", end):
                    close = text.find("*/", end + 2)
                    end = n if close < 0 else close + 2
                    continue
                if text[end] == "\\" and end + 1 < n and text[end + 1] == "\n":
                    end += 2
                    continue
                end += 1
            i = skip_to(end)
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t\r\f\v":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = skip_to(n if end < 0 else end)
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = skip_to(n if end < 0 else end + 2)
        elif c == '"' or c == "'":
            word = re.search(r"[A-Za-z0-9_]*$", text[max(0, i - 16):i]).group(0)
            if c == "'" and word and word[0].isdigit():
                out.append(" ")  # a digit separator, as in 1'000
                i += 1
                continue
            raw = RAW_OPENING.match(text, i)
            if c == '"' and raw and word.endswith("R") and word[:-1] in CHAR_PREFIXES | {""}:
                close = text.find(")" + raw.group(1) + '"', raw.end())
                end = n if close < 0 else close + len(raw.group(1)) + 2
            else:
                end = i + 1
                while end < n and text[end] != c and text[end] != "\n":
                    end += 2 if text[end] == "\\" else 1
                end = min(end + 1, n)
            out.append(c + c + "\n" * text.count("\n", i, end))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def top_level(header):
    """The header with everything inside brackets removed: `f(int a = 1)`
    becomes `f()`."""
    depth = 0
    kept = []
    for c in header:
        if c in "([":
            if depth == 0:
                kept.append(c)
            depth += 1
        elif c in ")]":
            depth -= 1
            if depth == 0:
                kept.append(c)
        elif depth == 0:
            kept.append(c)
    return "".join(kept)


def strip_prefix(header):
    """The header without a leading template parameter list, attributes
    and access labels."""
    header = header.strip()
    while True:
        before = header
        header = re.sub(r"^(public|private|protected)\s*:(?!:)", "", header).strip()
        header = re.sub(r"^\[\[.*?\]\]", "", header).strip()
        if header.startswith("template"):
            rest = header[len("template"):].lstrip()
            if rest.startswith("<"):
                depth = 0
                for index, c in enumerate(rest):
                    depth += c == "<"
                    depth -= c == ">"
                    if depth == 0:
                        header = rest[index + 1:].strip()
                        break
        if header == before:
            return header


OPERATOR_EQUALS = re.compile(r"operator\s*(==|!=|<=|>=|=|<=>)|[=!<>]=")


def classify(header):
    """What a brace at file, namespace or class level opens: "container"
    (namespace, class, extern block), "function", "member-init" (a brace of
    a constructor's member initialiser, part of the header) or "other" (an
    initialiser)."""
    header = strip_prefix(header)
    flat = top_level(header)
    if re.match(r"(inline\s+)?namespace\b", header) or re.match(r'extern\s*""', header):
        return "container"
    if re.match(r"(typedef\s+)?(class|struct|union|enum)\b", header) and "(" not in flat:
        return "container"
    assignment = OPERATOR_EQUALS.sub(" ", flat)
    if "=" in assignment:
        after = assignment.split("=", 1)[1].lstrip()
        return "function" if after.startswith("[") and "(" in after else "other"
    if "(" not in flat:
        return "other"
    params_end = flat.find(")")
    after_params = flat[params_end + 1:]
    if re.match(r"[^:]*(?<!:):(?!:)", after_params) and re.search(r"[\w>]\s*$", flat):
        return "member-init"
    return "function"


def function_name(header):
    header = strip_prefix(header)
    flat = top_level(header)
    if "=" in OPERATOR_EQUALS.sub(" ", flat):
        match = re.search(r"([\w:]+)\s*=", OPERATOR_EQUALS.sub(" ", flat))
        return match.group(1) if match else "lambda"
    match = re.search(r"((?:[\w~]+\s*::\s*)*(?:operator\s*(?:\(\)|[^\s(]+)|[\w~]+))\s*\(", flat)
    return re.sub(r"\s+", "", match.group(1)) if match else flat.split("(")[0].strip()


def functions(text):
    """Each function as (name, first body line, body line count), and a
    problem or None."""
    clean = blank(text)
    found = []
    stack = []  # kinds of the open braces at container level
    header = []
    line = 1
    i = 0
    n = len(clean)
    while i < n:
        c = clean[i]
        if c == "\n":
            line += 1
        if c == "{":
            kind = classify("".join(header))
            if kind == "container":
                stack.append(kind)
                header = []
            else:
                start_line = line
                depth = 0
                while i < n:
                    if clean[i] == "\n":
                        line += 1
                    elif clean[i] == "{":
                        depth += 1
                    elif clean[i] == "}":
                        depth -= 1
                        if depth == 0:
                            break
                    i += 1
                if i >= n:
                    return found, "a brace opened on line %d is never closed" % start_line
                if kind == "function":
                    found.append((function_name("".join(header)), start_line,
                                  max(0, line - start_line - 1)))
                    header = []
                else:
                    header.append("{}")  # a member initialiser or an initialiser
        elif c == "}":
            if not stack:
                return found, "a brace closed on line %d was never opened" % line
            stack.pop()
            header = []
        elif c == ";":
            header = []
        else:
            header.append(c)
        i += 1
    if stack:
        return found, "a namespace or class is still open at the end"
    return found, None


# The reader's own cases: a source and the functions (name, body lines) it
# holds, or the problem it reports.
READING_CASES = [
    ("braces in literals and comments",
     'int f()\n{\n    const char *a = "}{";\n    char b = \'{\';\n'
     '    // }\n    /* { */\n    auto c = R"x(}")x";\n    return 1\'000;\n}\n',
     [("f", 6)], None),
    ("a lambda counts toward its function",
     "void g()\n{\n    auto h = [](int x) {\n        return x;\n    };\n}\n",
     [("g", 3)], None),
    ("members in a class, initialisers and a constructor's list",
     "namespace n {\nclass A {\npublic:\n    A() : a_{1}, b_(2) {}\n"
     "    int get() const noexcept\n    {\n        return a_;\n    }\n"
     "    auto twice() -> int { return 2 * a_; }\n    bool operator()(int) const { return true; }\n"
     "private:\n    int a_{0};\n    int b_ = {0};\n};\n}  // namespace n\n",
     [("A", 0), ("get", 1), ("twice", 0), ("operator()", 0)], None),
    ("initialisers at namespace level are no functions",
     'extern "C" {\nconst int table[] = {1, 2, 3};\nstruct P { int x; } p{1};\n'
     "#define OPEN {\ntemplate <typename T>\nT id(T t)\n{\n    return t;\n}\n}\n",
     [("id", 1)], None),
    ("a lambda held at namespace level",
     "const auto square = [](double x) {\n    return x * x;\n};\n",
     [("square", 1)], None),
    ("a brace that is never closed",
     "void k()\n{\n    if (true) {\n}\n", [], "a brace opened on line 2 is never closed"),
]


def check_reading():
    """The problems of the reader with its own cases."""
    problems = []
    for title, text, expected, expected_problem in READING_CASES:
        found, problem = functions(text)
        got = [(name, length) for name, _, length in found]
        if (problem is None) != (expected_problem is None) or \
                (expected_problem is not None and problem != expected_problem) or \
                (expected_problem is None and got != expected):
            problems.append("the reader is wrong on %s: %r, %r" % (title, got, problem))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_function_length.py SOURCE_DIR")
        return 2
    root = argv[1]
    failures = check_reading()
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as stream:
            found, problem = functions(stream.read())
        shown = os.path.relpath(path, root)
        if problem:
            failures.append("%s: cannot be read as functions: %s" % (shown, problem))
        for name, start, length in found:
            if length > LIMIT:
                failures.append("%s:%d: %s is %d lines long (at most %d)" %
                                (shown, start, name, length, LIMIT))
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("no function is over %d lines" % LIMIT)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
