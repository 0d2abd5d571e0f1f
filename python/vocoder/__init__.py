"""The channel vocoder on NumPy arrays.

vocode()      a whole run: the program's result before its writer, as floats
Vocoder       the engine for streaming, block after block
write_wave()  the program's own WAVE writer
write()       the program's writers of every output format (FLAC, Ogg, ...)
simulate()    vocoder-sim on an array: noise- or sine-vocoded speech

help(vocoder.vocode) and help(vocoder.simulate) tell every control;
docs/python.md how to install the package and run batches with
dask.distributed.
"""
from . import _vocoder
from ._keywords import front, listed, suggestion, unknown_keyword
from ._vocoder import __version__

# vocode(), Vocoder() and simulate() take the signatures the extension lists
# for them, made from the programs' options.
vocode = listed("vocode", _vocoder.vocode)


class Vocoder(_vocoder.Vocoder):
    __doc__ = _vocoder.Vocoder.__doc__
    __slots__ = ()
    _CONTROLS = ("bands", "filters", "reaction", "shift", "attack", "release", "noise", "makeup",
                 "gain")

    __init__ = listed("Vocoder", _vocoder.Vocoder.__init__, "Vocoder.__init__")

    @front(_vocoder.Vocoder.process, name="Vocoder.process")
    def process(self, carrier_block, modulator_block):
        pass

    def set(self, **controls):
        for name in controls:
            if name not in self._CONTROLS:
                raise unknown_keyword("Vocoder.set", name, self._CONTROLS)
        _vocoder.Vocoder.set(self, **controls)

    set.__doc__ = _vocoder.Vocoder.set.__doc__

    def __setattr__(self, name, value):
        # Only the controls can be set: a misspelt one would otherwise be
        # an attribute of its own, changing nothing.  A subclass keeps its
        # own attributes.
        if type(self) is not Vocoder and name not in self._CONTROLS:
            object.__setattr__(self, name, value)
            return
        if name not in self._CONTROLS:
            hint = suggestion(name, self._CONTROLS)
            readable = hasattr(type(self), name)
            raise AttributeError(f"Vocoder's {name} cannot be set" if readable else
                                 f"Vocoder has no control '{name}'" + ("; " + hint if hint else ""))
        _vocoder.Vocoder.__setattr__(self, name, value)


Vocoder.__module__ = "vocoder"


@front(_vocoder.write_wave)
def write_wave(path, samples, sample_rate, bits=16):
    pass


@front(_vocoder.write)
def write(path, samples, sample_rate, format=None, bits=16):
    pass


simulate = listed("simulate", _vocoder.simulate)


__all__ = ["Vocoder", "vocode", "write", "write_wave", "simulate", "__version__"]
