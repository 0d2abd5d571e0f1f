"""The package's functions with real signatures over the extension's.

The extension's functions take every argument as an object and check it
themselves; the wrappers made here give them the signature that
inspect.signature() and help() show, and turn a keyword the function does
not have into a TypeError that names it and the keyword probably meant.
"""
import functools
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


def front(target, name=None):
    """A decorator: the function it decorates gives only its signature
    (names, defaults) and the call goes to `target`, the extension's
    function, with the arguments as given (its own defaults are the
    same).  `name` names the function in messages (default: its own)."""

    def make(template):
        signature = inspect.signature(template)
        parameters = signature.parameters
        keywords = [p for p, info in parameters.items()
                    if p != "self" and info.kind in (info.POSITIONAL_OR_KEYWORD, info.KEYWORD_ONLY)]
        positional = [info for info in parameters.values() if info.kind == info.POSITIONAL_OR_KEYWORD]
        required = sum(1 for info in positional if info.default is info.empty)
        called = name or template.__name__

        @functools.wraps(template)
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

        call.__doc__ = target.__doc__
        call.__module__ = "vocoder"
        del call.__wrapped__
        call.__signature__ = signature
        return call

    return make
