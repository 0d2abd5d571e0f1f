"""The channel vocoder on NumPy arrays.

vocode()      a whole run: the program's result before its writer, as floats
Vocoder       the engine for streaming, block after block
write_wave()  the program's own WAVE writer

help(vocoder.vocode) tells every control; docs/python.md how to install
the package and run batches with dask.distributed.
"""
from ._vocoder import Vocoder, __version__, vocode, write_wave

__all__ = ["Vocoder", "vocode", "write_wave", "__version__"]
