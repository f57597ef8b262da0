"""The metrics written out plainly in NumPy from their definitions, with the
programs' random draws (SplitMix64 per frame and stream): what the module must
agree with, and what bench/python_bench.py times it against."""

import math

import numpy as np

G = 0x9E3779B97F4A7C15
M64 = (1 << 64) - 1
JUDD, BORJI, SHUFFLED, OTHER_FRAMES = 1, 2, 3, 4
EPS = np.finfo(float).eps


def _mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


class Rng:
    def __init__(self, seed, frame, stream):
        self.state = _mix(_mix(_mix((seed + G) & M64) ^ (frame & M64)) ^ stream)

    def next(self):
        self.state = (self.state + G) & M64
        return _mix(self.state)

    def uniform01_array(self, n):
        """n draws at once, as n calls of uniform01."""
        steps = (np.arange(1, n + 1, dtype=np.uint64) * np.uint64(G))
        z = steps + np.uint64(self.state)
        self.state = (self.state + n * G) & M64
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
        return (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -53

    def below(self, n):
        m = self.next() * n
        if (m & M64) < n:
            floor = ((1 << 64) - n) % n
            while (m & M64) < floor:
                m = self.next() * n
        return m >> 64


def auc_judd(S, fix, seed, frame, jitter=True):
    s = S.astype(np.float64).ravel()
    if jitter:
        s = s + Rng(seed, frame, JUDD).uniform01_array(s.size) / 1e7
    if not s.max() > s.min():
        return math.nan
    s = (s - s.min()) / (s.max() - s.min())
    f = fix.ravel() != 0
    F, N = int(f.sum()), s.size
    if F == 0 or F == N:
        return math.nan
    thresholds = np.sort(s[f])[::-1]
    tp, fp = [0.0], [0.0]
    for i, t in enumerate(thresholds, 1):
        tp.append(i / F)
        fp.append((np.count_nonzero(s >= t) - i) / (N - F))
    tp.append(1.0), fp.append(1.0)
    return sum((fp[i + 1] - fp[i]) * (tp[i + 1] + tp[i]) / 2 for i in range(len(fp) - 1))


def _split_area(pos, neg):
    m = max(pos.max(), neg.max())
    tp, fp = [0.0], [0.0]
    for k in range(int(math.floor(10 * m)), -1, -1):
        t = k / 10
        tp.append(np.count_nonzero(pos >= t) / pos.size)
        fp.append(np.count_nonzero(neg >= t) / neg.size)
    tp.append(1.0), fp.append(1.0)
    return sum((fp[i + 1] - fp[i]) * (tp[i + 1] + tp[i]) / 2 for i in range(len(fp) - 1))


def _rescaled(S):
    s = S.astype(np.float64).ravel()
    lo, hi = s.min(), s.max()
    return None if not hi > lo else (s - lo) / (hi - lo)


def auc_borji(S, fix, seed, frame):
    s = _rescaled(S)
    idx = np.flatnonzero(fix.ravel())
    if s is None or idx.size < 2:
        return math.nan
    rng = Rng(seed, frame, BORJI)
    total = 0.0
    for _ in range(100):
        neg = s[[rng.below(s.size) for _ in range(idx.size)]]
        total += _split_area(s[idx], neg)
    return total / 100


def sauc(S, fix, other, seed, frame):
    s = _rescaled(S)
    idx, others = np.flatnonzero(fix.ravel()), list(np.flatnonzero(other.ravel()))
    if s is None or idx.size < 2 or not others:
        return math.nan
    rng = Rng(seed, frame, SHUFFLED)
    M = min(idx.size, len(others))
    total = 0.0
    for _ in range(100):
        pool = list(others)
        for j in range(M):
            r = j + rng.below(len(pool) - j)
            pool[j], pool[r] = pool[r], pool[j]
        total += _split_area(s[idx], s[pool[:M]])
    return total / 100


def other_frames(with_fixations, k, seed, count=10):
    candidates = [f for f in with_fixations if f != k]
    rng = Rng(seed, k, OTHER_FRAMES)
    chosen = []
    for j in range(min(count, len(candidates))):
        r = j + rng.below(len(candidates) - j)
        candidates[j], candidates[r] = candidates[r], candidates[j]
        chosen.append(candidates[j])
    return sorted(chosen)


def nss(S, fix):
    s = S.astype(np.float64)
    sd = s.std(ddof=1)
    f = fix != 0
    if not f.any() or not sd > 0:
        return math.nan
    return float(((s - s.mean()) / sd)[f].mean())


def cc(S, D):
    a, b = S.astype(np.float64) / 255, D.astype(np.float64) / 255
    a, b = a - a.mean(), b - b.mean()
    den = math.sqrt((a * a).sum() * (b * b).sum())
    return math.nan if den == 0 else float((a * b).sum() / den)


def sim(S, D):
    def normalised(m):
        m = m.astype(np.float64)
        lo, hi = m.min(), m.max()
        if hi == lo:
            return None if hi != 0 else m
        m = (m - lo) / (hi - lo)
        return m / m.sum()
    p, q = normalised(S), normalised(D)
    if p is None or q is None:
        return math.nan
    return float(np.minimum(p, q).sum())


def kld(S, D):
    s, d = S.astype(np.float64), D.astype(np.float64)
    P = s / s.sum() if s.sum() else s
    Q = d / d.sum() if d.sum() else d
    return float((Q * np.log(EPS + Q / (P + EPS))).sum())


def score_video(maps, fixation_maps, densities, seed, jitter=True):
    """Every frame's seven scores (None without fixations), as rows of floats."""
    with_fix = [k for k, f in enumerate(fixation_maps) if f.any()]
    rows = []
    for k, (S, fix, D) in enumerate(zip(maps, fixation_maps, densities)):
        if not fix.any():
            rows.append([math.nan] * 7)
            continue
        other = np.zeros_like(fix)
        for o in other_frames(with_fix, k, seed):
            other |= fixation_maps[o]
        rows.append([auc_judd(S, fix, seed, k, jitter), auc_borji(S, fix, seed, k),
                     sauc(S, fix, other, seed, k), nss(S, fix), cc(S, D), sim(S, D), kld(S, D)])
    return rows
