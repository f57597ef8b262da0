"""End to end: the paper table from data as researchers have it. A dataset of
three videos of three frame sizes, eight or nine viewers each, given both as
per-viewer gaze folders and as fixation tables; three models as they write
their maps: Vistrel's own 8-bit PNGs numbered from 0, a model's 16-bit PNGs
frame_001.png ..., and a model's float .npy maps 1.npy ... with two frames
missing. One compare command each way; every score recomputed here in NumPy
from the definitions on the frames its row names."""

import csv
import math
import os
import shutil
import struct
import subprocess
import zlib

import numpy as np
import pytest

import numpy_reference as ref

METRICS = ["auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"]
# name, width, height, viewers
VIDEOS = [("street", 40, 30, 8), ("beach", 48, 36, 9), ("hall", 32, 24, 8)]
FRAMES = 6
FPS = 25
MISSING = {("beach", 3), ("beach", 5)}  # (video, frame from 1) the .npy model lacks
MODELS = ["vistrel", "deep16", "npy"]


def write_png(path, image):
    """A grey PNG, 8- or 16-bit (big-endian samples), no filter."""
    image = np.asarray(image)
    depth = 16 if image.dtype == np.uint16 else 8
    rows = image.astype(">u2" if depth == 16 else np.uint8)
    raw = b"".join(b"\0" + rows[y].tobytes() for y in range(rows.shape[0]))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", image.shape[1], image.shape[0], depth, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def object_at(v, k, w, h):
    t = k / FRAMES
    return w * (0.25 + 0.5 * t), h * (0.5 + 0.25 * math.sin(4 * t + v))


def smooth_map(w, h, cx, cy, r):
    y, x = np.mgrid[0:h, 0:w]
    return np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))


def make_dataset(root):
    """Writes the dataset; returns the fixations [video][frame from 0] as a
    list of (viewer, column, row) and the maps [model][video][frame from 0]."""
    rng = np.random.default_rng(26)
    os.makedirs(root / "tables")
    with open(root / "sizes.csv", "w") as f:
        f.write("video,width,height\n")
        for name, w, h, _ in VIDEOS:
            f.write("%s,%d,%d\n" % (name, w, h))
    fixations, maps = {}, {m: {} for m in MODELS}
    for v, (name, w, h, viewers) in enumerate(VIDEOS):
        gaze = root / "gaze" / name
        os.makedirs(gaze)
        frames = []
        files = [open(gaze / ("viewer%d.csv" % s), "w") for s in range(viewers)]
        if v == 1:
            files[0].write("time;x;y\n")  # a title line, as some trackers write
        with open(root / "tables" / (name + ".csv"), "w") as table:
            table.write("frame,x,y,subject\n")
            for k in range(FRAMES):
                ox, oy = object_at(v, k, w, h)
                points = []
                ms = (k + 0.5) * 1000 / FPS
                for s in range(viewers):
                    if (k + s) % 7 == 3:  # a blink: lost track, no fixation
                        files[s].write("%.3f;0;0\n" % ms)
                        continue
                    away = rng.uniform() < 0.2
                    px = int(rng.uniform(0, w) if away else
                             min(max(ox + rng.normal(0, 3), 0), w - 1))
                    py = int(rng.uniform(0, h) if away else
                             min(max(oy + rng.normal(0, 3), 0), h - 1))
                    points.append((s, px, py))
                    table.write("%d,%.1f,%.1f,viewer%d\n" % (k + 1, px + 0.5, py + 0.5, s))
                    files[s].write("%.3f;%.6f;%.6f\n" % (ms, (px + 0.5) * 1e6 / w,
                                                         (py + 0.5) * 1e6 / h))
                frames.append(points)
        for f in files:
            f.close()
        fixations[name] = frames
        for m in MODELS:
            maps[m][name] = []
        for k in range(FRAMES):
            ox, oy = object_at(v, k, w, h)
            good = smooth_map(w, h, ox, oy, 5)
            # Vistrel: 8-bit, numbered from 0, beside its other kinds of map.
            eight = np.round(255 * good).astype(np.uint8)
            folder = root / "models" / "vistrel" / name / "maps"
            os.makedirs(folder, exist_ok=True)
            write_png(folder / ("sm_%05d.png" % k), eight)
            write_png(folder / ("fixations_%05d.png" % k), np.zeros((h, w), np.uint8))
            maps["vistrel"][name].append(eight)
            # A 16-bit model, half right: the object or a corner.
            at = (ox, oy) if k % 2 == 0 else (3, 3)
            sixteen = np.round(65535 * smooth_map(w, h, at[0], at[1], 7)).astype(np.uint16)
            folder = root / "models" / "deep16" / name
            os.makedirs(folder, exist_ok=True)
            write_png(folder / ("frame_%03d.png" % (k + 1)), sixteen)
            maps["deep16"][name].append(sixteen)
            # A float model: the object blurred and offset, plus a gradient.
            y, x = np.mgrid[0:h, 0:w]
            flt = (0.7 * smooth_map(w, h, ox + 4, oy, 9) + 0.001 * x).astype(np.float32)
            folder = root / "models" / "npy" / name
            os.makedirs(folder, exist_ok=True)
            if (name, k + 1) not in MISSING:
                np.save(folder / ("%d.npy" % (k + 1)), flt)
            maps["npy"][name].append(flt)
    return fixations, maps


