from os import PathLike
from typing import Any, Dict, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Samples = npt.ArrayLike
_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

def vocode(
    carrier: Optional[_Samples],
    modulator: _Samples,
    sample_rate: Union[int, float],
    *,
    bands: int = 24,
    filters: int = 4,
    reaction: float = 0.03,
    shift: float = 1.0,
    attack: Optional[float] = None,
    release: Optional[float] = None,
    noise: Optional[float] = None,
    mix: Optional[float] = None,
    level: Optional[float] = None,
    loudness: Optional[float] = None,
    modulator_channel: Union[None, int, Literal["mix"]] = None,
    resample: Union[None, int, float] = None,
    synth: Optional[str] = None,
    follow_pitch: bool = False,
    chord: Union[None, str, Sequence[int]] = None,
    scale: Optional[str] = None,
    glide: Optional[float] = None,
    midi: Optional[_Path] = None,
    midi_track: Optional[int] = None,
    midi_channel: Optional[int] = None,
    voice: Optional[str] = None,
    loop_carrier: bool = False,
    threads: int = 0,
    raw: bool = False,
) -> npt.NDArray[np.float32]: ...

class Vocoder:
    def __init__(
        self,
        sample_rate: Union[int, float],
        channels: int = 1,
        *,
        bands: int = 24,
        filters: int = 4,
        reaction: float = 0.03,
        shift: float = 1.0,
        attack: Optional[float] = None,
        release: Optional[float] = None,
        noise: Optional[float] = None,
        threads: int = 0,
        gain: float = 0.0,
        makeup: bool = False,
    ) -> None: ...
    def process(
        self, carrier_block: _Samples, modulator_block: _Samples
    ) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    def set(
        self,
        *,
        bands: int = ...,
        filters: int = ...,
        reaction: float = ...,
        shift: float = ...,
        attack: Optional[float] = ...,
        release: Optional[float] = ...,
        noise: Optional[float] = ...,
        makeup: bool = ...,
        gain: float = ...,
    ) -> None: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    # The controls, which may be set between blocks (set() with one keyword).
    bands: int
    filters: int
    reaction: float
    shift: float
    attack: Optional[float]
    release: Optional[float]
    noise: Optional[float]
    makeup: bool
    gain: float
    @property
    def threads(self) -> int: ...

def write_wave(path: _Path, samples: _Samples, sample_rate: int, bits: int = 16) -> None: ...
def write(
    path: _Path,
    samples: _Samples,
    sample_rate: int,
    format: Optional[Literal["wav", "flac", "ogg", "opus", "aiff", "w64", "caf", "mp3"]] = None,
    bits: int = 16,
) -> None: ...

def simulate(
    input: _Samples,
    sample_rate: Union[int, float],
    *,
    bands: Optional[int] = None,
    range: Optional[Tuple[float, float]] = None,
    spacing: Optional[Literal["greenwood", "log", "linear"]] = None,
    greenwood_k: float = 0.88,
    edges: Optional[Sequence[float]] = None,
    order: int = 3,
    causal: bool = False,
    rectify: Optional[Literal["half", "full"]] = None,
    envelope: Union[
        float,
        str,
        Tuple[float, int],
        Tuple[Literal["hilbert"]],
        Tuple[Literal["hilbert"], float],
        Tuple[Literal["hilbert"], float, int],
    ] = (160, 2),
    n_of_m: Union[None, int, Tuple[int, float]] = None,
    carrier: str = "noise",
    stagger: bool = False,
    phase: Literal["zero", "random"] = "zero",
    noise_bands: Literal["independent", "shared"] = "independent",
    centre: Literal["peak", "midpoint"] = "peak",
    seed: int = 1,
    shift: Optional[float] = None,
    synth_range: Optional[Tuple[float, float]] = None,
    synth_edges: Optional[Sequence[float]] = None,
    refilter: bool = True,
    pre_emphasis: float = 0.0,
    ramp: float = 0.0,
    synth_order: Optional[int] = None,
    spread: float = 0.0,
    level: Optional[float] = None,
    loudness: Optional[float] = None,
    channel: Union[None, int, Literal["mix"]] = None,
    report: bool = False,
    threads: int = 0,
) -> Union[npt.NDArray[np.float32], Tuple[npt.NDArray[np.float32], Dict[str, Any]]]: ...
