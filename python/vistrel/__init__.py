"""Vistrel from Python: the standard saliency metrics, density maps, scoring a
whole video, and the Vistrel saliency model, with the very numbers of the
programs Vistrel and vistrel-eval (one library does the work).

    import vistrel
    vistrel.metrics.nss(saliency, fixations)
    table, summary, csv = vistrel.score_video(maps, fixations_per_frame, seed=0)

Errors raise ValueError (bad input) or OSError (a file or cascade that cannot be
read) with the programs' one-line messages; nothing is printed.
"""

from __future__ import annotations

import os
from typing import Any, Dict, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _vistrel, metrics

__all__ = ["metrics", "density", "score_video", "VideoScores", "Model", "read_summary",
           "default_sigma"]

_PACKAGE_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def density(fixations: Any, sigma: float, shape: Optional[Tuple[int, int]] = None,
            dense_fixations: bool = False) -> np.ndarray:
    """The density map the programs make: the fixation map blurred with a Gaussian
    of standard deviation sigma pixels (kernel 2 ceil(3 sigma) + 1 wide, border
    reflect-101, in double precision), scaled to a maximum of 255 and rounded to
    uint8; all zero without fixations. fixations: a map (its shape is the
    density's; refused with more than 5 % of its pixels marked unless
    dense_fixations) or (x, y) points with shape=(H, W). sigma: 0.1 to 1000, as
    the programs' --gt-sigma."""
    return _vistrel.density(fixations, float(sigma), None if shape is None else tuple(shape),
                            dense_fixations)


def default_sigma(width: int) -> float:
    """The programs' default density sigma: 2 % of the frame width, in pixels."""
    return _vistrel.default_sigma(int(width))


class VideoScores(NamedTuple):
    """What score_video gives: table, a dict of per-frame columns as in the CSV
    (frame, fixations, auc_judd, auc_borji, sauc, nss, cc, sim, kld; NaN where a
    frame has no score), so pandas.DataFrame(table) is the table; summary, the run
    summary as the JSON file holds it; csv, the CSV text vistrel-eval writes."""
    table: Dict[str, np.ndarray]
    summary: Dict[str, Any]
    csv: str


def score_video(predictions: Union[np.ndarray, Sequence[npt.ArrayLike]],
                fixations: Sequence[Any], density: Optional[Sequence[npt.ArrayLike]] = None,
                seed: int = 0, jitter: bool = True, sigma: Optional[float] = None,
                threads: int = 1, dense_fixations: bool = False) -> VideoScores:
    """Scores a video's maps as vistrel-eval does: predictions, an array of shape
    (T, H, W) or T maps; fixations, per frame a map or an array of (x, y) points; density, T
    8-bit density maps, or None to make them from the fixations with sigma (None:
    2 % of the width). Shuffled AUC takes 10 other frames with fixations of these
    T at random. Every draw depends on seed and the frame index alone. seed, sigma
    and threads take what --seed, --gt-sigma and --threads take (0 to 2^64 - 1;
    0.1 to 1000; 1 to 1024). A fixation map with more than 5 % of its pixels
    marked is refused unless dense_fixations (as --dense-fixations)."""
    if isinstance(predictions, np.ndarray) and predictions.ndim == 3:
        predictions = list(predictions)
    if isinstance(fixations, np.ndarray) and fixations.ndim == 3:
        fixations = list(fixations)
    table, summary, csv = _vistrel.score_video(
        list(predictions), list(fixations), None if density is None else list(density),
        seed, jitter, sigma, threads, dense_fixations)
    return VideoScores(table, summary, csv)


def read_summary(path: Union[str, os.PathLike]) -> Dict[str, Any]:
    """A run summary (PREFIX.json of Vistrel or vistrel-eval) as a dict, checked as
    vistrel-eval checks it."""
    return _vistrel.read_summary(os.fspath(path))


class Model:
    """The Vistrel saliency model. weights: contrast, distribution, faces, motion,
    corrected as -w corrects them. cascades: the folder (or folders, in turn) of
    the cascade files; None: the working directory, then the package's own copy.
    Give it the frames of one video in order: it keeps the grey frame before, which
    the motion cue compares with (reset() starts a new video)."""

    def __init__(self, weights: Sequence[float] = (0.25, 0.25, 0.25, 0.25),
                 cascades: Union[None, str, os.PathLike, Sequence[Union[str, os.PathLike]]] = None):
        weights = [float(w) for w in weights]
        if not 1 <= len(weights) <= 4:
            raise ValueError("weights: one to four numbers (contrast, distribution, faces, motion)")
        # Fewer than four change only the first ones, as -w does.
        weights += [0.25] * (4 - len(weights))
        if cascades is None:
            dirs = [".", _PACKAGE_DATA, _vistrel.DATA_DIR]
        elif isinstance(cascades, (str, os.PathLike)):
            dirs = [os.fspath(cascades)]
        else:
            dirs = [os.fspath(c) for c in cascades]
        self._model = _vistrel.Model(weights, dirs)

    @property
    def weights(self) -> Tuple[float, float, float, float]:
        """The weights in use, after correction."""
        return self._model.weights

    @property
    def frames_seen(self) -> int:
        return self._model.frames_seen

    def predict(self, frame: np.ndarray, cues: bool = False
                ) -> Union[np.ndarray, Tuple[np.ndarray, Dict[str, np.ndarray]]]:
        """The saliency map (uint8 of shape (H, W)) of the next frame, a uint8 BGR
        array of shape (H, W, 3); with cues=True also the four cue maps as they
        enter the blend (contrast, distribution, faces, motion), as Vistrel's
        --maps files hold them."""
        return self._model.predict(frame, cues)

    def reset(self) -> None:
        """Starts again as for a new video."""
        self._model.reset()
