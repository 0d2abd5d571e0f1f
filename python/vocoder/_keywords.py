"""The package's functions with real signatures over the extension's.

The extension's functions take every argument as an object and check it
themselves; the wrappers made here give them the signature that
inspect.signature() and help() show, and turn a keyword the function does
not have into a TypeError that names it and the keyword probably meant.
"""
import ast
import inspect

from . import _vocoder

# Names other audio libraries give an argument, and the keyword here.  A
# name is only suggested to a function that has its keyword.
ALIASES = {
    "sr": "sample_rate",
    "fs": "sample_rate",
    "rate": "sample_rate",
    "samplerate": "sample_rate",
    "sampling_rate": "sample_rate",
    "framerate": "sample_rate",
    "n_jobs": "threads",
    "num_threads": "threads",
    "workers": "threads",
}


def suggestion(name, keywords):
    """'did you mean X?' (or 'X or Y') for a keyword `name` that is not
    one of `keywords`; empty when nothing is close: an alias first, else
    the programs' rule for a mistyped option."""
    alias = ALIASES.get(name.lower())
    meant = [alias] if alias in keywords else _vocoder._closest_keywords(name, list(keywords))
    return "did you mean " + " or ".join(meant) + "?" if meant else ""


def unknown_keyword(function, name, keywords):
    """The TypeError for keyword `name`, which `function` does not have."""
    text = f"{function}() got an unexpected keyword argument '{name}'"
    hint = suggestion(name, keywords)
    return TypeError(text + "; " + hint if hint else text)


def signature_of(function, method=False):
    """The signature of the extension's `function` made from its list of
    parameters (_vocoder._PARAMETERS: the rows' keywords with their
    defaults, and its own); with `method`, self first."""
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    parameters = [inspect.Parameter("self", kind)] if method else []
    for name, default in _vocoder._PARAMETERS[function]:
        if name == "*":
            kind = inspect.Parameter.KEYWORD_ONLY
            continue
        shown = inspect.Parameter.empty if default is None else ast.literal_eval(default)
        parameters.append(inspect.Parameter(name, kind, default=shown))
    return inspect.Signature(parameters)


def wrapper(target, signature, called, name, qualname):
    """A function with `signature` whose call goes to `target`, the
    extension's function, with the arguments as given (its own defaults
    are the same); `called` names it in messages."""
    parameters = signature.parameters
    keywords = [p for p, info in parameters.items()
                if p != "self" and info.kind in (info.POSITIONAL_OR_KEYWORD, info.KEYWORD_ONLY)]
    positional = [info for info in parameters.values() if info.kind == info.POSITIONAL_OR_KEYWORD]
    required = sum(1 for info in positional if info.default is info.empty)

    def call(*args, **kwargs):
        # The usual call (positional arguments only, as many as the
        # signature takes) goes straight through.
        if not kwargs and required <= len(args) <= len(positional):
            return target(*args)
        for keyword in kwargs:
            if keyword not in parameters or keyword == "self":
                raise unknown_keyword(called, keyword, keywords)
        try:
            bound = signature.bind(*args, **kwargs)
        except TypeError as error:
            raise TypeError(f"{called}() {error}") from None
        return target(*bound.args, **bound.kwargs)

    call.__name__ = name
    call.__qualname__ = qualname
    call.__doc__ = target.__doc__
    call.__module__ = "vocoder"
    call.__signature__ = signature
    return call


def listed(function, target, qualname=None):
    """The wrapper of the extension's `function` (its name in
    _vocoder._PARAMETERS) over `target`, with the signature made from its
    list; `qualname` for a method ("Vocoder.__init__")."""
    method = qualname is not None
    name = qualname.rsplit(".", 1)[-1] if method else function
    called = function if not method or name != "__init__" else qualname.split(".")[0]
    return wrapper(target, signature_of(function, method), called, name, qualname or function)


def front(target, name=None):
    """A decorator: the function it decorates gives only its signature
    (names, defaults) and the call goes to `target`, the extension's
    function, with the arguments as given (its own defaults are the
    same).  `name` names the function in messages (default: its own)."""

    def make(template):
        return wrapper(target, inspect.signature(template), name or template.__name__,
                       template.__name__, template.__qualname__)

    return make