def density(fix, sigma):
    """The density map: the separable Gaussian (2 ceil(3 sigma) + 1 taps,
    normalised, reflect-101 border), scaled to a peak of 255, rounded half up."""
    r = int(math.ceil(3 * sigma))
    taps = np.exp(-np.arange(-r, r + 1) ** 2 / (2 * sigma * sigma))
    taps /= taps.sum()
    m = fix.astype(np.float64)
    padded = np.pad(m, ((0, 0), (r, r)), mode="reflect")
    rows = sum(taps[i] * padded[:, i:i + m.shape[1]] for i in range(2 * r + 1))
    padded = np.pad(rows, ((r, r), (0, 0)), mode="reflect")
    blurred = sum(taps[i] * padded[i:i + m.shape[0], :] for i in range(2 * r + 1))
    if blurred.max() == 0:
        return np.zeros(m.shape, np.uint8)
    return np.floor(blurred * (255 / blurred.max()) + 0.5).astype(np.uint8)


def fixation_map(points, w, h):
    fix = np.zeros((h, w), np.uint8)
    for _, x, y in points:
        fix[y, x] = 1
    return fix


def levels(S):
    """A float map on 0..255 of its own range: where AUC-Judd's jitter is drawn."""
    s = S.astype(np.float64)
    return (s - s.min()) / (s.max() - s.min()) * 255


def frame_scores(S, fix, D, other, seed, k, float_map):
    s = S.astype(np.float64)
    return [ref.auc_judd(levels(S) if float_map else s, fix, seed, k),
            ref.auc_borji(s, fix, seed, k), ref.sauc(s, fix, other, seed, k),
            ref.nss(s, fix), ref.cc(s, D), ref.sim(s, D), ref.kld(s, D)]


def centre_map(w, h):
    def profile(n):
        c, sd = (n - 1) / 2, 0.2 * n
        return np.exp(-(np.arange(n) - c) ** 2 / (2 * sd * sd))
    m = np.outer(profile(h), profile(w))
    return np.floor(m * (255 / m.max()) + 0.5).astype(np.uint8)


def read_scores(path):
    """scores.csv as {(row, video, frame): ({metric: value}, file)}."""
    out = {}
    with open(path) as f:
        for r in csv.DictReader(f):
            key = (r["model"], r["video"], int(r["frame"]))
            values, _ = out.setdefault(key, ({}, r["file"]))
            values[r["metric"]] = float(r["value"]) if r["value"] else math.nan
    return out


