"""The seven standard saliency metrics, exactly as Vistrel and vistrel-eval score.

S is a saliency map: a 2-D array of any integer or float type, each value read
as a double (an array of integers from 0 to 255 scores exactly as the 8-bit
map). Fixations are a map of S's shape (H, W) (non-zero = fixation; two points
on one pixel count once) or an array of (x, y) points, a point at (x, y) on the
pixel (floor(x), floor(y)) as the programs place a table's fixations; F is the number of
fixation pixels, N the number of pixels. A density map is 8-bit, as
:func:`vistrel.density` makes it. A score that the definition leaves undefined
(a division by zero, too few fixations) is NaN.

The random metrics draw from the stream the programs use for frame ``frame`` of
a run with ``--seed seed``: ``auc_borji(s, f, seed=3, frame=k)`` is the
``auc_borji`` of row k of a ``--seed 3`` run. seed takes what --seed takes (0 to
2^64 - 1).

A fixation map with more than 5 % of its pixels marked is refused as the
programs refuse it (a density map given by mistake); ``dense_fixations=True``
takes it as it is, as their --dense-fixations does.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

from . import _vistrel

ArrayLike = npt.ArrayLike
Fixations = Any  # a map of S's shape, or (x, y) points

__all__ = ["auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"]


def auc_judd(saliency: ArrayLike, fixations: Fixations, seed: int = 0, frame: int = 0,
             jitter: bool = True, dense_fixations: bool = False) -> float:
    """AUC-Judd: S plus a uniform random value in [0, 1e-7) per pixel (none when
    jitter is False), rescaled to [0, 1]; thresholds at the fixation values, high to
    low, TPR = i / F, FPR = (pixels >= t - i) / (N - F); (0, 0) and (1, 1) added,
    trapezoid area."""
    return _vistrel.auc_judd(np.asarray(saliency), fixations, seed, frame, jitter,
                             dense_fixations)


def auc_borji(saliency: ArrayLike, fixations: Fixations, seed: int = 0,
              frame: int = 0, dense_fixations: bool = False) -> float:
    """AUC-Borji: S rescaled to [0, 1]; 100 splits of F positions drawn uniformly
    with replacement; thresholds k / 10 from the largest value down to 0; mean
    trapezoid area over the splits. NaN with fewer than two fixations."""
    return _vistrel.auc_borji(np.asarray(saliency), fixations, seed, frame, dense_fixations)


def sauc(saliency: ArrayLike, fixations: Fixations, other_fixations: Fixations,
         seed: int = 0, frame: int = 0, dense_fixations: bool = False) -> float:
    """Shuffled AUC: as AUC-Borji, but each split's negatives are min(F, U) of the U
    pixels of other_fixations (the union of other frames' fixations: the programs
    take 10 other frames of the video at random) chosen without replacement. NaN
    when other_fixations is empty."""
    return _vistrel.sauc(np.asarray(saliency), fixations, other_fixations, seed, frame,
                         dense_fixations)


def nss(saliency: ArrayLike, fixations: Fixations, dense_fixations: bool = False) -> float:
    """NSS: S standardised (minus its mean, over its sample standard deviation,
    N - 1), averaged over the fixation pixels."""
    return _vistrel.nss(np.asarray(saliency), fixations, dense_fixations)


def cc(saliency: ArrayLike, density: ArrayLike) -> float:
    """CC: Pearson correlation of S and the 8-bit density map."""
    return _vistrel.cc(np.asarray(saliency), np.asarray(density))


def sim(saliency: ArrayLike, density: ArrayLike) -> float:
    """SIM: S and the density each rescaled to [0, 1] and divided by its sum (an
    all-zero map stays zero); the sum of the pixel-wise minimum."""
    return _vistrel.sim(np.asarray(saliency), np.asarray(density))


def kld(saliency: ArrayLike, density: ArrayLike) -> float:
    """KLD: P = S / sum(S), Q = density / sum(density);
    sum of Q log(eps + Q / (P + eps)), eps = 2.220446049250313e-16."""
    return _vistrel.kld(np.asarray(saliency), np.asarray(density))
