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
from ._vocoder import Vocoder, __version__, simulate, vocode, write, write_wave

__all__ = ["Vocoder", "vocode", "write", "write_wave", "simulate", "__version__"]