def same(got, expected):
    return (math.isnan(got) and math.isnan(expected)) or \
        got == pytest.approx(expected, rel=1e-9, abs=1e-12)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def check_models(scores, fixations, maps, first):
    """Every model's row, recomputed: the k-th frame a model scored of a video
    draws with k, and shuffled AUC's other frames are among those it scored."""
    for m in MODELS:
        for v, (name, w, h, _) in enumerate(VIDEOS):
            frames = sorted(n for (row, video, n) in scores if row == m and video == name)
            expected_frames = [k + first for k in range(FRAMES)
                               if m != "npy" or (name, k + 1) not in MISSING]
            assert frames == expected_frames, (m, name)
            ks = [n - first for n in frames]
            fixes = [fixation_map(fixations[name][k], w, h) for k in ks]
            with_fix = [i for i, f in enumerate(fixes) if f.any()]
            for i, k in enumerate(ks):
                values, file = scores[(m, name, k + first)]
                assert file == {"vistrel": "sm_%05d.png" % k, "deep16": "frame_%03d.png" % (k + 1),
                                "npy": "%d.npy" % (k + 1)}[m]
                other = np.zeros((h, w), np.uint8)
                for o in ref.other_frames(with_fix, i, 0):
                    other |= fixes[o]
                expected = frame_scores(maps[m][name][k], fixes[i], density(fixes[i], 0.02 * w),
                                        other, 0, i, m == "npy")
                for metric, e in zip(METRICS, expected):
                    assert same(values[metric], e), (m, name, k, metric, values[metric], e)


def check_baselines(scores, fixations, first):
    """The baselines score exactly the frames every model scored; the centre
    bias every metric, the humans NSS, CC, SIM and KLD (the mean over viewers
    of each viewer against the density of the others)."""
    for v, (name, w, h, _) in enumerate(VIDEOS):
        common = set.intersection(*[{n for (row, video, n) in scores if row == m and video == name}
                                    for m in MODELS])
        for b in ("centre", "humans"):
            assert {n for (row, video, n) in scores if row == b and video == name} == common
        fixes = [fixation_map(fixations[name][k], w, h) for k in range(FRAMES)]
        with_fix = [k for k in range(FRAMES) if fixes[k].any()]
        sigma = 0.02 * w
        for n in sorted(common):
            k = n - first  # the ground truth's own frame index draws
            other = np.zeros((h, w), np.uint8)
            for o in ref.other_frames(with_fix, k, 0):
                other |= fixes[o]
            values, _ = scores[("centre", name, n)]
            expected = frame_scores(centre_map(w, h), fixes[k], density(fixes[k], sigma), other,
                                    0, k, False)
            for metric, e in zip(METRICS, expected):
                assert same(values[metric], e), ("centre", name, n, metric)
            values, _ = scores[("humans", name, n)]
            viewers = sorted({s for s, _, _ in fixations[name][k]})
            per = {metric: [] for metric in ("nss", "cc", "sim", "kld")}
            for s in viewers:
                own = fixation_map([p for p in fixations[name][k] if p[0] == s], w, h)
                rest = fixation_map([p for p in fixations[name][k] if p[0] != s], w, h)
                S = density(rest, sigma).astype(np.float64)
                D = density(own, sigma)
                per["nss"].append(ref.nss(S, own))
                for metric in ("cc", "sim", "kld"):
                    per[metric].append(getattr(ref, metric)(S, D))
            for metric, values_of in per.items():
                assert same(values[metric], float(np.mean(values_of))), ("humans", name, n, metric)


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    root = tmp_path_factory.mktemp("paper")
    return root, make_dataset(root)


def compare_args(eval_binary, gaze, out):
    models = (["vistrel=models/vistrel:sm_", "deep16=models/deep16,offset=-1",
               "npy=models/npy,offset=-1"] if gaze else
              ["vistrel=models/vistrel:sm_,offset=1", "deep16=models/deep16", "npy=models/npy"])
    args = [eval_binary, "compare", "--frame-sizes", "sizes.csv", "--baseline", "centre",
            "--baseline", "humans", "--out", out]
    args += ["--gt", "gaze", "--fps", str(FPS), "--gaze-lift", "0"] if gaze else \
        ["--gt", "tables", "--first-frame", "1"]
    for m in models:
        args += ["--model", m]
    return args


def test_compare_gives_the_paper_table_from_tables_and_from_gaze(dataset, eval_binary):
    root, (fixations, maps) = dataset
    scores = {}
    for gaze, out, first in ((False, "cmp_tables", 1), (True, "cmp_gaze", 0)):
        args = compare_args(eval_binary, gaze, out)
        # Two frames of one model missing: named, status 1, unless expected.
        r = run(args, root)
        assert r.returncode == 1, r.stdout + r.stderr
        assert "npy/beach: 6 frames, 4 scored" in r.stdout or "4 scored" in r.stdout, r.stdout
        assert "Not scored, present on one side only: 2 frames" in r.stdout, r.stdout
        r = run(args + ["--allow-missing", "--replace"], root)
        assert r.returncode == 0, r.stdout + r.stderr
        for f in ("scores.csv", "summary.csv", "tests.csv", "table.md", "table.tex",
                  "report.html"):
            assert (root / out / f).stat().st_size > 0, f
        for row in MODELS + ["centre", "humans"]:
            assert (root / out / row / "dataset.json").exists(), row
            for name, _, _, _ in VIDEOS:
                assert (root / out / row / (name + ".csv")).exists(), (row, name)
        scores[gaze] = read_scores(root / out / "scores.csv")
        check_models(scores[gaze], fixations, maps, first)
        check_baselines(scores[gaze], fixations, first)
        caption = "Mean over the 3 videos ± half the width of its 95 % t interval"
        assert caption in (root / out / "table.md").read_text()
    # The same fixations as tables (frames from 1) and as gaze (from 0): the
    # same scores, row for row.
    assert {(r, v, n - 1): s for (r, v, n), s in scores[False].items()} == scores[True]


def test_dataset_mode_takes_gaze_folders_as_compare_does(dataset, eval_binary):
    root, _ = dataset
    if not (root / "cmp_gaze" / "deep16").exists():
        pytest.skip("needs the comparison above")
    r = run([eval_binary, "--pred", "models/deep16", "--gt", "gaze", "--fps", str(FPS),
             "--gaze-lift", "0", "--pred-offset", "-1", "--out", "ds"], root)
    assert r.returncode == 0, r.stdout + r.stderr
    for name, _, _, _ in VIDEOS:
        assert (root / "ds" / (name + ".csv")).read_text() == \
            (root / "cmp_gaze" / "deep16" / (name + ".csv")).read_text()
    # The .npy model lacks two frames of beach: named, status 1.
    r = run([eval_binary, "--pred", "models/npy", "--gt", "gaze", "--fps", str(FPS),
             "--gaze-lift", "0", "--pred-offset", "-1", "--out", "ds_npy"], root)
    assert r.returncode == 1, r.stdout
    assert "on 2 frames without a prediction map" in r.stdout, r.stdout


def test_gaze_that_is_not_what_the_reader_expects_is_refused(dataset, eval_binary):
    root, _ = dataset
    bad = root / "bad_gaze"
    shutil.copytree(root / "gaze", bad)
    viewer = bad / "hall" / "viewer2.csv"
    cases = [
        ("0,500000,500000\n", "viewer2.csv:1: \"0,500000,500000\" separates its fields with ','"),
        ("20;16;12\n60;30;20\n", "viewer2.csv:1: every position lies within 0...32 x 0...24"),
        ("20;500000;1500000\n", "viewer2.csv:1: position 500000;1500000 lies outside 0...1000000"),
    ]
    for text, message in cases:
        viewer.write_text(text)
        args = compare_args(eval_binary, True, "cmp_bad")
        args[args.index("gaze")] = "bad_gaze"
        r = run(args + ["--allow-missing", "--replace"], root)
        assert r.returncode == 1, r.stdout
        assert message in r.stdout, (message, r.stdout)


def test_report_loads_with_every_video_in_its_roc_and_strips(dataset):
    root, _ = dataset
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        pytest.skip("chromium is not installed")
    page = root / "cmp_gaze" / "report.html"
    if not page.exists():
        pytest.skip("needs the comparison above")
    profile = root / "profile"
    r = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                        "--no-first-run", "--disable-background-networking",
                        "--user-data-dir=%s" % profile, "--dump-dom", "file://%s" % page],
                       capture_output=True, text=True, timeout=180)
    dom = r.stdout
    assert '<body data-ready="1"' in dom
    for v in range(len(VIDEOS)):
        assert 'id="strip-%d"' % v in dom
        assert (root / "cmp_gaze" / "report" / "strips" / ("%d.png" % v)).stat().st_size > 0
    roc = dom[dom.index('<svg id="roc"'):]
    roc = roc[:roc.index("</svg>")]
    assert roc.count("<polyline") == 4  # three models and the centre bias
    assert "over all 3 videos" in dom
